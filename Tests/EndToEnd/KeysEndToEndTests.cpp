#include <gtest/gtest.h>

#include "AppProcess.hpp"

namespace lumaren::testing::e2e {
namespace {

void sim(const std::vector<std::string>& words) {
    const auto done = run(LUMAREN_SIM_PATH, words, appEnvironment());
    EXPECT_EQ(done.code, 0) << done.err;
}

int speakerVolume(const std::string& key) {
    return worldDisplay(key).value("/i2c/monitor/vcp/0x62/current"_json_pointer, -1);
}

TEST(KeysEndToEnd, BrightnessAndVolumeKeysDriveTheMonitorsAndPassToTheSystemWithoutTrust) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(eventually(
        [&] {
            return listedBackends() == std::vector<std::string>{"builtin", "ddc", "ddc"};
        },
        30));
    ASSERT_TRUE(
        eventually([&] { return app.log().find("key tap armed") != std::string::npos; }, 30))
        << app.log();

    // Over the 4K the key is the app's: 70 steps to 75.
    sim({"mouse", "move", "2000", "500"});
    sim({"key", "144"});
    EXPECT_TRUE(eventually([&] { return monitorBrightness("ext4k") == 75; }, 30));

    // Over the built-in it passes, and the system steps its panel by a sixteenth.
    sim({"mouse", "move", "700", "400"});
    const double before = brightnessOf("1");
    sim({"key", "144"});
    const double stepped = (std::floor(before / 6.25 + 0.001) + 1) * 6.25;
    EXPECT_TRUE(eventually([&] { return brightnessOf("1") == stepped; }, 30)) << brightnessOf("1");

    // The sound on the 4K: the volume keys drive its speakers.
    sim({"audio", "default", "SIM-27U4K"});
    sim({"media", "volume-up"});
    EXPECT_TRUE(eventually([&] { return speakerVolume("ext4k") == 31; }, 30));
    sim({"media", "mute"});
    EXPECT_TRUE(eventually([&] { return speakerVolume("ext4k") == 0; }, 30));
    sim({"media", "mute"});
    EXPECT_TRUE(eventually([&] { return speakerVolume("ext4k") == 31; }, 30));

    // Without the trust the tap goes and every key reaches the system.
    sim({"trust", "off"});
    EXPECT_TRUE(eventually(
        [&] { return app.log().find("tearing the key tap down") != std::string::npos; }, 30));
    sim({"mouse", "move", "2000", "500"});
    sim({"key", "144"});
    EXPECT_TRUE(eventually([&] { return brightnessOf("1") == stepped + 6.25; }, 30))
        << brightnessOf("1");
    EXPECT_EQ(monitorBrightness("ext4k"), 75);
    sim({"trust", "on"});
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
