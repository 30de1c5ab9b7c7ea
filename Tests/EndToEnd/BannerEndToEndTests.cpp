// The banner a person sees: the app on a world, a brightness key over the 4K, the banner in the
// window list at its frame and its capture; the bezel instead with the style "System bezel";
// nothing with "Off".
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <sstream>

#include "AppProcess.hpp"
#include "GoldenImage.hpp"
#include "OSDBannerView.hpp"
#include "Paths.hpp"
#include "UserDefaults.hpp"
#include "Xvfb.hpp"

namespace lumaren::testing::e2e {
namespace {

void setStyle(std::optional<int> style) {
    platform::UserDefaults defaults(platform::UserDefaults::defaultFile());
    if (style)
        defaults.setInteger("lumaren.osdStyle", *style);
    else
        defaults.removeObject("lumaren.osdStyle");
}

// The banner lines of `lumaren-sim windows`.
std::vector<std::string> bannerLines() {
    std::vector<std::string> lines;
    std::istringstream in(sim({"windows"}));
    for (std::string line; std::getline(in, line);)
        if (line.find("Lumaren banner") != std::string::npos) lines.push_back(line);
    return lines;
}

// The app's own records of a kind in the machine's event log.
std::vector<nlohmann::json> eventsOf(const App& app, const std::string& kind) {
    std::vector<nlohmann::json> out;
    std::istringstream in(sim({"events"}));
    for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.value("kind", "") == kind &&
            record.value("pid", -1) == app.pid())
            out.push_back(std::move(record));
    }
    return out;
}

void pressBrightnessUpOver4K(App& app) {
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(eventually(
        [&] { return app.log().find("key tap armed") != std::string::npos; }, 30))
        << app.log();
    ASSERT_TRUE(eventually(
        [&] {
            return listedBackends() == std::vector<std::string>{"builtin", "ddc", "ddc"};
        },
        30));
    sim({"mouse", "move", "2000", "500"});
    sim({"media", "brightness-up"});
}

TEST(BannerEndToEnd, OffShowsNothing) {
    setStyle(2);
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(eventually(
        [&] {
            return listedBackends() == std::vector<std::string>{"builtin", "ddc", "ddc"};
        },
        30));
    const double before = brightnessOf("2");
    pressBrightnessUpOver4K(app);
    // The key was the app's: the 4K's brightness moved, and nothing showed it.
    EXPECT_TRUE(eventually([&] { return brightnessOf("2") > before; }, 30)) << before;
    EXPECT_TRUE(eventsOf(app, "osd.open").empty());
    EXPECT_TRUE(bannerLines().empty());
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(BannerEndToEnd, BrightnessKeyShowsTheBannerUnderTheStatusItem) {
    setStyle(std::nullopt);
    App app(std::map<std::string, std::optional<std::string>>{{"LUMAREN_LOG_LEVEL", "debug"}});
    pressBrightnessUpOver4K(app);
    // The banner is up for about a second and a half; a loaded machine may miss it between
    // two looks, so the key goes down and up again (back to the same level) until it is seen.
    std::string line;
    const auto seen = [&] {
        return eventually(
            [&] {
                const auto lines = bannerLines();
                if (lines.empty()) return false;
                line = lines.front();
                // At its resting frame (the entry's alpha may still be rising).
                return line.find(" 2956 4 352 124 ") != std::string::npos;
            },
            4);
    };
    bool found = seen();
    const bool retried = !found;
    for (int attempt = 0; !found && attempt < 5; ++attempt) {
        sim({"media", "brightness-down"});
        sim({"media", "brightness-up"});
        found = seen();
    }
    ASSERT_TRUE(found) << sim({"windows"}) << app.log();
    // number layer x y width height alpha
    std::istringstream fields(line);
    std::uint32_t number;
    int layer;
    double x, y, w, h, alpha;
    fields >> number >> layer >> x >> y >> w >> h >> alpha;
    EXPECT_EQ(layer, 2005);
    EXPECT_EQ(x, 2956);  // centred under the item's twin, 300 points from the 4K's right edge
    EXPECT_EQ(y, 4);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 124);
    EXPECT_GT(alpha, 0);
    const auto file = sandbox() / "tmp" / "banner.png";
    sim({"capture", std::to_string(number), file.string()});
    const QImage captured(QString::fromStdString(file.string()));
    ASSERT_FALSE(captured.isNull());
    if (retried) {
        // The level moved with the extra presses: the capture must be what the view draws at
        // the level the banner was last given.
        OSDBannerModel model;
        model.setTitle("SIM-27U4K");
        const auto log = app.log();
        const std::string mark = "banner on display 2 at 2956,4: image 1, level ";
        const auto at = log.rfind(mark);
        ASSERT_NE(at, std::string::npos);
        model.setLevel(std::stod(log.substr(at + mark.size())));
        const auto drawn = OSDBannerView::render(model, {.look = {false, false}});
        EXPECT_TRUE(GoldenImage::matches(captured, drawn));
    } else {
        EXPECT_TRUE(GoldenImage::matches(captured, "banner-4k-brightness-up"));
    }
    // It hides again.
    EXPECT_TRUE(eventually([&] { return bannerLines().empty(); }, 30)) << sim({"windows"});
    EXPECT_TRUE(eventsOf(app, "osd.show").empty());
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(BannerEndToEnd, SystemBezelStyleSendsTheBezel) {
    setStyle(1);
    App app;
    pressBrightnessUpOver4K(app);
    ASSERT_TRUE(eventually([&] { return eventsOf(app, "osd.show").size() == 1; }, 30))
        << app.log();
    const auto shown = eventsOf(app, "osd.show").front();
    EXPECT_EQ(shown["image"], 1);
    EXPECT_EQ(shown["display"], 2);
    // The 4K's brightness after the step, of 64.
    EXPECT_TRUE(eventually([&] {
        return shown["filled"] == int(std::lround(monitorBrightness("ext4k") * 64 / 100.0));
    }, 30)) << shown;
    EXPECT_TRUE(eventually([&] { return eventsOf(app, "osd.close").size() == 1; }, 30));
    EXPECT_TRUE(bannerLines().empty());
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// With a display server the banner is a real X11 window: mapped at its frame while it shows,
// unmapped again once it hid.
TEST(BannerEndToEnd, RealX11WindowUnderXvfb) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not come up";
    setStyle(std::nullopt);
    App app(server.appEnvironment());
    pressBrightnessUpOver4K(app);
    const auto mapped = [&] {
        return eventually(
            [&] {
                for (const auto& w : server.windowsNamed("Lumaren banner"))
                    if (w.viewable && w.x == 2956 && w.y == 4) return true;
                return false;
            },
            4);
    };
    // A loaded machine may miss the second and a half it is up: press again until seen.
    bool found = mapped();
    for (int attempt = 0; !found && attempt < 5; ++attempt) {
        sim({"media", "brightness-down"});
        sim({"media", "brightness-up"});
        found = mapped();
    }
    ASSERT_TRUE(found) << app.log();
    const auto windows = server.windowsNamed("Lumaren banner");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].width, 352);
    EXPECT_EQ(windows[0].height, 124);
    EXPECT_TRUE(eventually(
        [&] {
            const auto now = server.windowsNamed("Lumaren banner");
            return now.empty() || !now[0].viewable;
        },
        30));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
