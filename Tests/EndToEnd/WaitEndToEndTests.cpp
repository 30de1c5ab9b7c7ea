// lumaren-sim wait against the real app: it answers only once every piece of work the app was
// asked for is done and written out, however that work is paced.
#include <gtest/gtest.h>

#include <functional>

#include "EndToEnd/AppProcess.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Support/DefaultWorldDisplays.hpp"

namespace lumaren::testing::e2e {
namespace {

// A VCP value as the world file holds it now, not as the running app shows it.
int vcpOnDisk(const std::string& key, const std::string& code) {
    const auto world =
        nlohmann::json::parse(lumaren::testing::readFile(worldFile()), nullptr, false);
    if (!world.is_object()) return -1;
    for (const auto& d : world.value("displays", nlohmann::json::array()))
        if (d.value("key", "") == key)
            return d.value(nlohmann::json::json_pointer("/i2c/monitor/vcp/" + code + "/current"),
                           -1);
    return -1;
}

// "Dim" ramps the 1080 (on the software dimmer) to 30; "Tint" fades the 4K's image to gain −30.
void writeFadePresets() {
    DisplayPresetEntry dim;
    dim.id = "5E7A0002-0000-4000-8000-0000000000E1";
    dim.displayUUID = kUuid1080;
    dim.brightness = 0.3;
    DisplayPresetEntry tint;
    tint.id = "5E7A0002-0000-4000-8000-0000000000E2";
    tint.displayUUID = kUuid4k;
    GammaAdjustment gain;
    gain.gain = -30;
    tint.imageAdjustment = gain;
    DisplayPreset first, second;
    first.id = "5E7A0002-0000-4000-8000-000000000001";
    first.name = "Dim";
    first.icon = "moon";
    first.displays = {dim};
    second.id = "5E7A0002-0000-4000-8000-000000000002";
    second.name = "Tint";
    second.icon = "paintpalette";
    second.displays = {tint};
    const auto folder = platform::Paths::dataHome() / "Lumaren";
    fs::create_directories(folder);
    writeFile(folder / "presets.json", encodePresetsFile({first, second}));
}

TEST(WaitEndToEnd, AWaitAnswersOnceTheWorkInFlightIsDone) {
    writeDefaults({{"lumaren.brightnessForcedSoftware", {kUuid1080}}});
    writeFadePresets();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(app.waitForLog("display 2: DDC brightness")) << app.log();
    ASSERT_TRUE(app.waitForLog("key tap armed")) << app.log();
    // Each step below is followed by a wait, and the check comes right after the last one.
    const struct Row {
        const char* name;
        std::function<void()> setup;
        std::function<void()> step;
        int steps;
        std::function<void()> check;
    } rows[] = {
        // Each press ramps the monitor up in writes paced 0.05 s apart: the last of them waits
        // for its turn on a timer not yet due.
        {"DDC/CI writes after key presses",
         [] {
             const auto since = lastEventSeq();
             ASSERT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "2", "50"}).code, 0);
             ASSERT_TRUE(monitorTook(2, 50, since));
             sim({"mouse", "move", "2000", "500"});
         },
         [] {
             sim({"media", "brightness-up"});
         },
         4, [] { EXPECT_EQ(vcpOnDisk("ext4k", "0x10"), 75); }},
        // The ramp's last level is written off the main loop, behind slow writes.
        {"a brightness fade on the software dimmer",
         [] {
             sim({"fault", "set", "ws.gamma.set@3=delay:0.3"});
         },
         [] {
             ASSERT_EQ(run(LUMARENCTL_PATH, {"preset", "apply", "Dim"}).code, 0);
         },
         1, [] { EXPECT_NEAR(tableTop("ext1080"), 0.3, 1e-4); }},
        {"an image adjustment's fade",
         [] {
             sim({"fault", "set", "ws.gamma.set@2=delay:0.3"});
         },
         [] {
             ASSERT_EQ(run(LUMARENCTL_PATH, {"preset", "apply", "Tint"}).code, 0);
         },
         1, [] { EXPECT_NEAR(tableTop("ext4k"), 0.7, 1e-4); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.setup();
        ASSERT_TRUE(rest());
        for (int i = 0; i < row.steps; ++i) {
            row.step();
            ASSERT_TRUE(rest());
        }
        row.check();
        sim({"fault", "clear", "all"});
    }
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
