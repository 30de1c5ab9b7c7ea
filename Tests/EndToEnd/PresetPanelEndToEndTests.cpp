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

// The panel's place on the desktop, from `lumaren-sim windows`, once it is fully shown.
std::optional<std::pair<double, double>> shownPanelOrigin() {
    std::istringstream in(sim({"windows"}));
    for (std::string line; std::getline(in, line);) {
        if (line.find("Lumaren panel") == std::string::npos) continue;
        std::istringstream fields(line);
        std::uint32_t number;
        int layer;
        double x, y, width, height, alpha;
        fields >> number >> layer >> x >> y >> width >> height >> alpha;
        if (alpha > 0.99) return std::pair(x, y);
    }
    return std::nullopt;
}

// The centre of the pixels of one colour in an image (the preset's chip), if there are enough.
std::optional<QPoint> centreOf(const QImage& image, QColor colour) {
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
                std::abs(c.blue() - colour.blue()) < 8) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    if (n < 40) return std::nullopt;
    return QPoint(int(sx / n), int(sy / n));
}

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
    ASSERT_TRUE(eventually([] { return sim({"show"}).find("statusItems") != std::string::npos; },
                           30))
        << app.log();
    sim({"click-item", "1"});
    ASSERT_TRUE(eventually([] { return shownPanelOrigin().has_value(); }, 30)) << app.log();
    const auto origin = *shownPanelOrigin();

    // The row is found by its orange chip in the panel's capture.
    const QImage captured = captureWindow("panel", "panel-presets");
    ASSERT_FALSE(captured.isNull());
    const auto chip = centreOf(captured, QColor(255, 149, 0));
    ASSERT_TRUE(chip) << "no preset row in the panel";
    // Past the panel's tap guard, then a click on the row.
    poll(nullptr, 0, 400);
    const auto x = std::to_string(origin.first + chip->x());
    const auto y = std::to_string(origin.second + chip->y());
    sim({"mouse", "down", x, y});
    sim({"mouse", "up", x, y});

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
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
