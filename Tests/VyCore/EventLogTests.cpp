// The JSON-lines event log: what a line holds, its rotation, and reading it back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "Platform/Runtime/Paths.hpp"
#include "Support/TestSupport.hpp"
#include "VyCore/EventLog.hpp"

using namespace vy;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using lumaren::testing::writeFile;

namespace {

// 2024-01-02 09:05:03 UTC.
EventValue::TimePoint fixedTime() {
    return std::chrono::system_clock::from_time_t(1704186303);
}

// Puts a log in a folder named after the running test, so it can be built only while a test runs.
// file must stay declared before log, which is initialised from it. Two of these in one test share
// a file unless their names differ.
struct Log {
    fs::path file;
    EventLog log;
    explicit Log(std::int64_t maxBytes = 1 << 20, const std::string& name = "events.jsonl")
        : file(sandbox() / ::testing::UnitTest::GetInstance()->current_test_info()->name() /
               "Logs" / name),
          log(file, maxBytes, fixedTime) {}
    std::vector<Json> lines() const {
        std::vector<Json> out;
        std::istringstream in(readFile(file));
        std::string line;
        while (std::getline(in, line)) out.push_back(Json::parse(line));
        return out;
    }
};

// Passes the event filter whole. Its line takes 88 bytes plus the digits of the process id, 93 for
// a five-digit one, so a 100-byte cap holds one such line but no second event.
const EventLog::Payload kSetting = {{"key", "brightness"}, {"value", 40}};

}  // namespace

TEST(EventLog, CleansEachKindOfValue) {
    struct Case {
        const char* what;
        EventValue value;
        Json json;
    };
    // Times become ISO text inside an array too. The largest 64-bit unsigned number has to come
    // through whole, neither negative nor rounded to a double. The lone byte 0xFF is no UTF-8 and
    // turns into EF BF BD, which is U+FFFD; left alone, it would make nlohmann's dump throw by
    // default.
    const std::vector<Case> cases = {
        {"time", fixedTime(), "2024-01-02T09:05:03Z"},
        {"array", EventValue::Array{1, "a", fixedTime()},
         Json::array({1, "a", "2024-01-02T09:05:03Z"})},
        {"map", EventValue::Map{{"n", 2.5}, {"b", true}}, Json({{"n", 2.5}, {"b", true}})},
        {"unsigned", std::uint64_t{18446744073709551615u}, Json(18446744073709551615u)},
        {"negative", std::int64_t{-7}, Json(-7)},
        {"string", "plain", "plain"},
        {"bad UTF-8", std::string("a\xff"), "a\xEF\xBF\xBD"},
        {"other", EventValue::Other{"<Window 0x1>"}, "<Window 0x1>"},
    };
    for (const auto& c : cases) EXPECT_EQ(EventLog::clean(c.value), c.json) << c.what;
}

TEST(EventLog, WritesOneSortedLineWithTimeEventAndProcessPrivately) {
    Log f;
    Json heard;
    // The observer gets the payload without the time, event name and process id that the file line
    // adds. heard starts as null, so the comparison after the call also shows that the observer
    // ran before event returned.
    f.log.setOnEvent([&](Events e, const Json& payload) {
        EXPECT_EQ(e, Events::setting_change);
        heard = payload;
    });
    f.log.event(Events::setting_change, kSetting);
    EXPECT_EQ(heard, Json({{"key", "brightness"}, {"value", 40}}));
    // Keys come out in alphabetical order because the default nlohmann object is a sorted map. The
    // closing line feed counts in size().
    const std::string expected = R"({"ev":"setting_change","key":"brightness","pid":)" +
                                 std::to_string(::getpid()) +
                                 R"(,"t":"2024-01-02T09:05:03Z","value":40})" + "\n";
    EXPECT_EQ(readFile(f.file), expected);
    EXPECT_EQ(f.log.size(), static_cast<std::int64_t>(expected.size()));

    struct stat st {};
    ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(f.file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Four events give two lines. A payload with nothing allowed in it still leaves the line its three
// own fields, while NaN and infinity, which JSON can't hold, stop the whole line.
TEST(EventLog, ADroppedPayloadStillWritesTheLineAndNonFiniteNumbersWriteNone) {
    Log f;
    f.log.event(Events::setting_change, {{"key", "no_such_setting"}, {"value", 1}});
    f.log.event(Events::app_launch, {{"secret", "x"}});
    f.log.event(Events::setting_change,
                {{"key", "brightness"}, {"value", std::numeric_limits<double>::quiet_NaN()}});
    f.log.event(Events::setting_change,
                {{"key", "brightness"}, {"value", std::numeric_limits<double>::infinity()}});
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.size(), 3u) << line;
        EXPECT_TRUE(line.contains("t") && line.contains("ev") && line.contains("pid")) << line;
    }
    EXPECT_EQ(lines[1]["ev"], "app_launch");
}

