// The app on a real X server with a system tray, as a person meets it: the panel hangs under the
// tray icon that was clicked, the icon reads on the tray, the panel still closes when the
// keyboard goes to another program after an alert it showed, the icon docks in a packaged tray
// started after the app (and again in one started anew), and the cup's clicks carry the keys
// held. Xvfb runs no window manager: the tray host's hands give the keyboard away as one would
// on a click elsewhere.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "EndToEnd/AppProcess.hpp"
#include "EndToEnd/TrayHost.hpp"
#include "EndToEnd/Xvfb.hpp"

namespace lumaren::testing::e2e {
namespace {

// Trayer, a packaged tray, along the top of the screen at its right end, as a desktop without a
// panel of its own runs it. It is killed with the object.
class Trayer {
public:
    static bool installed() { return program("trayer").has_value(); }
    explicit Trayer(const Xvfb& server)
        : process_(program("trayer")->c_str(),
                   {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "240",
                    "--heighttype", "pixel", "--height", "24"},
                   {{"DISPLAY", server.display()}}) {}

private:
    Background process_;
};

// A screen with a tray along its top and the app on it, its item docked in the tray (one that
// came before the app, or after it with `trayLater`); or, with a tray of another program's
// (`tray.tray` false), the app alone until trayer starts.
struct TrayDesktop {
    TrayDesktop(int width, int height, TrayHost::Setup tray, bool dark = false,
                bool trayLater = false)
        : server(width, height), screenWidth(width) {
        if (server.display().empty()) {
            failure = "the X server did not come up";
            return;
        }
        tray.display = server.display();
        const auto startTray = [&] {
            host.emplace(tray);
            if (!host->ready()) failure = "the tray could not connect to the X server";
            return host->ready();
        };
        if (!trayLater && !startTray()) return;
        if (dark) sim({"effects", "dark", "on"});
        app.emplace(server.appEnvironment());
        if (!app->answering()) {
            failure = "the app did not answer";
        } else if (trayLater && !startTray()) {
            return;
        } else if (tray.tray && !(icon = host->waitDocked())) {
            failure = "the app's item did not dock in the tray";
        }
    }
    // Trayer started in place of the one before (killed first), and the app's next icon docked
    // in it.
    bool startTrayer() {
        const auto since = host->dockedSoFar();
        trayer.reset();
        trayer.emplace(server);
        icon = host->waitDocked(since);
        if (!icon) failure = "the app's item did not dock in trayer";
        return icon.has_value();
    }
    bool up() const { return icon.has_value() && settle("panel").has_value(); }
    // Why the desktop is not up: what went wrong, the app's state and log, the tray's view.
    std::string report() {
        std::string out = failure.empty() ? "the panel did not come to rest" : failure;
        if (app) out += "\n" + app->report();
        if (host && host->ready()) out += "\n" + host->view();
        return out;
    }
    // The panel's window as the X server has it; none while unmapped.
    std::optional<Xvfb::Window> panel() const {
        for (const auto& w : server.windowsNamed("Lumaren panel"))
            if (w.viewable) return w;
        return std::nullopt;
    }
    xcb_window_t panelWindow() const {
        const auto w = panel();
        return w ? xcb_window_t(std::stoul(w->id, nullptr, 0)) : 0;
    }
    void clickIcon() { host->sendClick(icon->window, icon->size / 2, icon->size / 2); }
    // The panel shown, 1 point under the icon (where the tray has it now), centred on it, its
    // edge at least 8 points inside the screen.
    void expectPanelUnderIcon() {
        const auto panel = this->panel();
        ASSERT_TRUE(panel) << app->log();
        const auto at = host->placeOf(icon->window);
        ASSERT_TRUE(at);
        // No compositing manager: the window is the opaque shell, 308 wide.
        ASSERT_EQ(panel->width, 308);
        const int iconMiddle = at->x + at->size / 2;
        const int wanted = std::clamp(iconMiddle - 154, 8, screenWidth - 8 - 308);
        EXPECT_NEAR(panel->x, wanted, 1) << "the icon's middle is at " << iconMiddle;
        EXPECT_GE(panel->y, at->y + at->size);
        EXPECT_LE(panel->y, at->y + at->size + 4);
    }

