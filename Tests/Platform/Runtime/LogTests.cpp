#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Runtime/Log.hpp"

using namespace lumaren::platform;

TEST(Log, LinesCarryTheSubsystemCategoryAndLevelAndCanBeReadBack) {
    Log brightness("brightness");
    brightness.info("set ", 40, " on display ", 2);
    Log("ddc").error("no reply");
    const auto lines = Log::readBack(10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" [" + std::to_string(getpid()) +
                            "] [com.orlvane.lumaren:brightness] info: set 40 on display 2"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("[com.orlvane.lumaren:ddc] error: no reply"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(Log::filePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Log::readBack(1).size(), 1u);
}

// A name from a monitor or a user, or an address from the environment, goes into a line as
// text: its control characters can neither end the line and forge the next one nor reach a
// terminal (or a pasted report) as an escape sequence. Printable text is kept exactly.
TEST(Log, ControlCharactersAreEscapedAndPrintableTextIsKept) {
    struct Case {
        std::string raw, shown;
    };
    for (const auto& c : {
             Case{"Studio\n2026-01-01 00:00:00.000 [1] [com.orlvane.lumaren:app] notice: forged",
                  "Studio\\n2026-01-01 00:00:00.000 [1] [com.orlvane.lumaren:app] notice: forged"},
             Case{"a\rb\tc", "a\\rb\\tc"},
             Case{"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},              // OSC, ended by BEL
             Case{"\x1b]8;;http://x\x1b\\", "\\x1b]8;;http://x\\x1b\\"},  // ended by ST
             Case{"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
             Case{std::string("nul\0x", 5), "nul\\x00x"},
             Case{"del\x7f", "del\\x7f"},
             Case{"c1 \xc2\x9b"
                  "31m \xc2\x9d",
                  "c1 \\u009b31m \\u009d"},
             Case{"bad \xff\xfe \xc3 \xed\xa0\x80", "bad \\xff\\xfe \\xc3 \\xed\\xa0\\x80"},
             // Printable text stays as it is, escapes already written out included.
             Case{"C:\\path \\x1b \\n", "C:\\path \\x1b \\n"},
             Case{"\xc3\x89"
                  "cran \xe2\x80\x94 \xf0\x9f\x96\xa5 \xc2\xa0nbsp",
                  "\xc3\x89"
                  "cran \xe2\x80\x94 \xf0\x9f\x96\xa5 \xc2\xa0nbsp"},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(Log::printable(c.raw), c.shown);
    }

    // Every line passes there: one entry stays one line, in the file and in memory.
    Log("virtual").notice("Created virtual display \"Desk\x1b]0;x\x07\nforged\" at 1920x1080");
    const std::string expected =
        "[com.orlvane.lumaren:virtual] notice: Created virtual display "
        "\"Desk\\x1b]0;x\\x07\\nforged\" at 1920x1080";
    const auto lines = Log::readBack(10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
    const auto kept = Log::processLines();
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(kept.back().find(expected), std::string::npos) << kept.back();
}
