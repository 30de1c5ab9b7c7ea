#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

#include "Clock.hpp"
#include "Digest.hpp"
#include "KVStore.hpp"
#include "OnceGate.hpp"
#include "TestSupport.hpp"

using namespace vy;
using lumaren::platform::ManualClock;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using lumaren::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Tests run as root in CI, where permission bits don't stop anything. This drops the calling
// thread's power to override them (capabilities are per thread), so a read-only folder or an
// unreadable file behaves as it would for the user.
class ObeyFilePermissions {
public:
    ObeyFilePermissions() {
        if (geteuid() != 0) return;
        header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        lowered[0].effective &= ~mask;
        active_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~ObeyFilePermissions() {
        if (active_) syscall(SYS_capset, &header_, saved_);
    }
    bool ok() const { return geteuid() != 0 || active_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

std::vector<fs::path> quarantined(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("data.json.corrupt-")) out.push_back(e.path());
    return out;
}

class KVStoreTest : public ::testing::Test {
protected:
    fs::path dir = sandbox() / "support" / "Lumaren" / "data";
    fs::path file = dir / "data.json";
    fs::path backup = dir / "data.json.bak";
    ManualClock clock{1700000000.5};
};

}  // namespace

TEST_F(KVStoreTest, WritesCompactSortedPrivateFilesAndKeepsTheVersionBefore) {
    {
        KVStore store(file, clock);
        EXPECT_EQ(store.get("install_id"), "");
        EXPECT_FALSE(fs::exists(dir));  // nothing is written before the first change

        EXPECT_TRUE(store.set("onboarded", "true"));
        EXPECT_FALSE(fs::exists(backup));  // there was no file to copy
        EXPECT_EQ(readFile(file), R"({"onboarded":"true"})");

        EXPECT_TRUE(store.set("install_id", "X"));
        EXPECT_EQ(readFile(file), R"({"install_id":"X","onboarded":"true"})");
        EXPECT_EQ(readFile(backup), R"({"onboarded":"true"})");

        // The same value again writes nothing, not even the backup.
        EXPECT_TRUE(store.set("install_id", "X"));
        EXPECT_EQ(readFile(backup), R"({"onboarded":"true"})");
        EXPECT_FALSE(fs::exists(store.temporaryFile()));
    }
    // Folders 0700 and files 0600 from the start, whatever the umask.
    EXPECT_EQ(modeOf(sandbox() / "support"), 0700u);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(backup), 0600u);

    KVStore again(file, clock);
    EXPECT_EQ(again.all(), (KVStore::Values{{"install_id", "X"}, {"onboarded", "true"}}));
}

TEST_F(KVStoreTest, ReadsValuesOfEveryKindAsText) {
    writeFile(file, R"({"a": 1, "b": true, "c": "yes", "d": "TRUE", "e": "", "n": "+12",
                        "m": "-3", "x": "12a", "y": " 12", "big": "99999999999999999999"})");
    KVStore store(file, clock);
    EXPECT_EQ(store.get("a"), "1");
    EXPECT_EQ(store.get("b"), "1");
    EXPECT_TRUE(store.boolValue("b", false));
    EXPECT_FALSE(store.boolValue("c", true));
    EXPECT_FALSE(store.boolValue("d", true));
    EXPECT_TRUE(store.boolValue("e", true));
    EXPECT_FALSE(store.boolValue("absent", false));
    EXPECT_EQ(store.int64Value("n"), 12);
    EXPECT_EQ(store.int64Value("m"), -3);
    EXPECT_EQ(store.int64Value("x"), 0);
    EXPECT_EQ(store.int64Value("y"), 0);
    EXPECT_EQ(store.int64Value("big"), 0);
}

TEST_F(KVStoreTest, QuarantinesADamagedFileAndRestoresTheBackup) {
    for (const std::string damaged : {"[1, 2]", "{\"a\":", "\xFF\xFE"}) {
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
    EXPECT_FALSE(fs::exists(file));

    // A missing file with a good backup is restored too.
    fs::remove_all(dir);
    writeFile(backup, R"({"k":"v"})");
    EXPECT_EQ(KVStore(file, clock).get("k"), "v");
    EXPECT_EQ(readFile(file), R"({"k":"v"})");
}

TEST_F(KVStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    writeFile(file, R"({"install_id":"precious"})");
    writeFile(backup, R"({"install_id":"older"})");
    chmod(file.c_str(), 0000);
    ObeyFilePermissions obey;
    ASSERT_TRUE(obey.ok());
    {
        KVStore store(file, clock);
        EXPECT_EQ(store.get("install_id"), "");  // nothing restored over it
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
    ASSERT_TRUE(store.set("a", "2"));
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
    EXPECT_FALSE(fs::exists(store.temporaryFile()));

    EXPECT_TRUE(store.set("b", "x"));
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
    EXPECT_EQ(mine.get("b"), "2");
    EXPECT_EQ(readFile(file), R"({"a":"1","b":"2","c":"3"})");

    // A file whose date moved backwards is not re-read.
    writeFile(file, R"({"z":"stale"})");
    fs::last_write_time(file, later - std::chrono::hours(1));
    ASSERT_TRUE(mine.set("d", "4"));
    EXPECT_EQ(mine.get("z"), "");
    EXPECT_EQ(readFile(file), R"({"a":"1","b":"2","c":"3","d":"4"})");
}

TEST_F(KVStoreTest, RemoveResetAndLegacyMerge) {
    KVStore store(file, clock);
    store.set("a", "1");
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
    EXPECT_EQ(readFile(file), "{}");
}

TEST_F(KVStoreTest, OnceGateLetsAnActionThroughOncePerPeriod) {
    KVStore store(file, clock);
    OnceGate gate(store, clock);
    EXPECT_TRUE(gate.allow("crash", "abc", 60));
    EXPECT_FALSE(gate.allow("crash", "abc", 60));
    EXPECT_TRUE(gate.allow("crash", "other", 60));
    clock.advanceTo(60);
    EXPECT_TRUE(gate.allow("crash", "abc", 60));

    // A stored time of 0 or something unparsable always passes.
    const std::string key = "remote_log_once_v2:" + sha1Hex("hang|x");
    for (const char* stored : {"0", "soon", "1e", ""}) {
        store.set(key, stored);
        EXPECT_TRUE(gate.allow("hang", "x", 1e9)) << stored;
    }
}
