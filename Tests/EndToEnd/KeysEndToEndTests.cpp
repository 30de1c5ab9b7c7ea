#include <gtest/gtest.h>

#include "AppProcess.hpp"

namespace lumaren::testing::e2e {
namespace {

// The built-in panel's brightness as the system set it next after record `since`, in percent.
double panelSet(std::uint64_t since) {
    const auto set = waitEvent("brightness.native", {"display=1"}, since);
    return set.is_object() ? set.value("value", -1.0) * 100 : -1;
}

int speakerVolume(const std::string& key) {
    return worldDisplay(key).value("/i2c/monitor/vcp/0x62/current"_json_pointer, -1);
}

TEST(KeysEndToEnd, BrightnessAndVolumeKeysDriveTheMonitorsAndPassToTheSystemWithoutTrust) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(monitorsOnDDC(app));
    ASSERT_TRUE(app.waitForLog("key tap armed")) << app.log();

    // Over the 4K the key is the app's: 70 steps to 75.
    auto since = lastEventSeq();
    sim({"mouse", "move", "2000", "500"});
    sim({"key", "144"});
    EXPECT_TRUE(monitorTook(2, 75, since));

    // Over the built-in it passes, and the system steps its panel by a sixteenth.
    sim({"mouse", "move", "700", "400"});
    const double before = brightnessOf("1");
    since = lastEventSeq();
    sim({"key", "144"});
    const double stepped = (std::floor(before / 6.25 + 0.001) + 1) * 6.25;
    EXPECT_NEAR(panelSet(since), stepped, 1e-9);

    // The sound on the 4K: the volume keys drive its speakers.
    sim({"audio", "default", "SIM-27U4K"});
    for (const auto& [key, volume] :
         std::vector<std::pair<std::string, int>>{{"volume-up", 31}, {"mute", 0}, {"mute", 31}}) {
        since = lastEventSeq();
        sim({"media", key});
        EXPECT_TRUE(waitEvent("ddc.vcp",
                              {"display=2", "op=set", "code=98", "value=" + std::to_string(volume)},
                              since)
                        .is_object())
            << key;
        EXPECT_EQ(speakerVolume("ext4k"), volume) << key;
    }

    // Without the trust the tap goes and every key reaches the system.
    sim({"trust", "off"});
    EXPECT_TRUE(app.waitForLog("tearing the key tap down")) << app.log();
    sim({"mouse", "move", "2000", "500"});
    since = lastEventSeq();
    sim({"key", "144"});
    EXPECT_NEAR(panelSet(since), stepped + 6.25, 1e-9);
    EXPECT_EQ(monitorBrightness("ext4k"), 75);
    sim({"trust", "on"});
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
