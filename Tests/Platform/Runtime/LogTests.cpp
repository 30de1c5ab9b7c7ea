#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.hpp"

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
