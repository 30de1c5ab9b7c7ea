/*
 * Checks a key-value store kept in a JSON file: what it writes, how it reads odd values, and what
 * it does when its file is damaged, unreadable or changed by another store. The fixture supplies
 * the paths of data.json and its backup below sandbox(), and a clock that moves when told to.
 * Tests often put files in place by hand, open a store on them, and then compare both get() and
 * the raw files, because memory and disk may differ after a failed write. Two tests reach further:
 * one covers the removal of dead writers' temporary files by the store, the log and the feedback
 * client, the other a once-per-period gate that keeps its times in the store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "Platform/Runtime/Clock.hpp"
#include "Support/TestSupport.hpp"
#include "VyCore/AppLog.hpp"
#include "VyCore/AppPaths.hpp"
#include "VyCore/Digest.hpp"
#include "VyCore/FeedbackClient.hpp"
#include "VyCore/KVStore.hpp"
#include "VyCore/OnceGate.hpp"

using namespace vy;
using lumaren::platform::ManualClock;
using lumaren::testing::ObeyFilePermissions;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using lumaren::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// A path that cannot be examined gives 0, which matches neither of the expected modes, so a
// missing file fails the comparison.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    // Drops the file type and keeps the permission bits: 0100600 becomes 0600.
    return st.st_mode & 0777;
}

// The folder must exist, since directory_iterator throws otherwise. The order of the results is
// that of the file system, so callers rely on the count or on a single entry.
std::vector<fs::path> quarantined(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("data.json.corrupt-")) out.push_back(e.path());
    return out;
}

class KVStoreTest : public ::testing::Test {
protected:
    // None of these folders is created here; the store has to make the whole chain. The members
    // below are built from dir, so it must stay declared first.
    fs::path dir = sandbox() / "support" / "Lumaren" / "data";
    fs::path file = dir / "data.json";
    fs::path backup = dir / "data.json.bak";
    // The half second shows that quarantine names use whole seconds: 1700000000.5 becomes
    // "1700000000".
    ManualClock clock{1700000000.5};
};

}  // namespace

TEST_F(KVStoreTest, WritesCompactSortedPrivateFilesAndKeepsTheVersionBefore) {
    {
        KVStore store(file, clock);
        // An absent key reads as empty text, not as an error.
        EXPECT_EQ(store.get("install_id"), "");
        EXPECT_FALSE(fs::exists(dir));  // nothing is written before the first change

        EXPECT_TRUE(store.set("onboarded", "true"));
        EXPECT_FALSE(fs::exists(backup));  // there was no file to copy
        EXPECT_EQ(readFile(file), R"({"onboarded":"true"})");

        EXPECT_TRUE(store.set("install_id", "X"));
        EXPECT_EQ(readFile(file), R"({"install_id":"X","onboarded":"true"})");
        // The backup is one change behind: it holds the file as it was just before this write.
        EXPECT_EQ(readFile(backup), R"({"onboarded":"true"})");

        // The same value again writes nothing, not even the backup.
        EXPECT_TRUE(store.set("install_id", "X"));
        EXPECT_EQ(readFile(backup), R"({"onboarded":"true"})");
    }
    // Nothing but the file and its backup is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.json", "data.json.bak"}));
    // Folders 0700 and files 0600 from the start, whatever the umask.
    EXPECT_EQ(modeOf(sandbox() / "support"), 0700u);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(backup), 0600u);

    // A second store has nothing in memory yet, so these values must have come from the disk.
    KVStore again(file, clock);
    EXPECT_EQ(again.all(), (KVStore::Values{{"install_id", "X"}, {"onboarded", "true"}}));
}

TEST_F(KVStoreTest, ReadsValuesOfEveryKindAsText) {
    writeFile(file, R"({"a": 1, "b": true, "c": "yes", "d": "TRUE", "e": "", "n": "+12",
                        "m": "-3", "x": "12a", "y": " 12", "big": "99999999999999999999"})");
    KVStore store(file, clock);
    EXPECT_EQ(store.get("a"), "1");
    // A JSON true reads as "1", whereas setBool() stores the text "true". boolValue() accepts
    // both.
    EXPECT_EQ(store.get("b"), "1");
    EXPECT_TRUE(store.boolValue("b", false));
    // The fallback is used for an absent or empty value and not for an unknown word: "yes" and
    // "TRUE" are false even though the fallback is true, while the empty "e" takes it.
    EXPECT_FALSE(store.boolValue("c", true));
    EXPECT_FALSE(store.boolValue("d", true));
    EXPECT_TRUE(store.boolValue("e", true));
    EXPECT_FALSE(store.boolValue("absent", false));
    // The whole text has to be an integer, with an optional sign. Trailing letters, a leading
    // space or a number beyond 64 bits give 0, not the part that could be read.
    EXPECT_EQ(store.int64Value("n"), 12);
    EXPECT_EQ(store.int64Value("m"), -3);
    EXPECT_EQ(store.int64Value("x"), 0);
    EXPECT_EQ(store.int64Value("y"), 0);
    EXPECT_EQ(store.int64Value("big"), 0);
}

// A number too large for a double used to take the whole file to quarantine: it reads as its
// text, like every other number, and the rest stays.
TEST_F(KVStoreTest, ANumberTooLargeForADoubleReadsAsItsText) {
    writeFile(file, R"({"huge": 1e999, "install_id": "kept"})");
    KVStore store(file, clock);
    EXPECT_EQ(store.get("huge"), "1e999");
    EXPECT_EQ(store.get("install_id"), "kept");
    EXPECT_TRUE(std::filesystem::exists(file));
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos);
}

TEST_F(KVStoreTest, QuarantinesADamagedFileAndRestoresTheBackup) {
    // Three kinds of damage: valid JSON that is not an object, JSON cut short, and bytes that are
    // not UTF-8.
    for (const std::string damaged : {"[1, 2]", "{\"a\":", "\xFF\xFE"}) {
        // The clock stands still, so a quarantined file from the round before would have the same
        // name and would upset the count.
        fs::remove_all(dir);
        writeFile(file, damaged);
        writeFile(backup, R"({"install_id":"from-backup"})");
        KVStore store(file, clock);
        EXPECT_EQ(store.get("install_id"), "from-backup") << damaged;
        // The damaged file is kept, never overwritten, and named by the clock's seconds.
        const auto q = quarantined(dir);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].filename(), "data.json.corrupt-1700000000");
        EXPECT_EQ(readFile(q[0]), damaged);
        // The backup became the store file; the backup itself is untouched.
        EXPECT_EQ(readFile(file), R"({"install_id":"from-backup"})");
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(readFile(backup), R"({"install_id":"from-backup"})");
    }

    // Damaged file and damaged backup: an empty store; the backup stays where it is.
    fs::remove_all(dir);
    writeFile(file, "nonsense");
    writeFile(backup, "also nonsense");
    KVStore empty(file, clock);
    EXPECT_TRUE(empty.all().empty());
    EXPECT_EQ(readFile(backup), "also nonsense");
    // With nothing to restore, the path stays free: opening the store does not create an empty
    // file.
    EXPECT_FALSE(fs::exists(file));

    // A missing file with a good backup is restored too.
    fs::remove_all(dir);
    writeFile(backup, R"({"k":"v"})");
    EXPECT_EQ(KVStore(file, clock).get("k"), "v");
    EXPECT_EQ(readFile(file), R"({"k":"v"})");
}

TEST_F(KVStoreTest, WhatIsNoStoreFileIsQuarantinedAtOnceAndTheBackupRestored) {
    struct Case {
        const char* what;
        // Returns void because ASSERT_EQ leaves its function with a plain return. Inside a lambda
        // that ends just the lambda.
        std::function<void()> make;
    };
    // Simply reading these would go wrong: opening a pipe can block without a writer, and
    // /dev/zero has no end. The third is valid JSON of a little over 5 MiB (5 << 20 is 5242880
    // characters), so its size alone rules it out.
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"a link to a device", [&] { fs::create_symlink("/dev/zero", file); }},
        {"a huge file", [&] { writeFile(file, "{\"a\":\"" + std::string(5 << 20, 'x') + "\"}"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        // mkfifo and create_symlink do not create missing parent folders, so the folder must be
        // there before make() runs.
        fs::create_directories(dir);
        c.make();
        writeFile(backup, R"({"install_id":"from-backup"})");
        KVStore store(file, clock);
        EXPECT_EQ(store.get("install_id"), "from-backup");
        EXPECT_EQ(quarantined(dir).size(), 1u);
        // symlink_status does not follow links, so a link left in place would show up here even if
        // it led to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(readFile(file), R"({"install_id":"from-backup"})");
    }
}

TEST(ServiceFolders, WhatKilledWritersLeftIsGoneOnceTheirOwnersStart) {
    const AppPaths paths = AppPaths::sandbox(sandbox() / "swept");
    const auto legacyDeadWriter = [&] {
        const pid_t child = fork();
        // _exit ends the forked copy without running the parent's exit handlers or flushing its
        // buffered output a second time.
        if (child == 0) _exit(0);
        // Until it is waited for, the ended child still holds its process id. After this the id
        // belongs to no running process, as with a writer that was killed.
        waitpid(child, nullptr, 0);
        auto p = paths.dataJSON();
        p += ".tmp-" + std::to_string(child);  // how earlier versions named it
        writeFile(p, "{");
        return p;
    };
    const std::vector<fs::path> leftovers = {
        lumaren::testing::leftoverOfKilledWriter(paths.dataJSON()),
        lumaren::testing::leftoverOfKilledWriter(paths.dataJSON().parent_path() / "data.json.bak"),
        legacyDeadWriter(),
        lumaren::testing::leftoverOfKilledWriter(paths.logFile()),
        lumaren::testing::leftoverOfKilledWriter(paths.feedbackOutbox() / "0001-ab.json"),
    };
    for (const auto& f : leftovers) ASSERT_TRUE(fs::exists(f)) << f;
    // A writer that still lives keeps its file.
    const auto live = paths.dataDir() / (".data.json.tmp-" + std::to_string(getpid()) + "-Ab12Cd");
    writeFile(live, "{");

    ManualClock clock;
    // Nothing is called on these objects after they are built, so the sweeping must happen in
    // their constructors. Each looks after its own files: the store data.json and its backup, the
    // log its file, the client its outbox.
    KVStore store(paths.dataJSON(), clock);
    AppLog log(paths.logFile(), clock);
    FeedbackClient feedback(nullptr, paths.feedbackOutbox(), nullptr, "https://example.com", clock);
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(live));
}

TEST_F(KVStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    writeFile(file, R"({"install_id":"precious"})");
    writeFile(backup, R"({"install_id":"older"})");
    // The file exists but cannot be opened, which is neither damage nor absence. Restoring the
    // backup here would destroy newer data.
    chmod(file.c_str(), 0000);
    // Root is not bound by mode bits, so the test means something only once they take effect. That
    // is why ok() is asserted before the store is opened.
    ObeyFilePermissions obey;
    ASSERT_TRUE(obey.ok());
    {
        KVStore store(file, clock);
        EXPECT_EQ(store.get("install_id"), "");  // nothing restored over it
        // Without knowing the file's content, a write would leave just "onboarded" in it, so the
        // change is refused.
        EXPECT_FALSE(store.set("onboarded", "true"));
        EXPECT_TRUE(quarantined(dir).empty());
    }
    chmod(file.c_str(), 0600);
    EXPECT_EQ(readFile(file), R"({"install_id":"precious"})");
    EXPECT_EQ(readFile(backup), R"({"install_id":"older"})");

    // Readable again: the next change picks the file up and keeps its content.
    KVStore store(file, clock);
    EXPECT_TRUE(store.set("onboarded", "true"));
    EXPECT_EQ(readFile(file), R"({"install_id":"precious","onboarded":"true"})");
}

TEST_F(KVStoreTest, AReadOnlyFolderLeavesTheOldFileIntact) {
    KVStore store(file, clock);
    ASSERT_TRUE(store.set("a", "1"));
    // The second change puts "2" in the file and "1" in the backup, so the checks below can tell
    // whether either was touched.
    ASSERT_TRUE(store.set("a", "2"));
    // Without write permission on the folder, no entry can be created, renamed or removed in it.
    chmod(dir.c_str(), 0500);
    {
        ObeyFilePermissions obey;
        ASSERT_TRUE(obey.ok());
        EXPECT_FALSE(store.set("a", "3"));
        EXPECT_EQ(store.get("a"), "3");  // kept in memory for the next write
    }
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(readFile(file), R"({"a":"2"})");
    EXPECT_EQ(readFile(backup), R"({"a":"1"})");
    // Just the file and its backup: the failed write left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    EXPECT_TRUE(store.set("b", "x"));
    // The "3" that could not be written earlier goes out with this change.
    EXPECT_EQ(readFile(file), R"({"a":"3","b":"x"})");
}

TEST_F(KVStoreTest, PicksUpChangesOfOthersOnlyAtTheNextChangeAndOnlyWhenNewer) {
    KVStore mine(file, clock);
    ASSERT_TRUE(mine.set("a", "1"));
    {
        KVStore other(file, clock);
        ASSERT_TRUE(other.set("b", "2"));
    }
    // Make sure the other write reads as later, whatever the file system's time granularity.
    const auto later = fs::last_write_time(file) + std::chrono::seconds(2);
    fs::last_write_time(file, later);
    EXPECT_EQ(mine.get("b"), "");  // memory only
    ASSERT_TRUE(mine.set("c", "3"));
    // The change to "c" made the store look at the file's date and take in the newer content
    // before writing.
    EXPECT_EQ(mine.get("b"), "2");
    EXPECT_EQ(readFile(file), R"({"a":"1","b":"2","c":"3"})");

    // A file whose date moved backwards is not re-read.
    writeFile(file, R"({"z":"stale"})");
    fs::last_write_time(file, later - std::chrono::hours(1));
    ASSERT_TRUE(mine.set("d", "4"));
    EXPECT_EQ(mine.get("z"), "");
    // The older file is overwritten from memory as a whole, so its "z" is lost.
    EXPECT_EQ(readFile(file), R"({"a":"1","b":"2","c":"3","d":"4"})");
}

TEST_F(KVStoreTest, RemoveResetAndLegacyMerge) {
    KVStore store(file, clock);
    store.set("a", "1");
    // An empty value counts as missing when the old file is merged below, although the key has
    // been set.
    store.set("b", "");
    store.setBool("flag", true);
    EXPECT_EQ(store.get("flag"), "true");
    store.remove("a");
    EXPECT_EQ(store.get("a"), "");

    const auto legacy = sandbox() / "legacy.json";
    writeFile(legacy, R"({"a":"old-a","b":"old-b","flag":"old"})");
    EXPECT_EQ(store.mergeLegacy(legacy), 2);  // a was absent, b empty; flag is kept
    EXPECT_EQ(store.get("a"), "old-a");
    EXPECT_EQ(store.get("b"), "old-b");
    EXPECT_EQ(store.get("flag"), "true");
    EXPECT_EQ(readFile(legacy), R"({"a":"old-a","b":"old-b","flag":"old"})");
    EXPECT_EQ(store.mergeLegacy(sandbox() / "missing.json"), 0);

    store.reset();
    EXPECT_TRUE(store.all().empty());
    // Resetting writes an empty object; the file is not deleted.
    EXPECT_EQ(readFile(file), "{}");
}

TEST_F(KVStoreTest, OnceGateLetsAnActionThroughOncePerPeriod) {
    KVStore store(file, clock);
    OnceGate gate(store, clock);
    EXPECT_TRUE(gate.allow("crash", "abc", 60));
    EXPECT_FALSE(gate.allow("crash", "abc", 60));
    // The gate counts each kind and key pair by itself, so "other" is not held back by "abc".
    EXPECT_TRUE(gate.allow("crash", "other", 60));
    // advanceTo() sets the monotonic reading. A gap equal to the period is already enough for the
    // action to pass again.
    clock.advanceTo(60);
    EXPECT_TRUE(gate.allow("crash", "abc", 60));

    // A stored time of 0 or something unparsable always passes.
    const std::string key = "remote_log_once_v2:" + sha1Hex("hang|x");
    // With a period of 1e9 seconds, the time recorded by one round's allow() would block the next.
    // Each round passes because set() has just replaced that time.
    for (const char* stored : {"0", "soon", "1e", ""}) {
        store.set(key, stored);
        EXPECT_TRUE(gate.allow("hang", "x", 1e9)) << stored;
    }
}