    Xvfb server;
    int screenWidth;
    std::optional<TrayHost> host;
    std::optional<App> app;
    std::optional<Trayer> trayer;
    std::optional<TrayHost::Docked> icon;
    std::string failure;
};

bool skip() {
    return !Xvfb::available();
}
bool skipTrayer() {
    return !Xvfb::available() || !Trayer::installed();
}

// The panel hangs 1 point under the icon, centred on it, its edge at least 8 points inside the
// screen: on a 1920- and a 3840-pixel screen, and with the icon at either end of the top.
TEST(TrayEndToEnd, ThePanelHangsUnderTheClickedIcon) {
    if (skip()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    const struct {
        const char* what;
        int screen;
        int trayX;
    } cases[] = {
        {"a 1920-pixel screen", 1920, 1680},
        {"a 3840-pixel screen, the icon at the right end", 3840, 3840 - 24},
        {"the icon at the left end", 1920, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrayDesktop desktop(c.screen, 1080, {.x = c.trayX, .y = 0, .width = 240, .height = 24});
        ASSERT_TRUE(desktop.up()) << desktop.report();
        desktop.clickIcon();
        ASSERT_TRUE(settle("panel", {"shown"})) << desktop.app->log();
        ASSERT_NO_FATAL_FAILURE(desktop.expectPanelUnderIcon());
        EXPECT_EQ(desktop.app->stop(SIGTERM), 128 + SIGTERM) << desktop.app->log();
    }
}

// The icon reads on the tray whatever the app's look: on a tray that asks for white (a dark
// tray on a light desktop) it is white, also when that tray comes after the app; on a light
// tray asking for black in the dark look it is black; on a tray that says nothing it carries
// both inks, the glyph edged in the other.
TEST(TrayEndToEnd, TheIconReadsOnTheTray) {
    if (skip()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    const struct {
        const char* what;
        QRgb background;
        std::optional<QRgb> asks;
        bool dark;
        bool black, white;  // the inks the icon shows
        bool later = false;
    } cases[] = {
        {"a dark tray asking for white, the app light", qRgb(40, 40, 40), qRgb(255, 255, 255),
         false, false, true},
        {"a dark tray asking for white that comes after the app", qRgb(40, 40, 40),
         qRgb(255, 255, 255), false, false, true, true},
        {"a light tray asking for black, the app dark", qRgb(230, 230, 230), qRgb(0, 0, 0), true,
         true, false},
        {"a grey tray that says nothing", qRgb(128, 128, 128), std::nullopt, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrayDesktop desktop(1920, 1080,
                            {.x = 1680,
                             .y = 0,
                             .width = 240,
                             .height = 24,
                             .background = c.background,
                             .foreground = c.asks},
                            c.dark, c.later);
        ASSERT_TRUE(desktop.up()) << desktop.report();
        // What the tray shows once the app has drawn its icon and come to rest.
        const QImage shown = desktop.host->grab(desktop.icon->window);
        ASSERT_FALSE(shown.isNull());
        int black = 0, white = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor p = shown.pixelColor(x, y);
                if (p.lightness() < 24) ++black;
                if (p.lightness() > 232) ++white;
            }
        EXPECT_EQ(black > 4, c.black) << black << " black pixels";
        EXPECT_EQ(white > 4, c.white) << white << " white pixels";
        EXPECT_EQ(desktop.app->stop(SIGTERM), 128 + SIGTERM) << desktop.app->log();
    }
}

// After Quit Lumaren and Cancel in the alert it asks, the panel still closes when the keyboard
// goes to another program, as it does before any alert.
TEST(TrayEndToEnd, AfterAnAlertThePanelClosesWhenTheKeyboardGoesElsewhere) {
    if (skip()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    TrayDesktop desktop(1920, 1080, {.x = 1680, .y = 0, .width = 240, .height = 24});
    ASSERT_TRUE(desktop.up()) << desktop.report();
    auto& host = *desktop.host;

    // Before any alert.
    desktop.clickIcon();
    ASSERT_TRUE(settle("panel", {"shown"})) << desktop.app->log();
    EXPECT_TRUE(host.hasFocus(desktop.panelWindow())) << "the panel takes the keyboard";
    host.focusElsewhere();
    ASSERT_TRUE(settle("panel", {"hidden"})) << desktop.app->log();

    // Quit Lumaren, then Cancel.
    desktop.clickIcon();
    ASSERT_TRUE(settle("panel", {"shown"})) << desktop.app->log();
    const auto line = windowLine("Lumaren panel");
    const auto quit = element("panel", "Quit Lumaren");
    ASSERT_TRUE(line && quit);
    const auto panelWindow = desktop.panelWindow();
    const auto maps = host.mapsSoFar();
    host.sendClick(panelWindow, int(quit->x - line->x + quit->width / 2),
                   int(quit->y - line->y + quit->height / 2));
    const auto alert = host.waitMapped(
        maps, [&](xcb_window_t w) { return w != panelWindow && host.nameOf(w) == "Lumaren"; });
    ASSERT_TRUE(alert) << desktop.app->log();
    ASSERT_TRUE(host.waitFocused(*alert)) << desktop.app->log();
    host.sendKey(*alert, 9);  // Escape: Cancel
    ASSERT_TRUE(host.waitUnmapped(*alert)) << desktop.app->log();
    ASSERT_TRUE(settle("panel", {"shown"})) << desktop.app->log();

    host.focusElsewhere();
    EXPECT_TRUE(settle("panel", {"hidden"}, 10)) << desktop.app->log();
    EXPECT_EQ(desktop.app->stop(SIGTERM), 128 + SIGTERM) << desktop.app->log();
}

// An app started before the desktop's tray, as one started at login often is: its icon docks
// once trayer comes, and again in a trayer started anew after the first was killed; a click on
// it opens the panel under it each time.
TEST(TrayEndToEnd, TheIconDocksInATrayThatComesLater) {
    if (skipTrayer()) GTEST_SKIP() << "Xvfb, xwininfo or trayer is not installed";
    TrayDesktop desktop(1920, 1080, {.tray = false});
    ASSERT_TRUE(desktop.failure.empty() && settle("panel")) << desktop.report();
    auto& host = *desktop.host;
    for (const char* round : {"trayer started after the app", "trayer killed and started again"}) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(desktop.startTrayer()) << desktop.report();
        desktop.clickIcon();
        ASSERT_TRUE(settle("panel", {"shown"})) << desktop.app->log();
        ASSERT_NO_FATAL_FAILURE(desktop.expectPanelUnderIcon());
        // Escape, typed: the panel holds the keyboard.
        host.type(9);
        ASSERT_TRUE(settle("panel", {"hidden"})) << desktop.app->log();
    }
    // Two quick clicks, as a double click comes: the second is a click of its own and closes
    // what the first opened.
    const auto before = lastEventSeq();
    const auto& icon = *desktop.icon;
    host.press(icon.window, icon.size / 2, icon.size / 2);
    host.press(icon.window, icon.size / 2, icon.size / 2);
    // Each reaches the machine as a press of the item.
    EXPECT_TRUE(waitEvents("key.injected", {"type=1"}, 2, before).is_object())
        << desktop.app->log();
    EXPECT_TRUE(settle("panel", {"hidden"})) << desktop.app->log();
    EXPECT_EQ(desktop.app->stop(SIGTERM), 128 + SIGTERM) << desktop.app->log();
}

// The cup in trayer, turned on in the settings as a person does: a click on it with Control held
// lists its durations and leaves keep-awake off, as a right click does; a plain click turns
// keep-awake on.
TEST(TrayEndToEnd, AControlClickOnTheCupOpensItsDurations) {
    if (skipTrayer()) GTEST_SKIP() << "Xvfb, xwininfo or trayer is not installed";
    TrayDesktop desktop(1920, 1080, {.tray = false});
    ASSERT_TRUE(desktop.failure.empty()) << desktop.report();
    ASSERT_TRUE(desktop.startTrayer()) << desktop.report();
    auto& host = *desktop.host;
    const auto& app = *desktop.app;
    // The cup is the icon that docks next.
    const auto since = host.dockedSoFar();
    ASSERT_NO_FATAL_FAILURE(openSettingsPage(app, "General"));
    ASSERT_TRUE(settle("settings", {"element", "Keep Awake in Menu Bar"}));
    // The row's switch: its title comes first under the same name.
    std::optional<Element> toggle;
    for (const auto& e : elements("settings"))
        if (e.name == "Keep Awake in Menu Bar") toggle = e;
    ASSERT_TRUE(toggle);
    pressOn(*toggle);
    const auto cup = host.waitDocked(since);
    ASSERT_TRUE(cup) << host.view() << app.log();
    ASSERT_TRUE(rest());

    const struct {
        const char* what;
        std::uint16_t held;
        int button;
    } menuClicks[] = {
        {"Control held", XCB_MOD_MASK_CONTROL, 1},
        {"the right button", 0, 3},
    };
    for (const auto& c : menuClicks) {
        SCOPED_TRACE(c.what);
        const auto before = lastEventSeq();
        host.press(cup->window, cup->size / 2, cup->size / 2, c.held, c.button);
        host.letGo();
        const auto menu = settle("menu", {"shown", "element", "Until turned off"});
        ASSERT_TRUE(menu) << app.log();
        EXPECT_FALSE(element("menu", "Turn Off")) << "keep-awake runs";
        for (const auto& record : eventsOf("power.assert"))
            EXPECT_LE(record.value("seq", std::uint64_t{0}), before) << record.dump();
        host.type(9);  // Escape
        ASSERT_TRUE(settle("menu", {"hidden"})) << app.log();
    }

    const auto before = lastEventSeq();
    host.press(cup->window, cup->size / 2, cup->size / 2);
    EXPECT_TRUE(waitEvent("power.assert", {}, before).is_object()) << app.log();
    ASSERT_TRUE(rest());
    EXPECT_FALSE(windowLine("Lumaren menu")) << "a plain click opened the durations";
    EXPECT_EQ(desktop.app->stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// The panel hangs under the tray icon, and the machine lists it there, where it is drawn, not at
// the frame it places it at, over the settings window: a press through the machine on the
// settings window's "Keep Awake in Menu Bar" switch beside the open panel flips the switch, as a
// person's click there does.
TEST(TrayEndToEnd, APressGoesToTheWindowDrawnAtItsPoint) {
    if (skip()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    TrayDesktop desktop(1920, 1080, {.x = 1680, .y = 0, .width = 240, .height = 24});
    ASSERT_TRUE(desktop.up()) << desktop.report();
    ASSERT_NO_FATAL_FAILURE(openSettingsPage(*desktop.app, "General"));
    ASSERT_TRUE(settle("settings", {"element", "Keep Awake in Menu Bar"}));
    // The switch, after its row's title.
    std::optional<Element> toggle;
    for (const auto& e : elements("settings"))
        if (e.name == "Keep Awake in Menu Bar") toggle = e;
    ASSERT_TRUE(toggle) << sim({"elements", "settings"});
    desktop.clickIcon();
    ASSERT_TRUE(settle("panel", {"shown"})) << desktop.app->log();
    const auto listed = windowLine("Lumaren panel");
    const auto drawn = desktop.panel();
    ASSERT_TRUE(listed && drawn) << sim({"windows"});
    EXPECT_EQ(listed->x, drawn->x);
    EXPECT_EQ(listed->y, drawn->y);
    pressOn(*toggle);
    ASSERT_TRUE(rest());
    const auto items = nlohmann::json::parse(sim({"show"}))["live"]["statusItems"];
    EXPECT_NE(items.dump().find("\"lumaren.keepAwake\""), std::string::npos)
        << "the switch did not flip: " << items.dump();
    EXPECT_EQ(desktop.app->stop(SIGTERM), 128 + SIGTERM) << desktop.app->log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
