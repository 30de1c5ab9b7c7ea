// The diagnostic report and the pieces gathered for it: display lines, the machine line and the
// recent log.
#include <gtest/gtest.h>

#include <ctime>

#include "LumarenApp/settings/DebugInfo.hpp"
#include "LumarenApp/settings/DebugReport.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using Lines = std::vector<std::string>;

namespace {

// Compares complete strings, so one stray blank line or comma in the diagnostic report fails a
// test. Tables of fixed inputs go through DebugReport::text, DebugInfo::modeText and
// DebugInfo::macModel, while DebugInfo::recentLog runs on files written for the test with a fixed
// present time, and once on the log of this process. The work is split: recentLog picks and
// shortens the lines but leaves UUIDs whole, and text replaces them with numbered names.
const DebugReport::Display kStudio{"Studio", false, true,
                                   0x610,    0x9c,  "1920 \u00D7 1080 HiDPI, 60Hz"};

// Each entry in displays brings its own leading newline, so an empty string leaves the bare
// heading before the blank line.
std::string reportHeader(const std::string& displays) {
    return "Lumaren 2.0\nmacOS Version 26.2 (Build 25C56)\nMac Mac16,1, Apple M4\n\nDisplays:" +
           displays + "\n\n";
}

}  // namespace

TEST(DebugReport, LaysOutVersionsDisplaysAndTheLog) {
    struct Case {
        const char* what;
        std::vector<DebugReport::Display> displays;
        Lines log;
        bool allRuns;
        std::string text;
    };
    // Both have the 8-4-4-4-12 form. Numbers go by first appearance across the whole log: a
    // becomes uuid-1, b uuid-2, and b keeps its 2 on the next line. Letter case does not count. A
    // last group of 11 digits instead of 12 is left as it is, while a + b, with nothing between
    // them, still gives two names.
    const std::string a = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
    const std::string b = "FFFFFFFF-0000-1111-2222-333333333333";
    const std::vector<Case> cases = {
        {"the example line",
         {kStudio},
         {"x"},
         true,
         reportHeader(
             "\n- Studio (external, main), vendor 0x610, model 0x9c, 1920 \u00D7 1080 HiDPI, "
             "60Hz") +
             "Log, last 30 minutes:\nx"},
        {"vendor 0, built-in, no mode",
         {{"Built-in", true, false, 0, 0xa050, std::nullopt}},
         {},
         false,
         reportHeader("\n- Built-in (built-in), vendor 0x0, model 0xa050") +
             "Log, last 30 minutes of this run of Lumaren:\n(no lines)"},
        {"no displays, empty log",
         {},
         {},
         true,
         reportHeader("") + "Log, last 30 minutes:\n(no lines)"},
        {"two UUIDs, then the second again",
         {},
         {"plug " + a + " beside " + b, "unplug " + b},
         true,
         reportHeader("") + "Log, last 30 minutes:\nplug uuid-1 beside uuid-2\nunplug uuid-2"},
        {"mixed case is one UUID",
         {},
         {"A " + a, "B 0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D."},
         true,
         reportHeader("") + "Log, last 30 minutes:\nA uuid-1\nB uuid-1."},
        {"32 digits without hyphens, a short group, adjacent UUIDs",
         {},
         {"0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5", a + b},
         true,
         reportHeader("") + "Log, last 30 minutes:\n0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d\n"
                            "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5\nuuid-1uuid-2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DebugReport::text("2.0", "Version 26.2 (Build 25C56)", "Mac16,1, Apple M4",
                                    c.displays, c.log, c.allRuns),
                  c.text)
            << c.what;
}

