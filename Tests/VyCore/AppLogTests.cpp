/*
 * Runs a size-capped log against real files in the sandbox and checks how lines are stamped, when
 * the file is cut and to what length, and what tail() returns. Time comes from a ManualClock, so
 * stamps stand still and the byte length of a line can be computed beforehand, which the cap tests
 * build on. A LocalZone has to exist before localTime() is called, because mktime reads the
 * process-wide zone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "Platform/Runtime/Clock.hpp"
#include "Support/TestSupport.hpp"
#include "VyCore/AppLog.hpp"

using namespace vy;
using lumaren::platform::ManualClock;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
namespace fs = std::filesystem;

namespace {

// Local time with a zone far from UTC and a half-hour offset, restored afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned. An unset TZ stays nullopt, so the destructor can tell it from an empty one.
        if (const char* old = getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

double localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    return static_cast<double>(mktime(&tm));
}

}  // namespace

TEST(AppLog, StampsLinesInLocalTimeAndCreatesItsFolderAndFile) {
    // In a POSIX zone string a plus sign means west of UTC, so 09:05:03 here is 12:35:03 UTC; a
    // stamp written in UTC would not match.
    LocalZone zone("XYZ+3:30");
    ManualClock clock(localTime(2024, 1, 2, 9, 5, 3) + 0.007);
    const auto file = sandbox() / "app" / "support" / "lumaren.log";
    AppLog log(file, clock, 1000, 100);
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    // The constructor makes only the folder; the file comes with the first line.
    EXPECT_FALSE(fs::exists(file));

    std::vector<std::pair<std::string, std::string>> seen;
    log.setOnLine([&](const std::string& level, const std::string& message) {
        seen.emplace_back(level, message);
    });
    log.info("event app_launch ");
    log.error("two\nlines");
    log.write("DEBUG", "x");
    EXPECT_EQ(readFile(file),
              "2024-01-02 09:05:03.007 [INFO] event app_launch \n"
              "2024-01-02 09:05:03.007 [ERROR] two\nlines\n"
              "2024-01-02 09:05:03.007 [DEBUG] x\n");
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"ERROR", "two\nlines"}));
}

TEST(AppLog, CutsOnlyPastTheCapDownToExactlyTheKeptTail) {
    ManualClock clock;
    const auto file = sandbox() / "cap.log";
    // A line is the 23-byte stamp, " [INFO] ", the message and a line feed.
    const std::string stamp = AppLog::timestamp(clock.now());
    const auto lineLength = [&](const std::string& m) { return stamp.size() + 8 + m.size() + 1; };
    const std::string message(68, 'm');
    const std::size_t length = lineLength(message);
    ASSERT_EQ(length, 100u);

    AppLog log(file, clock, /*maxBytes=*/500, /*keepBytes=*/230);
    for (int i = 0; i < 5; ++i) log.info(message);
    EXPECT_EQ(fs::file_size(file), 500u);  // exactly at the cap: nothing is cut

    // Adds 23 + 8 + 9 + 1 = 41 bytes, 541 in all and past the cap of 500. The 230 kept bytes are
    // this line, one whole 100-byte line and the last 89 bytes of another: the cut does not align
    // to line starts.
    log.info("last line");
    const std::string content = readFile(file);
    EXPECT_EQ(content.size(), 230u);
    EXPECT_TRUE(content.ends_with(stamp + " [INFO] last line\n"));

    EXPECT_EQ(log.tail(0), "");
    EXPECT_EQ(log.tail(10), "last line\n");
    EXPECT_EQ(log.tail(100000), content);
}

TEST(AppLog, ACutReplacesTheFileWholeHoweverBigTheLogGrew) {
    ManualClock clock;
    const auto file = sandbox() / "big" / "lumaren.log";
    // Bigger than a whole-file read takes, as the app's own limits are.
    constexpr std::size_t kMax = 6 << 20, kKeep = 5 << 20;
    AppLog log(file, clock, kMax, kKeep);
    // Filled to the cap behind the log's back, so the next write must go by the real size of the
    // file, not by a count of the bytes it wrote itself.
    lumaren::testing::writeFile(file, std::string(kMax, 'o'));
    // Someone reading the log while it is cut sees the old file or the new one, never a
    // truncated one: the cut does not write into the file it replaces.
    const int reader = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    log.info("past the cap");
    EXPECT_EQ(fs::file_size(file), kKeep);
    EXPECT_TRUE(log.tail(100).ends_with("[INFO] past the cap\n"));
    EXPECT_EQ(log.tail(kKeep).size(), kKeep);
    struct stat st {};
    // The descriptor still refers to the replaced file. Its size, the cap plus the new line, shows
    // that the line was appended first and the cut made afterwards.
    ASSERT_EQ(fstat(reader, &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size),
              kMax + AppLog::timestamp(clock.now()).size() +
                  std::string(" [INFO] past the cap\n").size());
    close(reader);
    // A single entry means the replacement left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST(AppLog, ConcurrentWritersNeverInterleaveAndTailSeesEveryWrite) {
    ManualClock clock;
    const auto file = sandbox() / "threads.log";
    // The 200 lines of 72 bytes come to 14,400, far below the cap, so no cut can remove a line
    // before it is counted.
    AppLog log(file, clock, 1 << 20, 1 << 19);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) log.info(std::string(40, static_cast<char>('a' + t)));
        });
    for (auto& w : writers) w.join();
    const std::string all = log.tail(1 << 20);
    std::size_t lines = 0;
    // The ++pos steps past the line feed just found; without it find would return the same one
    // forever.
    for (std::size_t pos = 0; (pos = all.find('\n', pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, 200u);
    for (char c = 'a'; c < 'e'; ++c)
        EXPECT_NE(all.find("[INFO] " + std::string(40, c) + "\n"), std::string::npos);
}

TEST(AppLog, TailReplacesACharacterCutInTwo) {
    ManualClock clock;
    AppLog log(sandbox() / "utf8.log", clock);
    log.info("\u00e9");  // two bytes; the tail of 2 starts inside it
    EXPECT_EQ(log.tail(2), "\uFFFD\n");
    // A log that was never written has no file, and its tail is empty rather than an error.
    EXPECT_EQ(AppLog(sandbox() / "none" / "x.log", clock).tail(10), "");
}
