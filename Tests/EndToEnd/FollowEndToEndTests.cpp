// The real app following the built-in panel: a brightness change made on the system's side
// reaches both monitors over DDC/CI.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "EndToEnd/AppProcess.hpp"
#include "Support/TestSupport.hpp"

using lumaren::testing::sandbox;
using namespace lumaren::testing::e2e;

TEST(FollowEndToEnd, AChangeOfTheBuiltinPanelMovesBothMonitors) {
    // Following stored on before the start, with the absolute mapping and no luminance match:
    // every monitor takes the panel's value.
    const auto defaultsFile = sandbox() / "config" / "lumaren" / "defaults.json";
    fs::create_directories(defaultsFile.parent_path());
    lumaren::testing::writeFile(defaultsFile,
                                nlohmann::json{
                                    {"lumaren.AutoBrightnessEnabled", true},
                                    {"lumaren.AutoBrightnessRelative", false},
                                    {"lumaren.AutoBrightnessSensitivity", 1.0},
                                    {"lumaren.combinedMatchByLuminance", false},
                                }
                                    .dump());
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    // The panel starts at 0.6: the monitors are brought there first.
    EXPECT_TRUE(monitorTook(2, 60, 0) && monitorTook(3, 60, 0)) << app.log();
    EXPECT_EQ(monitorBrightness("ext4k"), 60);
    EXPECT_EQ(monitorBrightness("ext1080"), 60);

    const auto since = lastEventSeq();
    const auto changed = run(LUMAREN_SIM_PATH, {"brightness", "int", "0.25"}, appEnvironment());
    ASSERT_EQ(changed.code, 0) << changed.err;
    EXPECT_TRUE(monitorTook(2, 25, since) && monitorTook(3, 25, since)) << app.log();
    EXPECT_EQ(monitorBrightness("ext4k"), 25);
    EXPECT_EQ(monitorBrightness("ext1080"), 25);

    // The writes went over DDC/CI, one ramp per monitor.
    const auto events = run(LUMAREN_SIM_PATH, {"events"}, appEnvironment());
    ASSERT_EQ(events.code, 0) << events.err;
    std::map<int, int> last;
    std::istringstream lines(events.out);
    for (std::string line; std::getline(lines, line);) {
        const auto e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_object() && e.value("kind", "") == "ddc.vcp" && e.value("op", "") == "set" &&
            e.value("code", 0) == 0x10)
            last[e.value("display", 0)] = e.value("value", -1);
    }
    EXPECT_EQ(last, (std::map<int, int>{{2, 25}, {3, 25}}));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}
