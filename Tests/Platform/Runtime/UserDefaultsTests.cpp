/*
 * Checks the settings store against real files in a sandbox and, where timing counts, against
 * writers that work in memory. Without a loop a UserDefaults writes a change before the setter
 * returns, so a test can make a second store or read the file straight away. With a
 * ManualMainLoop, a delay and a writer, changes wait for the loop's clock, flush() or the store's
 * end, and the delayed writes run on another thread. The tests share one defaults file path, so
 * several clear its folder or remove a link before going on. Failures are read back from the log
 * by counting the lines that hold a given text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren::platform;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using lumaren::testing::writeFile;
namespace fs = std::filesystem;

namespace {

fs::path defaultsFile() {
    return UserDefaults::defaultFile();
}

// Counts over what the log gives back, up to 100000 lines, not since the last call. A test that
// repeats a message therefore has to compare with a count taken earlier.
std::size_t logLinesWith(const std::string& text) {
    const auto lines = Log::readBack(100000);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(text) != std::string::npos;
    }));
}

// Sorted, because directory_iterator gives no fixed order. "defaults.json" comes before
// "defaults.json.bad-...", as a prefix sorts first.
std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Stands in for the file system's write and records each one.
struct CountedWrites {
    // Guards contents and onCallersThread inside the writer, which runs on the store's worker
    // while the test's thread asks for counts.
    std::mutex mutex;
    std::vector<UserDefaults::Dictionary> contents;
    // The writer ors into it, so one write on the caller's thread still shows at the end, however
    // many others follow.
    bool onCallersThread = false;
    const std::thread::id caller = std::this_thread::get_id();

    UserDefaults::Writer writer() {
        // Captures this, so the object has to outlive the store that uses the writer. value()
        // throws if the bytes do not parse, so that a malformed write cannot pass as a counted
        // one.
        return [this](const fs::path&, std::string_view bytes) -> tl::expected<void, std::string> {
            std::lock_guard lock(mutex);
            contents.push_back(UserDefaults::parse(bytes).value());
            onCallersThread |= std::this_thread::get_id() == caller;
            return {};
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return contents.size();
    }
    nlohmann::json last(const std::string& key) {
        std::lock_guard lock(mutex);
        return contents.empty() ? nlohmann::json() : contents.back().at(key);
    }
};

// A write that fails as on a full disk while `full` holds, and takes nothing.
UserDefaults::Writer fullWhen(const bool& full) {
    // Holds a reference to the caller's flag: a test switches the disk between full and working by
    // assigning to it, and the flag has to outlive the store.
    return [&full](const fs::path&, std::string_view) -> tl::expected<void, std::string> {
        if (full) return tl::unexpected(std::string("write: No space left"));
        return {};
    };
}

}  // namespace

TEST(UserDefaults, EveryKindOfValueSurvivesAReload) {
    {
        UserDefaults d;
        d.setBool("lumaren.b", true);
        d.setInteger("lumaren.i", -42);
        d.setDouble("lumaren.d", 0.25);
        d.setString("lumaren.s", "héllo");
        d.setData("lumaren.data", Data{0, 1, 2, 255});
        d.setStringArray("lumaren.a", {"x", "y"});
        d.setObject("lumaren.dict", {{"k", 1}, {"n", {{"deep", true}}}});
    }
    UserDefaults d;
    EXPECT_TRUE(d.boolForKey("lumaren.b"));
    EXPECT_EQ(d.integerForKey("lumaren.i"), -42);
    EXPECT_DOUBLE_EQ(d.doubleForKey("lumaren.d"), 0.25);
    EXPECT_EQ(d.stringForKey("lumaren.s"), "héllo");
    EXPECT_EQ(d.dataForKey("lumaren.data"), (Data{0, 1, 2, 255}));
    EXPECT_EQ(d.stringArrayForKey("lumaren.a"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(d.dictionaryForKey("lumaren.dict")->at("n").at("deep"), true);
    EXPECT_EQ(d.dictionaryRepresentation().size(), 7u);

    d.removeObject("lumaren.b");
    EXPECT_FALSE(d.objectExists("lumaren.b"));
    // A fresh store reads the file, which shows that the removal was written while d still lives.
    EXPECT_FALSE(UserDefaults().objectExists("lumaren.b"));
}

TEST(UserDefaults, ReadsConvertAsADefaultsStoreDoes) {
    UserDefaults d;
    d.setObject("int", 3);
    d.setObject("zero", 0);
    d.setObject("float", 2.75);
    d.setObject("true", true);
    d.setObject("numText", " 12.5 ");
    d.setObject("yes", "YES");
    d.setObject("word", "banana");
    d.setObject("array", nlohmann::json::array({1, "a"}));
    d.setData("data", Data{1});

    // What each typed read gives for one stored value. " 12.5 " reads as 12.5, as 12 when an
    // integer is asked for and unchanged as text; 2.75 cuts to 2 and does not round. "YES" is true
    // as a bool yet 0 as a number.
    struct Row {
        const char* key;
        bool b;
        std::int64_t i;
        double f;
        std::optional<std::string> s;
    };
    const Row rows[] = {
        {"int", true, 3, 3.0, "3"},
        {"zero", false, 0, 0.0, "0"},
        {"float", true, 2, 2.75, "2.75"},
        {"true", true, 1, 1.0, "1"},
        {"numText", true, 12, 12.5, " 12.5 "},
        {"yes", true, 0, 0.0, "YES"},
        {"word", false, 0, 0.0, "banana"},
        {"array", false, 0, 0.0, std::nullopt},
        {"data", false, 0, 0.0, std::nullopt},
        {"missing", false, 0, 0.0, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(d.boolForKey(r.key), r.b);
        EXPECT_EQ(d.integerForKey(r.key), r.i);
        EXPECT_DOUBLE_EQ(d.doubleForKey(r.key), r.f);
        EXPECT_EQ(d.stringForKey(r.key), r.s);
    }
    EXPECT_FALSE(d.stringArrayForKey("array"));  // not all strings
    EXPECT_FALSE(d.dictionaryForKey("data"));    // data is not a dictionary
    EXPECT_FALSE(d.dataForKey("word"));
}

TEST(UserDefaults, TheFileIsPrivateAndWrittenWhole) {
    UserDefaults d;
    d.setString("lumaren.secret", "x");
    struct stat st {};
    ASSERT_EQ(stat(defaultsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(defaultsFile().parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(UserDefaults::parse(readFile(defaultsFile())).has_value());
}

TEST(UserDefaults, ACorruptFileIsMovedAsideNotOverwritten) {
    writeFile(defaultsFile(), "{\"lumaren.a\": tru");
    UserDefaults d;
    EXPECT_FALSE(d.objectExists("lumaren.a"));
    fs::path aside;
    for (auto& e : fs::directory_iterator(defaultsFile().parent_path()))
        if (e.path().filename().string().rfind("defaults.json.bad-", 0) == 0) aside = e.path();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(readFile(aside), "{\"lumaren.a\": tru");
    d.setBool("lumaren.a", true);
    EXPECT_TRUE(UserDefaults().boolForKey("lumaren.a"));
}

TEST(UserDefaults, AFileThatCannotBeReadIsLeftAlone) {
    writeFile(defaultsFile(), "{\"lumaren.keep\": 1}");
    chmod(defaultsFile().c_str(), 0);
    {
        // Root may read a file whatever its mode, which would make this test pointless; hence the
        // assertion on obey.
        lumaren::testing::ObeyFilePermissions obey;
        ASSERT_TRUE(obey.ok());
        UserDefaults d;
        EXPECT_FALSE(d.persists());
        d.setInteger("lumaren.keep", 2);
        EXPECT_EQ(d.integerForKey("lumaren.keep"), 2);  // kept in memory
    }
    // The file needs its permissions back before the test can read it. It still holds 1: the store
    // wrote neither on the change nor at its end.
    chmod(defaultsFile().c_str(), 0600);
    EXPECT_EQ(readFile(defaultsFile()), "{\"lumaren.keep\": 1}");
}

TEST(UserDefaults, WhatIsNoSettingsFileIsMovedAsideAtOnceAndTheStoreStartsAfresh) {
    const auto folder = defaultsFile().parent_path();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        // Compared through symlink_status, so for the link to a device it is the link itself that
        // must have been moved, not what it points to.
        fs::file_type keptAs;
    };
    // The text of the huge file is well-formed JSON of over 5 MiB (5 << 20 is 5,242,880
    // characters), so its size alone has to rule it out.
    const Case cases[] = {
        // Opening a pipe for reading waits for a writer: start-up would hang.
        {"a pipe", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
         fs::file_type::fifo},
        // Read whole, an endless device would take all memory.
        {"a link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         fs::file_type::symlink},
        {"a huge file",
         [](const fs::path& f) { writeFile(f, "{\"a\": \"" + std::string(5 << 20, 'x') + "\"}"); },
         fs::file_type::regular},
        {"a folder", [](const fs::path& f) { fs::create_directories(f); },
         fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the last case moved aside; otherwise entriesOf() would find more than one
        // name.
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make(defaultsFile());
        {
            UserDefaults d;
            EXPECT_TRUE(d.persists());
            EXPECT_TRUE(d.dictionaryRepresentation().empty());
            const auto names = entriesOf(folder);
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(names[0].starts_with("defaults.json.bad-")) << names[0];
            EXPECT_EQ(fs::symlink_status(folder / names[0]).type(), c.keptAs);
            d.setBool("lumaren.a", true);
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(defaultsFile())));
        EXPECT_TRUE(UserDefaults().boolForKey("lumaren.a"));
    }
}

TEST(UserDefaults, ASettingsFileThatIsALinkIsWrittenThroughToItsTarget) {
    const auto folder = defaultsFile().parent_path();
    const auto dotfiles = sandbox() / "dotfiles";
    const auto target = dotfiles / "lumaren.json";
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative link" : "absolute link");
        fs::remove_all(folder);
        fs::remove_all(dotfiles);
        fs::create_directories(folder);
        writeFile(target, "{\"lumaren.kept\": 1}");
        // A relative link is resolved from the folder it lies in, not from the process's working
        // directory, so the path is computed from folder.
        fs::create_symlink(relative ? fs::relative(target, folder) : target, defaultsFile());
        {
            UserDefaults d;
            EXPECT_EQ(d.integerForKey("lumaren.kept"), 1);
            d.setInteger("lumaren.added", 2);
        }
        // Renaming a temporary file onto the settings path would replace the link itself, so the
        // store has to write at the target.
        EXPECT_TRUE(fs::is_symlink(defaultsFile()));
        const auto stored = UserDefaults::parse(readFile(target));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->at("lumaren.kept"), 1);
        EXPECT_EQ(stored->at("lumaren.added"), 2);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Written in the target's folder, with nothing left behind in either.
        EXPECT_EQ(entriesOf(dotfiles), std::vector<std::string>{"lumaren.json"});
        EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"defaults.json"});
    }
    // A link to a file not made yet makes it there.
    fs::remove(target);
    // The link left by the last pass now dangles. A temporary store is enough, since without a
    // loop the setter writes at once.
    UserDefaults().setBool("lumaren.flag", true);
    EXPECT_TRUE(fs::is_symlink(defaultsFile()));
    EXPECT_TRUE(UserDefaults::parse(readFile(target))->at("lumaren.flag"));
    // A later test in this process must not write through the link.
    fs::remove(defaultsFile());
    fs::remove_all(dotfiles);
}

TEST(UserDefaults, StartRemovesWhatAKilledWriterLeft) {
    const auto leftover = lumaren::testing::leftoverOfKilledWriter(defaultsFile());
    ASSERT_TRUE(fs::exists(leftover));
    UserDefaults d;
    EXPECT_FALSE(fs::exists(leftover));
}

TEST(UserDefaults, ChangesAreWrittenTogetherOffTheLoopWithinOneDelay) {
    ManualMainLoop loop;
    CountedWrites writes;
    auto d = std::make_unique<UserDefaults>(defaultsFile(), loop, 1.0, writes.writer());
    // Half a second of a drag: one change every frame, each read back at once.
    for (int i = 0; i < 30; ++i) {
        d->setInteger("lumaren.level", i);
        EXPECT_EQ(d->integerForKey("lumaren.level"), i);
        loop.advance(1.0 / 60);
    }
    // The first change starts the delay at 0, so the write is due at 1.0 with the value 29. Were
    // the delay restarted by each change, it would be due at about 1.48 (29/60 + 1) and the count
    // after the next half second would still be 0.
    EXPECT_EQ(writes.count(), 0u);
    loop.advance(0.5);
    ASSERT_EQ(writes.count(), 1u);
    EXPECT_EQ(writes.last("lumaren.level"), 29);

    // A drag that goes on for three seconds is written about once a delay, not held back
    // until it ends.
    for (int i = 0; i < 180; ++i) {
        d->setInteger("lumaren.level", 100 + i);
        loop.advance(1.0 / 60);
    }
    // Changes over 3 seconds with a delay of 1 give writes near 1, 2 and 3. One more may follow
    // for a change made just after the third, hence the upper bound of 4 below.
    EXPECT_GE(writes.count(), 1u + 3u);
    loop.advance(1);
    EXPECT_LE(writes.count(), 1u + 4u);
    EXPECT_EQ(writes.last("lumaren.level"), 279);

    // Changes from another thread (a brightness queue) go the same way.
    auto before = writes.count();
    std::thread([&] { d->setInteger("lumaren.level", 300); }).join();
    loop.advance(1);
    EXPECT_EQ(writes.count(), before + 1);
    EXPECT_EQ(writes.last("lumaren.level"), 300);
    EXPECT_FALSE(writes.onCallersThread);

    // Quitting writes what waits, at once; the timer then finds nothing left to write.
    d->setInteger("lumaren.level", 400);
    EXPECT_TRUE(d->flush());
    // Counted without turning the loop, so flush() must have finished the write before it
    // returned.
    EXPECT_EQ(writes.count(), before + 2);
    EXPECT_EQ(writes.last("lumaren.level"), 400);
    loop.advance(2);
    EXPECT_EQ(writes.count(), before + 2);
    d->setInteger("lumaren.level", 500);
    // The store's end writes the pending 500 itself, since the loop does not turn again.
    d.reset();
    EXPECT_EQ(writes.count(), before + 3);
    EXPECT_EQ(writes.last("lumaren.level"), 500);
}

// Another file the settings own is written by the store's worker, after the writes handed to
// it before, never on the caller's thread; without a loop, at once on it.
TEST(UserDefaults, WorkOnTheWriteQueueRunsAfterTheWritesBeforeItOffTheCallersThread) {
    {
        ManualMainLoop loop;
        CountedWrites writes;
        UserDefaults d(defaultsFile(), loop, 1.0, writes.writer());
        d.setInteger("n", 1);
        d.flushAsync([](bool) {});
        std::mutex mutex;
        // Both start at the values that fail the checks, so work that did not run at all cannot
        // pass.
        std::size_t writesBefore = 0;
        bool onCallersThread = true;
        // Takes mutex because the results cross from the worker to the test's thread. writes has a
        // mutex of its own, which count() locks inside this one.
        d.onWriteQueue([&] {
            std::lock_guard lock(mutex);
            writesBefore = writes.count();
            onCallersThread = std::this_thread::get_id() == writes.caller;
        });
        loop.runUntilIdle();
        std::lock_guard lock(mutex);
        EXPECT_EQ(writesBefore, 1u);
        EXPECT_FALSE(onCallersThread);
    }
    UserDefaults alone(defaultsFile());
    bool ran = false;
    alone.onWriteQueue([&] { ran = true; });
    // ran is a plain bool read straight after the call, which works because a store without a loop
    // runs the work before it returns.
    EXPECT_TRUE(ran);
}

TEST(UserDefaults, ALastingWriteFailureIsReportedOnceAndAgainOnlyAfterARecovery) {
    const auto folder = defaultsFile().parent_path();
    UserDefaults d;
    d.setInteger("lumaren.level", 0);
    lumaren::testing::ObeyFilePermissions obey;
    ASSERT_TRUE(obey.ok());
    // 0500 takes away the right to create files in the folder, and the store needs one there for
    // its temporary file, so saves fail although defaults.json itself is writable.
    chmod(folder.c_str(), 0500);
    for (int i = 1; i <= 100; ++i) d.setInteger("lumaren.level", i);
    EXPECT_EQ(d.integerForKey("lumaren.level"), 100);
    EXPECT_EQ(logLinesWith("Cannot save settings"), 1u);

    chmod(folder.c_str(), 0700);
    d.setInteger("lumaren.level", 101);
    EXPECT_EQ(UserDefaults::parse(readFile(defaultsFile()))->at("lumaren.level"), 101);
    EXPECT_EQ(logLinesWith("Settings are saved"), 1u);

    chmod(folder.c_str(), 0500);
    // Nine more failures after a recovery add one line, not nine: 2 in all.
    for (int i = 102; i <= 110; ++i) d.setInteger("lumaren.level", i);
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(logLinesWith("Cannot save settings"), 2u);
}

// The way out's write is the last one: when it fails, the log says that the changes are lost
// (not that a later change will save them), once, though the store's end tries again.
TEST(UserDefaults, AFailedWriteOnTheWayOutSaysTheChangesAreLost) {
    ManualMainLoop loop;
    bool full = false;
    {
        UserDefaults d(defaultsFile(), loop, 1.0, fullWhen(full));
        d.setInteger("lumaren.level", 1);
        // Gives the file a good save first, so that the failed one has changes since then to lose.
        ASSERT_TRUE(d.flush());
        full = true;
        d.setInteger("lumaren.level", 2);
        EXPECT_FALSE(d.flush());
    }
    EXPECT_EQ(logLinesWith("; the changes since the last save are lost"), 1u);
    EXPECT_EQ(logLinesWith("saved with the next change"), 0u);
}

// An answer that tells of a change needs to know whether the file has that very setting, and if
// not, why.
TEST(UserDefaults, WhatTheFileHasNotTakenIsKnownKeyByKeyWithTheReason) {
    ManualMainLoop loop;
    bool full = false;
    UserDefaults d(defaultsFile(), loop, 1.0, fullWhen(full));
    d.setInteger("lumaren.kept", 1);
    // In memory but not yet in the file: neither the delay nor a flush has run.
    EXPECT_FALSE(d.isSaved("lumaren.kept"));
    EXPECT_TRUE(d.flush());
    EXPECT_TRUE(d.isSaved("lumaren.kept"));
    EXPECT_EQ(d.saveFailure(), "");

    full = true;
    d.setInteger("lumaren.level", 5);
    d.removeObject("lumaren.kept");
    EXPECT_FALSE(d.flush());
    EXPECT_FALSE(d.isSaved("lumaren.level"));
    EXPECT_FALSE(d.isSaved("lumaren.kept"));  // its removal
    // A key that was not set is absent from both the store and the file, so nothing is owed for
    // it.
    EXPECT_TRUE(d.isSaved("lumaren.untouched"));
    EXPECT_EQ(d.saveFailure(),
              "cannot write " + defaultsFile().string() + " (write: No space left)");
    // The same value again is still not on disk.
    d.setInteger("lumaren.level", 5);
    // An equal value is normally no change, but it must not clear the key's unsaved state.
    EXPECT_FALSE(d.isSaved("lumaren.level"));

    full = false;
    EXPECT_TRUE(d.flush());
    EXPECT_TRUE(d.isSaved("lumaren.level"));
    EXPECT_TRUE(d.isSaved("lumaren.kept"));
    EXPECT_EQ(d.saveFailure(), "");
}

TEST(UserDefaults, AValueOfTheWrongKindReadsAsFalseZeroOrNoneAndIsLoggedOnceSayingSo) {
    writeFile(defaultsFile(),
              R"({"lumaren.flag": [1], "lumaren.width": "wide", "lumaren.name": {"a": 1},
                  "lumaren.fine": "yes"})");
    UserDefaults d;
    // Three rounds read each bad key at least three times, and lumaren.width six times through two
    // getters; the log must still hold one line for each.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(d.boolForKey("lumaren.flag"));
        EXPECT_EQ(d.doubleForKey("lumaren.width"), 0.0);
        EXPECT_EQ(d.integerForKey("lumaren.width"), 0);
        EXPECT_EQ(d.stringForKey("lumaren.name"), std::nullopt);
        EXPECT_TRUE(d.boolForKey("lumaren.fine"));
        EXPECT_FALSE(d.boolForKey("lumaren.absent"));
    }
    // The line says what the read gives, not the caller's default for the key.
    EXPECT_EQ(logLinesWith("\"lumaren.flag\" holds an array, not a bool; it reads as false"), 1u);
    EXPECT_EQ(logLinesWith("\"lumaren.width\" holds a string, not a number; it reads as 0"), 1u);
    EXPECT_EQ(
        logLinesWith("\"lumaren.name\" holds a dictionary, not a string; it reads as if absent"),
        1u);
    EXPECT_EQ(logLinesWith("\"lumaren.fine\""), 0u);
    EXPECT_EQ(logLinesWith("\"lumaren.absent\""), 0u);
}

TEST(UserDefaults, ParserRefusesWhatIsNotADefaultsFile) {
    // The top level has to be a complete JSON object; an empty text, an array, a bare number and a
    // cut-off object are refused whole.
    const std::string bad[] = {"", "[]", "42", "{\"a\": 1"};
    for (const auto& text : bad) EXPECT_FALSE(UserDefaults::parse(text)) << text;
    EXPECT_TRUE(UserDefaults::parse("{}"));
    EXPECT_TRUE(UserDefaults::parse("{\"a\": {\"$data\": \"AAE=\"}}"));
    // A value that can't be read costs that value alone.
    UserDefaults::SetAside setAside;
    const auto parsed =
        UserDefaults::parse(R"({"a": {"$data": "@@@"}, "b": 1e999, "c": 2})", &setAside);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (UserDefaults::Dictionary{{"c", 2}}));
    ASSERT_EQ(setAside.size(), 2u);
    EXPECT_EQ(setAside[0].first, "a");
    EXPECT_EQ(setAside[1].first, "b");
}

// One value that can't be read used to move the whole file aside, every setting with it: a number
// too large for a double, then also a string that is not UTF-8, a lone surrogate, NaN or a value
// nested too deeply.
TEST(UserDefaults, AValueThatCannotBeReadIsLeftOutAndEveryOtherKept) {
    const auto folder = defaultsFile().parent_path();
    struct Case {
        const char* what;
        std::string value;
    };
    const Case cases[] = {
        {"data that is not base64", R"({"$data": "not base64!"})"},
        {"a number too large for a double", "1e999"},
        {"a negative one in an array", "[1, -1e999]"},
        {"one in a dictionary", R"({"k": {"deep": 2e400}})"},
        {"an integer of 400 digits", "1" + std::string(400, '0')},
        {"an invalid UTF-8 byte", "\"caf\xE9\""},
        {"a lone surrogate", R"(["\ud800"])"},
        {"NaN", "NaN"},
        {"a value nested 65 deep", std::string(65, '[') + std::string(65, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The bad value stands between good ones, so the parser has to find its end and go on to
        // lumaren.name after it.
        const std::string original = R"({"lumaren.flag": true, "lumaren.VirtualDisplayConfigs": )" +
                                     c.value +
                                     R"(, "lumaren.name": "kept", "lumaren.tiny": 1e-999})";
        writeFile(defaultsFile(), original);
        // Each case logs the same text, so the check is for one line more than before.
        const auto before = logLinesWith("\"lumaren.VirtualDisplayConfigs\" in");
        {
            UserDefaults d;
            EXPECT_TRUE(d.persists());
            EXPECT_TRUE(d.boolForKey("lumaren.flag"));
            EXPECT_EQ(d.stringForKey("lumaren.name"), "kept");
            EXPECT_EQ(d.doubleForKey("lumaren.tiny"), 0.0);  // too small reads as 0, as before
            EXPECT_FALSE(d.objectExists("lumaren.VirtualDisplayConfigs"));
        }
        EXPECT_EQ(logLinesWith("\"lumaren.VirtualDisplayConfigs\" in"), before + 1);
        // The file as it was is kept beside it; the file itself holds the rest.
        const auto names = entriesOf(folder);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "defaults.json");
        EXPECT_TRUE(names[1].starts_with("defaults.json.bad-")) << names[1];
        EXPECT_EQ(readFile(folder / names[1]), original);
        const auto stored = UserDefaults::parse(readFile(defaultsFile()));
        ASSERT_TRUE(stored);
        // These are lumaren.flag, lumaren.name and lumaren.tiny; 1e-999 underflows to 0 and is
        // kept, while numbers too large are left out.
        EXPECT_EQ(stored->size(), 3u);
        // Kept once: the next start finds nothing to leave out.
        UserDefaults again;
        EXPECT_EQ(again.stringForKey("lumaren.name"), "kept");
        EXPECT_EQ(entriesOf(folder).size(), 2u);
    }
    fs::remove_all(folder);
}

TEST(UserDefaults, ObserversHearTheirKeyAfterTheChange) {
    UserDefaults d;
    std::vector<std::int64_t> seen;
    // The callback reads the store itself, so the new value has to be in place when it is called
    // and the read must not block. A removed key reads as 0, which gives the second entry.
    auto c = d.observe("lumaren.x", [&] { seen.push_back(d.integerForKey("lumaren.x")); });
    d.setInteger("lumaren.x", 1);
    d.setInteger("lumaren.other", 5);
    d.removeObject("lumaren.x");
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 0}));
}

TEST(UserDefaults, StoringTheSameValueAgainLeavesTheFileAlone) {
    UserDefaults d;
    d.setBool("lumaren.flag", true);
    d.setDouble("lumaren.width", 320);
    // With the file gone, only a write would bring it back.
    ASSERT_TRUE(fs::remove(defaultsFile()));
    // 320 and 320.0 are the same double, and removing an absent key changes nothing, so none of
    // these three calls may write.
    d.setBool("lumaren.flag", true);
    d.setDouble("lumaren.width", 320.0);
    d.removeObject("lumaren.absent");
    EXPECT_FALSE(fs::exists(defaultsFile()));
    // Any real change writes everything.
    d.setBool("lumaren.flag", false);
    // Only the flag changed, yet the width is back in the file too: a write stores the whole
    // dictionary.
    EXPECT_EQ(UserDefaults(defaultsFile()).object("lumaren.width"), 320.0);
    int observed = 0;
    auto c = d.observe("lumaren.flag", [&] { ++observed; });
    d.setBool("lumaren.flag", false);
    EXPECT_EQ(observed, 1);  // observers still hear every assignment
}
