// A preset applied from the panel a person opens: a home with one preset, a click on the
// menu-bar item, a click on the preset's row, and the machine showing the preset's brightness
// and mode.
#include <gtest/gtest.h>

#include <QImage>
#include <sstream>

#include "EndToEnd/WindowCapture.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/GoldenImage.hpp"

namespace lumaren::testing::e2e {
namespace {

TEST(PresetPanelEndToEnd, AClickOnThePresetRowAppliesIt) {
    // A home holding one preset: the 1080p monitor at 30 %, the 4K at 2560 × 1440 HiDPI. The
    // 1080p monitor is at 30 % already: a glide to it would leave its slider anywhere within a
    // tenth of a point of 30 (the slider follows the display only from 0.1 off), and the
    // picture with it; what the click changes is the 4K's mode and the preset's mark.
    auto defaultWorld = lumaren::sim::defaultWorld();
    defaultWorld.findKey("ext1080")->i2c->monitor->vcp[0x10].current = 30;
    fs::create_directories(worldFile().parent_path());
    lumaren::testing::writeFile(worldFile(), lumaren::sim::worldToJson(defaultWorld).dump());
    const auto world = lumaren::sim::worldToJson(defaultWorld);
    std::string uuid4k, uuid1080;
    for (const auto& d : world["displays"]) {
        if (d["key"] == "ext4k") uuid4k = d["identity"]["uuid"];
        if (d["key"] == "ext1080") uuid1080 = d["identity"]["uuid"];
    }
    ASSERT_FALSE(uuid4k.empty() || uuid1080.empty());
    const auto folder = lumaren::platform::Paths::dataHome() / "Lumaren";
    fs::create_directories(folder);
    const nlohmann::json presets =
        nlohmann::json::array({{{"id", "AAAAAAAA-0000-4000-8000-000000000001"},
                                {"name", "Desk"},
                                {"icon", "display"},
                                {"colorName", "orange"},
                                {"displays",
                                 {{{"id", "AAAAAAAA-0000-4000-8000-000000000002"},
                                   {"displayUUID", uuid1080},
                                   {"brightness", 0.3}},
                                  {{"id", "AAAAAAAA-0000-4000-8000-000000000003"},
                                   {"displayUUID", uuid4k},
                                   {"width", 2560},
                                   {"height", 1440},
                                   {"isHiDPI", true},
                                   {"refreshRate", 60}}}}}});
    lumaren::testing::writeFile(folder / "presets.json", presets.dump());

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app)) << app.log();
    const QImage captured = captureWindow("panel", "panel-presets");
    ASSERT_FALSE(captured.isNull());
    // A click on the preset's row. The row carries the mark of the current preset once the
    // apply is over (its spinner and the mark's change have run their course by the time the app
    // is at rest).
    ASSERT_TRUE(clickNamed(app, "Desk")) << sim({"elements", "panel"}) << app.log();
    ASSERT_TRUE(settle("panel", {"element", "Desk", "described", "Currently active"})) << app.log();
    EXPECT_EQ(monitorBrightness("ext1080"), 30) << sim({"show"});
    const auto mode = effectiveMode(worldDisplay("ext4k"));
    EXPECT_EQ(mode.value("width", 0), 2560) << sim({"show"});
    EXPECT_EQ(mode.value("height", 0), 1440);
    EXPECT_EQ(mode.value("density", 0.0), 2.0);
    const QImage applied = captureWindow("panel", "panel-applied");
    EXPECT_NE(applied, captured);
    EXPECT_TRUE(GoldenImage::matches(applied, "panel-live-preset-applied"));
    closePanel();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
