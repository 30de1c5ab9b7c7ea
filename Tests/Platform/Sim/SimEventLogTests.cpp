// The event log: a bounded memory for tests in the process, a file that rotates by size, and
// readers that follow it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/SimEventLog.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using sim::SimEventLog;

namespace {

// lumaren-sim's standard error, for what it says about the log.
std::string toolErrors(const std::string& arguments) {
    return simtest::runSimTool(arguments, "2>&1 >/dev/null").output;
}

}  // namespace

TEST(SimEventLog, MemoryKeepsOnlyTheLatestRecords) {
    platform::ManualClock clock;
    SimEventLog log(clock, 1, std::nullopt);
    const std::uint64_t total = SimEventLog::kMemoryRecords + 100;
    for (std::uint64_t i = 1; i <= total; ++i) log.record(i % 2 ? "odd" : "even", {{"i", i}});

    const auto kept = log.since(0);
    ASSERT_EQ(kept.size(), SimEventLog::kMemoryRecords);
    EXPECT_EQ(kept.front()["seq"], 101u);
    EXPECT_EQ(kept.front()["i"], 101u);
    EXPECT_EQ(kept.back()["seq"], total);
    EXPECT_EQ(log.ofKind("odd").size(), SimEventLog::kMemoryRecords / 2);
    EXPECT_EQ(log.since(total - 3).size(), 3u);
}

// Big records make the file pass its size more than once: it rotates, stays bounded on disk,
// and a follower sees every record once, in order, across the rotations.
TEST(SimEventLog, TheFileRotatesBySizeAndAFollowerSeesEveryRecordOnce) {
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    const auto file = files.events();
    const auto archive = SimEventLog::archiveOf(file);
    platform::ManualClock clock;
    SimEventLog log(clock, 1, file);
    sim::EventFileReader follower(file, 0);

    const std::string payload(64 * 1024, 'x');
    // Twice over and a little more: the archive itself has been replaced once.
    const std::uint64_t total = 2 * SimEventLog::kRotateBytes / payload.size() + 16;
    std::uint64_t followed = 0;
    auto follow = [&] {
        for (const auto& record : follower.next()) EXPECT_EQ(record["seq"], ++followed);
    };
    for (std::uint64_t i = 1; i <= total; ++i) {
        log.record("big", {{"payload", payload}});
        if (i % 50 == 0) follow();
    }
    follow();
    EXPECT_EQ(followed, total);
    EXPECT_LE(std::filesystem::file_size(file), SimEventLog::kRotateBytes);
    EXPECT_LE(std::filesystem::file_size(archive), SimEventLog::kRotateBytes);

    // Read from the start: the archive, then the live file, with no gap between them.
    const auto kept = SimEventLog::readFile(file);
    ASSERT_FALSE(kept.empty());
    const std::uint64_t first = kept.front()["seq"];
    EXPECT_GT(first, 1u);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]["seq"], first + i);
    EXPECT_EQ(kept.back()["seq"], total);

    // Another writer goes on from the last number, and --since says what is no longer kept.
    SimEventLog another(clock, 2, file);
    another.record("after");
    const auto after = SimEventLog::readFile(file, total);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["seq"], total + 1);
    EXPECT_EQ(after[0]["pid"], 2);
    EXPECT_NE(toolErrors("events --since 1").find("records 2 to " + std::to_string(first - 1)),
              std::string::npos);
}

