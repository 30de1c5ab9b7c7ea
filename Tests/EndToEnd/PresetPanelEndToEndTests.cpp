// A preset applied from the panel a person opens: a home with one preset, a click on the
// menu-bar item, a click on the preset's row, and the machine showing the preset's brightness
// and mode.
#include <gtest/gtest.h>

#include <QImage>
#include <sstream>

#include "WindowCapture.hpp"
#include "DefaultWorld.hpp"
#include "FileIO.hpp"
#include "GoldenImage.hpp"
#include "Paths.hpp"
#include "World.hpp"

namespace lumaren::testing::e2e {
namespace {

TEST(PresetPanelEndToEnd, AClickOnThePresetRowAppliesIt) {
    // A home holding one preset: the 1080p monitor at 30 %, the 4K at 2560 × 1440 HiDPI.
    const auto world = lumaren::sim::worldToJson(lumaren::sim::defaultWorld());
    std::string uuid4k, uuid1080;
    for (const auto& d : world["displays"]) {
        if (d["key"] == "ext4k") uuid4k = d["identity"]["uuid"];
        if (d["key"] == "ext1080") uuid1080 = d["identity"]["uuid"];
    }
    ASSERT_FALSE(uuid4k.empty() || uuid1080.empty());
    const auto folder = lumaren::platform::Paths::dataHome() / "Lumaren";
    fs::create_directories(folder);
    const nlohmann::json presets = nlohmann::json::array(
        {{{"id", "AAAAAAAA-0000-4000-8000-000000000001"},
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
    // A click on the preset's row.
    ASSERT_TRUE(clickNamed(app, "Desk")) << sim({"elements", "panel"}) << app.log();

    EXPECT_TRUE(eventually([] { return monitorBrightness("ext1080") == 30; }, 30))
        << sim({"show"}) << app.log();
    EXPECT_TRUE(eventually(
        [] {
            const auto mode = effectiveMode(worldDisplay("ext4k"));
            return mode.value("width", 0) == 2560 && mode.value("height", 0) == 1440 &&
                   mode.value("density", 0.0) == 2.0;
        },
        30))
        << sim({"show"}) << app.log();

    // The row now carries the mark of the current preset: the panel's picture, once two
    // captures in a row agree (the apply's spinner and the mark's change have run their course).
    const auto captureNow = [] { return captureWindow("panel", "panel-applied"); };
    QImage applied = captureNow();
    EXPECT_TRUE(eventually(
        [&] {
            const QImage now = captureNow();
            const bool same = !now.isNull() && now == applied && now != captured;
            applied = now;
            return same;
        },
        20));
    EXPECT_TRUE(GoldenImage::matches(applied, "panel-live-preset-applied"));
    closePanel();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