TEST(EventLog, RotatesWhenTheNextLineWouldPassTheCap) {
    // One line's length, measured on a first log.
    Log probe;
    probe.log.event(Events::setting_change, kSetting);
    const auto line = readFile(probe.file);

    // One round ends exactly on the cap, the other a byte past it. With a 93-byte line, the exact
    // round starts from 6 letters and a line feed, 7 + 93 = 100, and stays in one file; the other
    // starts from 8 bytes, would reach 101 and rotates.
    for (const bool over : {false, true}) {
        Log f(100, over ? "over.jsonl" : "exact.jsonl");
        // The subtraction is unsigned, so the measured line must be at most 99 bytes; a longer one
        // would wrap round to a huge length.
        const std::string earlier(100 - line.size() + (over ? 1 : 0) - 1, 'x');
        // Written after the log was made, so a length noted at construction would be out of date
        // by the time event checks the cap.
        writeFile(f.file, earlier + "\n");
        auto older = f.file;
        older += ".1";
        writeFile(older, "the generation before\n");
        f.log.event(Events::setting_change, kSetting);
        if (over) {
            EXPECT_EQ(readFile(f.file), line);
            EXPECT_EQ(readFile(older), earlier + "\n");
        } else {
            EXPECT_EQ(f.log.size(), 100);
            EXPECT_EQ(readFile(f.file), earlier + "\n" + line);
            EXPECT_EQ(readFile(older), "the generation before\n");
        }
    }
}

TEST(EventLog, TailKeepsWholeLinesAcrossBothGenerations) {
    Log f;
    auto older = f.file;
    older += ".1";
    writeFile(older, "one\ntwo\n");
    writeFile(f.file, "three\nfour\n");
    struct Case {
        std::int64_t n;
        const char* tail;
    };
    // The generations hold 8 and 11 bytes, so 19 is exactly everything. The last 8 bytes are "ee",
    // a line feed, and "four" with its own line feed; what stands before the first line feed is a
    // partial line and is dropped.
    const std::vector<Case> cases = {
        {100, "one\ntwo\nthree\nfour\n"},
        {19, "one\ntwo\nthree\nfour\n"},
        {8, "four\n"},  // the cut falls inside "three"
        {0, ""},
        {-1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(f.log.tail(c.n), c.tail) << c.n;

    writeFile(f.file, "no line feed in here at all");
    fs::remove(older);
    EXPECT_EQ(f.log.tail(7), " at all");
}

TEST(EventLog, ReadSinceAnOffsetStartsAgainAfterARotation) {
    Log f(100);
    f.log.event(Events::setting_change, kSetting);
    auto [first, offset] = f.log.read(0);
    EXPECT_EQ(static_cast<std::int64_t>(first.size()), offset);
    EXPECT_EQ(f.log.read(offset), std::make_pair(std::string(), offset));

    f.log.event(Events::app_launch, {});  // past 100 bytes: rotated, and shorter than before
    // The new file holds 54 bytes plus the digits of the process id, against 88 plus the same
    // before, so the old offset lies past its end and read starts from 0.
    const auto [after, next] = f.log.read(offset);
    EXPECT_EQ(after, readFile(f.file));
    EXPECT_EQ(next, static_cast<std::int64_t>(after.size()));
    EXPECT_EQ(f.log.read(next).first, "");
    EXPECT_EQ(f.log.read(-5).first, after);
}

TEST(EventLog, WithoutAFileOnlyTheObserverHears) {
    EventLog log(std::nullopt, 100, fixedTime);
    int heard = 0;
    log.setOnEvent([&](Events, const Json&) { ++heard; });
    log.event(Events::app_launch, {});
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(log.size(), 0);
    EXPECT_EQ(log.tail(100), "");
    EXPECT_EQ(log.read(3), std::make_pair(std::string(), std::int64_t{0}));
}

TEST(EventLog, GroupFilesLiveUnderTheDataHome) {
    const auto file = EventLog::groupFile("events.jsonl", "group.com.example");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, lumaren::platform::Paths::dataHome() / "group.com.example" / "Library" /
                         "Logs" / "events.jsonl");
    // The group has to be a single folder name. ".." is refused even inside a name such as x..y,
    // and joining an absolute path with / would discard the data home before it.
    for (const char* group : {"", "a/b", "..", "x..y", "/abs"})
        EXPECT_FALSE(EventLog::groupFile("events.jsonl", group)) << group;
}