// A write cut short (a full disk, a writer killed in the middle) leaves part of a record at the
// file's end. The next record starts on a line of its own, so every reader, one following the
// file as well, skips the part and takes each whole record.
TEST(SimEventLog, ARecordCutShortIsSkippedAndTheNextOneStandsOnItsOwnLine) {
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    const auto file = files.events();
    platform::ManualClock clock;
    // This writer's own record is cut short: the file may grow only 10 bytes more.
    const auto fileFull = [&](SimEventLog& log) {
        rlimit was{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
        rlimit full = was;
        full.rlim_cur = std::filesystem::file_size(file) + 10;
        const auto signal = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        log.record("cut", {{"payload", std::string(200, 'x')}});
        setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, signal);
    };
    // Another writer left part of one.
    const auto otherHalf = [&](SimEventLog&) {
        std::ofstream(file, std::ios::app) << R"({"kind":"cut","payload":"xx)";
    };
    const struct Case {
        const char* what;
        std::function<void(SimEventLog&)> cut;
    } cases[] = {{"the disk is full", fileFull}, {"another writer was cut short", otherHalf}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        SimEventLog log(clock, 1, file);
        sim::EventFileReader follower(file, 0);
        log.record("before");
        c.cut(log);
        // The follower has read the part.
        std::vector<std::string> followed;
        for (const auto& r : follower.next()) followed.push_back(r["kind"]);
        log.record("after");
        SimEventLog(clock, 2, file).record("later");
        for (const auto& r : follower.next()) followed.push_back(r["kind"]);
        EXPECT_EQ(followed, (std::vector<std::string>{"before", "after", "later"}));
        std::vector<std::string> read;
        std::uint64_t seq = 0;
        for (const auto& r : SimEventLog::readFile(file)) {
            read.push_back(r["kind"]);
            EXPECT_GT(r["seq"].get<std::uint64_t>(), seq);
            seq = r["seq"];
        }
        EXPECT_EQ(read, followed);
        const auto text = lumaren::testing::readFile(file);
        EXPECT_TRUE(text.ends_with("\n"));
        EXPECT_NE(text.find("\n{\"kind\":\"after\""), std::string::npos) << text;
        // A wait for the record after the part finds it.
        const auto found = sim::waitForRecord(
            file, 0, 0, [](const nlohmann::json& r) { return r.value("kind", "") == "after"; });
        ASSERT_TRUE(found);
        EXPECT_TRUE(*found);
    }
}

// What `wait event` and the end-to-end tests look for: a record of a kind whose fields hold the
// values given as "<field>=<value>", compared as JSON where the value reads as such.
TEST(SimEventLog, FieldConditionsMatchRecordsByKindAndValue) {
    const nlohmann::json record = {{"seq", 7},    {"kind", "ddc.vcp"}, {"display", 2},
                                   {"op", "set"}, {"code", 16},        {"on", true}};
    struct Case {
        std::vector<std::string> words;
        bool matches;
    };
    const std::vector<Case> cases{
        {{}, true},
        {{"display=2", "op=set", "code=16", "on=true"}, true},
        {{"display=3"}, false},
        {{"display=\"2\""}, false},  // the text "2", not the number
        {{"op=get"}, false},
        {{"missing=1"}, false},
    };
    for (const auto& c : cases) {
        std::vector<sim::FieldCondition> fields;
        for (const auto& word : c.words) {
            auto field = sim::fieldCondition(word);
            ASSERT_TRUE(field) << word;
            fields.push_back(*field);
        }
        EXPECT_EQ(sim::recordMatches(record, "ddc.vcp", fields), c.matches) << c.words.size();
    }
    EXPECT_FALSE(sim::recordMatches(record, "ddc", {}));
    EXPECT_EQ(sim::fieldCondition("name=a b")->second, "a b");
    EXPECT_EQ(sim::fieldCondition("v=[1]")->second, "[1]");  // only plain values read as JSON
    EXPECT_FALSE(sim::fieldCondition("=2"));
    EXPECT_FALSE(sim::fieldCondition("display"));
}

// One reader goes through every record after the one given, however many a writer logged, and
// hands back the first that is wanted; none once its time is up.
TEST(SimEventLog, AWaitGoesThroughTheRecordsInOneReaderToTheFirstWanted) {
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    platform::ManualClock clock;
    SimEventLog log(clock, 1, files.events());
    for (int i = 1; i <= 500; ++i) log.record("fade", {{"step", i}});
    const auto wanted = [](int step) {
        return [step](const nlohmann::json& r) { return r.value("step", 0) >= step; };
    };
    const auto found = sim::waitForRecord(files.events(), 0, 0, wanted(300));
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((**found)["seq"], 300u);
    // Only after the record given.
    const auto later = sim::waitForRecord(files.events(), 400, 0, wanted(300));
    ASSERT_TRUE(later && *later);
    EXPECT_EQ((**later)["step"], 401);
    const auto none = sim::waitForRecord(files.events(), 0, 0, wanted(501));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}