TEST(DebugInfo, FormatsTheDisplayMode) {
    struct Case {
        std::optional<DisplayMode> mode;
        std::optional<std::string> text;
    };
    DisplayMode hidpi{.width = 1920, .height = 1080, .refreshRate = 119.88, .isHiDPI = true};
    // 59.999 comes out as 60, without decimals, while 119.88 keeps both of its digits.
    DisplayMode plain{.width = 2560, .height = 1440, .refreshRate = 59.999};
    const std::vector<Case> cases = {
        {hidpi, "1920 \u00D7 1080 HiDPI, 119.88Hz"},
        {plain, "2560 \u00D7 1440, 60Hz"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DebugInfo::modeText(c.mode), c.text);
}

namespace {

// A name that is absent and one stored as nullopt both read as nullopt, so a case can make a value
// unreadable. std::less<> lets find take the string_view without building a string.
struct FakeSystemInfo final : platform::SystemInfo {
    std::map<std::string, std::optional<std::string>, std::less<>> values;
    std::optional<std::string> controlString(std::string_view name) override {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : it->second;
    }
    std::string operatingSystemVersionString() override { return "Version 26.2"; }
    platform::OSVersion operatingSystemVersion() override { return {26, 2, 0}; }
};

}  // namespace

TEST(DebugInfo, TheMachineLineLeavesOutWhatCannotBeRead) {
    struct Case {
        std::optional<std::string> model, cpu;
        const char* text;
    };
    // The explicit length 12 is 7 + 1 + 4 and keeps the NUL and the tail, which a plain literal
    // would lose. macModel ends a value at the first NUL, so a lone NUL counts as empty and brings
    // no comma. A byte that is not UTF-8 drops the entire value, which leaves just the model.
    const std::vector<Case> cases = {
        {"Mac16,1", "Apple M4", "Mac16,1, Apple M4"},
        {std::nullopt, "Apple M4", "Apple M4"},
        {"Mac16,1", std::nullopt, "Mac16,1"},
        {std::nullopt, std::nullopt, ""},
        {std::string("Mac16,1\0junk", 12), std::string("\0", 1), "Mac16,1"},
        {"Mac16,1", "Apple \xff", "Mac16,1"},
    };
    for (const auto& c : cases) {
        FakeSystemInfo info;
        info.values = {{"hw.model", c.model}, {"machdep.cpu.brand_string", c.cpu}};
        EXPECT_EQ(DebugInfo::macModel(info), c.text);
    }
}

TEST(DebugInfo, RecentLogKeepsTheLastHalfHourOfOurLinesFromBothGenerations) {
    using namespace std::chrono;
    const auto now = system_clock::from_time_t(1765000000);
    const auto at = [&](int secondsAgo) {
        return lumaren::testing::logStampAt(now - seconds(secondsAgo));
    };
    const auto file = lumaren::testing::sandbox() / "recent" / "app.log";
    auto older = file;
    // Appending gives app.log.1 beside app.log; the / operator would make a path inside it.
    older += ".1";
    lumaren::testing::writeFile(
        older, at(3600) + " [7] [com.orlvane.lumaren:app] notice: an hour ago\n" + at(1700) +
                   " [7] [com.orlvane.lumaren:app] notice: older run\n");
    // The window is 1800 seconds and includes its edge: 1801 is dropped, 1800 kept. A line without
    // a stamp shares the fate of the stamped line above it, so the error keeps its second line and
    // the foreign entry takes its own along.
    lumaren::testing::writeFile(
        file, at(1801) + " [8] [com.orlvane.lumaren:ddc] info: just too old\n" + at(1800) +
                  " [8] [com.orlvane.lumaren:ddc] error: no reply\n" + "second line of it\n" +
                  at(10) + " [8] [org.other:x] info: not ours\n" + "continues not ours\n" + at(5) +
                  " [8] [com.orlvane.lumaren:display] debug: " +
                  "uuid 0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D\n");
    const auto recent = DebugInfo::recentLog(file, now, {"ignored"});
    EXPECT_TRUE(recent.allRuns);
    // The older generation comes first and nothing is sorted by time: 1700 seconds ago stands
    // before 1800. Stamp, process number and category remain; the subsystem prefix and the level
    // go.
    EXPECT_EQ(
        recent.lines,
        (Lines{at(1700) + " [7] app: older run", at(1800) + " [8] ddc: no reply\nsecond line of it",
               at(5) + " [8] display: uuid 0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"}));

    // Without a readable file: this process's own lines, same window.
    const auto fallback =
        DebugInfo::recentLog(lumaren::testing::sandbox() / "missing" / "app.log", now,
                             {at(4000) + " [9] [com.orlvane.lumaren:app] notice: long ago",
                              at(1) + " [9] [com.orlvane.lumaren:app] notice: just now"});
    EXPECT_EQ(fallback, (DebugInfo::RecentLog{{at(1) + " [9] app: just now"}, false}));
}

TEST(DebugInfo, LogLinesCarryTheProcessAndThisProcessKeepsItsOwn) {
    // The checks below read the last line, so nothing else may log in between.
    platform::Log("about").notice("a line to find");
    const auto lines = platform::Log::processLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" [" + std::to_string(::getpid()) +
                                "] [com.orlvane.lumaren:about] notice: a line to find"),
              std::string::npos)
        << lines.back();
    const auto recent = DebugInfo::recentLog();
    ASSERT_FALSE(recent.lines.empty());
    EXPECT_TRUE(recent.lines.back().ends_with(" [" + std::to_string(::getpid()) +
                                              "] about: a line to find"))
        << recent.lines.back();
}
