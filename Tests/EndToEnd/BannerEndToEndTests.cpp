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

// The app started, its key tap armed and both monitors answering over DDC/CI.
void startedWithKeysAndMonitors(App& app) {
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(app.waitForLog("key tap armed")) << app.log();
    ASSERT_TRUE(app.waitForLog("display 3: DDC brightness read ok")) << app.log();
    ASSERT_TRUE(app.waitForLog("display 2: DDC brightness read ok")) << app.log();
    EXPECT_EQ(listedBackends(), (std::vector<std::string>{"builtin", "ddc", "ddc"}));
}

void pressBrightnessUpOver4K() {
    sim({"mouse", "move", "2000", "500"});
    sim({"media", "brightness-up"});
}

TEST(BannerEndToEnd, OffShowsNothing) {
    setStyle(2);
    App app;
    ASSERT_NO_FATAL_FAILURE(startedWithKeysAndMonitors(app));
    const double before = brightnessOf("2");
    const auto since = lastEventSeq();
    pressBrightnessUpOver4K();
    // The key was the app's: the 4K's brightness moved, and nothing showed it.
    ASSERT_TRUE(waitEvent("ddc.vcp", {"op=set", "code=16", "display=2"}, since).is_object());
    EXPECT_GT(brightnessOf("2"), before);
    EXPECT_TRUE(settle("banner", {"hidden"}));
    EXPECT_TRUE(eventsOf(app, "osd.open").empty());
    EXPECT_TRUE(bannerLines().empty());
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(BannerEndToEnd, BrightnessKeyShowsTheBannerUnderTheStatusItem) {
    setStyle(std::nullopt);
    App app(std::map<std::string, std::optional<std::string>>{{"LUMAREN_LOG_LEVEL", "debug"}});
    ASSERT_NO_FATAL_FAILURE(startedWithKeysAndMonitors(app));
    // The banner is up for about a second and a half: the wait is under way before the key, and
    // takes its picture the moment the app is at rest with it shown.
    const auto file = sandbox() / "tmp" / "banner.png";
    SettleInBackground shown("banner", {"shown", "--capture", file.string()});
    ASSERT_TRUE(shown.waiting()) << app.log();
    pressBrightnessUpOver4K();
    const auto seen = shown.finish();
    ASSERT_TRUE(seen && seen->window) << sim({"windows"}) << app.log();
    const auto& w = *seen->window;
    EXPECT_EQ(w.layer, 2005);
    EXPECT_EQ(w.x, 2956);  // centred under the item's twin, 300 points from the 4K's right edge
    EXPECT_EQ(w.y, 4);
    EXPECT_EQ(w.width, 352);
    EXPECT_EQ(w.height, 124);
    const QImage captured(QString::fromStdString(file.string()));
    ASSERT_FALSE(captured.isNull());
    EXPECT_TRUE(GoldenImage::matches(captured, "banner-4k-brightness-up"));
    // It hides again.
    EXPECT_TRUE(settle("banner", {"hidden"})) << sim({"windows"});
    EXPECT_TRUE(eventsOf(app, "osd.show").empty());
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(BannerEndToEnd, SystemBezelStyleSendsTheBezel) {
    setStyle(1);
    App app;
    ASSERT_NO_FATAL_FAILURE(startedWithKeysAndMonitors(app));
    const auto since = lastEventSeq();
    pressBrightnessUpOver4K();
    const auto shown = waitEvent("osd.show", {}, since);
    ASSERT_TRUE(shown.is_object()) << app.log();
    EXPECT_EQ(shown["image"], 1);
    EXPECT_EQ(shown["display"], 2);
    // The 4K's brightness after the step, of 64: read once the bezel has closed, when the step's
    // short fade has long ended (its first write is a value on the way).
    ASSERT_TRUE(waitEvent("ddc.vcp", {"op=set", "code=16", "display=2"}, since).is_object());
    EXPECT_TRUE(waitEvent("osd.close", {}, since).is_object());
    EXPECT_EQ(shown["filled"], int(std::lround(monitorBrightness("ext4k") * 64 / 100.0))) << shown;
    EXPECT_EQ(eventsOf(app, "osd.show").size(), 1u);
    EXPECT_TRUE(bannerLines().empty());
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// With a display server the banner is a real X11 window: mapped while it shows, unmapped again
// once it hid. Xvfb runs no compositing manager, so it is the opaque body alone, 292 by 64, at
// the body's place in the banner's frame (30 in from the frame at 2956,4).
TEST(BannerEndToEnd, RealX11WindowUnderXvfb) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not come up";
    setStyle(std::nullopt);
    App app(server.appEnvironment());
    ASSERT_NO_FATAL_FAILURE(startedWithKeysAndMonitors(app));
    // The X server is asked about the window while the app holds the banner up: the wait
    // starts before the key and ends with the banner at rest, shown.
    SettleInBackground shown("banner", {"shown"});
    ASSERT_TRUE(shown.waiting()) << app.log();
    pressBrightnessUpOver4K();
    ASSERT_TRUE(shown.finish()) << app.log();
    const auto windows = server.windowsNamed("Lumaren banner");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].viewable);
    EXPECT_EQ(windows[0].x, 2986);
    EXPECT_EQ(windows[0].y, 34);
    EXPECT_EQ(windows[0].width, 292);
    EXPECT_EQ(windows[0].height, 64);
    // Hidden again once the app is at rest with the banner gone.
    ASSERT_TRUE(settle("banner", {"hidden"})) << app.log();
    const auto now = server.windowsNamed("Lumaren banner");
    EXPECT_TRUE(now.empty() || !now[0].viewable);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
