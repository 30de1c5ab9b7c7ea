// The banner a person sees: the app on a world, a brightness key over the 4K, the banner in the
// window list at its frame and its capture; the bezel instead with the style "System bezel";
// nothing with "Off".
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <sstream>
#include <tuple>

#include "EndToEnd/AppProcess.hpp"
#include "EndToEnd/Xvfb.hpp"
#include "LumarenApp/views/osd/OSDBannerView.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Support/GoldenImage.hpp"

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
// the body's place in the banner's frame (30 in from the frame at 2956,4). The banner rests for
// about a second, less than a loaded machine may take to ask the X server anything: what the
// server did with the window is read from its own reports, watched from before the key.
TEST(BannerEndToEnd, RealX11WindowUnderXvfb) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not come up";
    setStyle(std::nullopt);
    App app(server.appEnvironment());
    ASSERT_NO_FATAL_FAILURE(startedWithKeysAndMonitors(app));
    XWatch watch(server.display());
    ASSERT_TRUE(watch.watching());
    SettleInBackground shown("banner", {"shown"});
    ASSERT_TRUE(shown.waiting()) << app.log();
    pressBrightnessUpOver4K();
    ASSERT_TRUE(shown.finish()) << app.log();
    ASSERT_TRUE(settle("banner", {"hidden"})) << app.log();
    // The window is still there, unmapped.
    const auto windows = server.windowsNamed("Lumaren banner");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(windows[0].viewable);
    const auto banner = static_cast<std::uint32_t>(std::stoul(windows[0].id, nullptr, 16));
    const auto seen = watch.changesUntil(
        [&](const XWatch::Change& c) {
            return c.window == banner && c.kind == XWatch::Change::unmapped;
        },
        30);
    ASSERT_TRUE(seen) << "the X server never unmapped the banner";
    // While mapped it stood at its resting place, at its size.
    bool mapped = false, restedMapped = false;
    int x = 0, y = 0, width = 0, height = 0;
    for (const auto& c : *seen) {
        if (c.window != banner) continue;
        if (c.kind == XWatch::Change::mapped) mapped = true;
        if (c.kind == XWatch::Change::unmapped) mapped = false;
        if (c.kind == XWatch::Change::created || c.kind == XWatch::Change::configured)
            std::tie(x, y, width, height) = std::tie(c.x, c.y, c.width, c.height);
        restedMapped =
            restedMapped || (mapped && x == 2986 && y == 34 && width == 292 && height == 64);
    }
    EXPECT_TRUE(restedMapped) << "last seen at " << x << "," << y << " " << width << "x" << height;
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
