// The menu-bar item on the simulated machine: its icon, badge, light and pill, the click
// interceptor and the session callbacks against a recording panel, the press tap, and the cup.
#include <gtest/gtest.h>

#include <cmath>

#include "LumarenApp/services/KeepAwakeService.hpp"
#include "LumarenApp/shell/MenuBarIcon.hpp"
#include "LumarenApp/shell/PressTap.hpp"
#include "LumarenApp/shell/StatusItemController.hpp"
#include "LumarenApp/shell/StatusItemHighlight.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using platform::InputEvent;
using platform::Rect;

namespace {

// Symbols of fixed sizes that fill their rectangle with opaque black; the names asked for are
// kept.
struct FixtureSymbols {
    // Point sizes by symbol name; a test may add entries before it looks them up. A name that
    // isn't here yields no art, which is how the lookup of "no.such.symbol" fails.
    std::map<std::string, platform::Size> sizes{{"sparkles.tv", {17.5, 14}},
                                                {"cup.and.saucer", {16, 15}},
                                                {"cup.and.saucer.fill", {16, 15.2}}};
    // Holds names in the order they were asked for, misses included, so front() tells what setup
    // drew first and back() what was drawn last.
    std::vector<std::string> asked;

    // The returned function captures this, so the fixture must outlive whatever holds the lookup.
    // The draw function inside the art captures nothing and has no such tie.
    SymbolLookup lookup() {
        return [this](const std::string& name) -> std::optional<SymbolArt> {
            asked.push_back(name);
            auto it = sizes.find(name);
            if (it == sizes.end()) return std::nullopt;
            SymbolArt art;
            art.points = it->second;
            art.draw = [](platform::StatusItemBitmap& b, double scale, const Rect& r) {
                for (int y = 0; y < b.pixelsHigh; ++y)
                    for (int x = 0; x < b.pixelsWide; ++x) {
                        // A pixel is judged by its centre, converted to points: at scale 2 pixel 0
                        // lies at 0.25 and pixel 35 at 17.75.
                        const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
                        // Left and top edges count as inside, right and bottom edges as outside. A
                        // centre exactly on the left edge is painted and one exactly on the right
                        // edge is not, which the 17.5-point symbol relies on.
                        if (px < r.origin.x || px >= r.origin.x + r.size.width || py < r.origin.y ||
                            py >= r.origin.y + r.size.height)
                            continue;
                        // Only the fourth byte of the pixel, its alpha, is written; the colour
                        // bytes stay as the caller left them, so the buffer must already have its
                        // full size.
                        b.rgba[(y * b.pixelsWide + x) * 4 + 3] = 255;
                    }
            };
            return art;
        };
    }
};

// Stands in for the panel and writes each command down as text, so a test can compare both the
// calls and their order. The plain getters leave no trace in the list.
class RecordingPanel final : public StatusItemPanelCalls {
public:
    // Showing, closing and opening on the pressed screen keep this up to date, so a later callback
    // sees the result of the earlier one. Tests also set it directly to start from a given state.
    bool shown = false;
    std::optional<platform::DisplayID> screen;
    // The answer handed back by pressedItemScreen, whatever display is excluded; empty means that
    // no other item was pressed.
    std::optional<platform::DisplayID> pressedAnswer;
    std::vector<std::string> calls;

    bool isPanelShown() override { return shown; }
    std::optional<platform::DisplayID> panelScreen() override { return screen; }
    // A toggle is only recorded and leaves the shown flag alone, so tests of toggling must look at
    // the calls and not at isPanelShown.
    void togglePanel() override { calls.push_back("toggle"); }
    void showPanel() override {
        calls.push_back("show");
        shown = true;
    }
    void closePanel(bool fade) override {
        calls.push_back(fade ? "close fade" : "close");
        shown = false;
    }
    std::optional<platform::DisplayID> pressedItemScreen(
        std::optional<platform::DisplayID> excluding) override {
        // The excluded display is part of the text: "pressed?1" when display 1 is left out, plain
        // "pressed?" when none is.
        calls.push_back("pressed?" + (excluding ? std::to_string(*excluding) : std::string()));
        return pressedAnswer;
    }
    void setPressedScreen(std::optional<platform::DisplayID> s) override {
        calls.push_back("pressedScreen=" + (s ? std::to_string(*s) : std::string("none")));
    }
    void openOnPressedScreen() override {
        calls.push_back("open on pressed");
        shown = true;
    }
};

// The machine's items, offering expanded sessions as the newest systems do.
class SessionItems final : public platform::StatusItems {
public:
    // Keeps a reference to the wrapped items, which therefore have to live longer than this
    // wrapper. Everything but the session calls is passed straight on, so the machine still lists
    // the items and routes the clicks.
    explicit SessionItems(platform::StatusItems& inner) : inner_(inner) {}
    platform::StatusItemSessionCallbacks callbacks;
    // Set by the tests. A request for a session does not turn it on; only cancelling changes it
    // from within, to false.
    bool session = false;
    int requests = 0;

    platform::StatusItemID create(platform::StatusItemLength l, const std::string& n) override {
        return inner_.create(l, n);
    }
    void remove(platform::StatusItemID i) override { inner_.remove(i); }
    void setImage(platform::StatusItemID i, std::optional<platform::StatusItemImage> im) override {
        inner_.setImage(i, std::move(im));
    }
    void setAccessibilityText(platform::StatusItemID i, const std::string& t) override {
        inner_.setAccessibilityText(i, t);
    }
    void setHighlighted(platform::StatusItemID i, bool on) override {
        inner_.setHighlighted(i, on);
    }
    void setDecorations(platform::StatusItemID i,
                        std::vector<platform::StatusItemDecoration> d) override {
        inner_.setDecorations(i, std::move(d));
    }
    void setAction(platform::StatusItemID i, std::uint64_t m, platform::MainLoop& l,
                   platform::StatusItemAction a) override {
        inner_.setAction(i, m, l, std::move(a));
    }
    std::optional<platform::StatusItemWindow> window(platform::StatusItemID i) override {
        return inner_.window(i);
    }
    void setWindowFrame(platform::StatusItemID i, const Rect& f) override {
        inner_.setWindowFrame(i, f);
    }
    std::vector<platform::StatusItemTwin> twins(platform::StatusItemID i) override {
        return inner_.twins(i);
    }
    platform::Connection observeMoved(platform::StatusItemID i, platform::MainLoop& l,
                                      std::function<void()> h) override {
        return inner_.observeMoved(i, l, std::move(h));
    }
    bool offersExpandedSessions() override { return true; }
    void setSessionCallbacks(platform::StatusItemID, platform::MainLoop&,
                             platform::StatusItemSessionCallbacks c) override {
        // The callbacks are stored rather than tied to the given loop, so a test that calls one
        // runs it at once on its own stack. A second registration replaces the first.
        callbacks = std::move(c);
    }
    bool requestExpandedSession(platform::StatusItemID) override {
        ++requests;
        return true;
    }
    bool hasExpandedSession(platform::StatusItemID) override { return session; }
    void cancelExpandedSession(platform::StatusItemID) override { session = false; }

private:
    platform::StatusItems& inner_;
};

// The controllers read this with at(), which throws for an unknown key, so a text newly asked for
// by the code must be added here. The "until" text ends in a space because more text follows it in
// the menu header.
const std::map<std::string, std::string> kTexts{{"keepAwake", "Keep Awake"},
                                                {"keepAwakeUntil", "Keep Awake until "},
                                                {"turnOff", "Turn Off"},
                                                {"untilTurnedOff", "Until turned off"}};

// Presenting returns immediately and keeps the three callbacks, so the test plays the user: it
// calls pick or turnOff, then closed, whenever it wants. Each new menu replaces the callbacks of
// the one before.
class RecordingMenus final : public KeepAwakeMenuPresenter {
public:
    std::vector<KeepAwakeMenu> shown;
    std::function<void(int)> pick;
    std::function<void()> turnOff, closed;
    void present(platform::StatusItemID, const KeepAwakeMenu& menu, std::function<void(int)> p,
                 std::function<void()> off, std::function<void()> c) override {
        shown.push_back(menu);
        pick = std::move(p);
        turnOff = std::move(off);
        closed = std::move(c);
    }
};

SystemLook look(int major) {
    return SystemLook{platform::OSVersion{major, 0, 0}};
}

// Member order matters here: the loop comes first because the machine runs on its clock, and the
// controller comes last so that it is destroyed before the services, panel and menus it holds
// references to.
struct StatusItemShell : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "defaults.json"};
    lumaren::testing::RecordingUsageEvents usage;
    KeepAwakeService keepAwake{loop, defaults, machine.power(), usage};
    SettingsService::Setting<bool> showCup{false};
    FixtureSymbols symbols;
    RecordingPanel panel;
    RecordingMenus menus;
    SessionItems sessionItems{machine.statusItems()};
    std::unique_ptr<StatusItemController> item;

    // Builds a controller, gives it the panel, sets it up and lets the loop settle, in that order.
    // The new controller is constructed before the old one is destroyed, and a reference from an
    // earlier call dangles afterwards. The sessions flag only chooses whether the items go through
    // the wrapper that offers sessions.
    StatusItemController& make(int major = 26, bool sessions = false) {
        item = std::make_unique<StatusItemController>(StatusItemController::Dependencies{
            .loop = loop,
            .items = sessions ? static_cast<platform::StatusItems&>(sessionItems)
                              : machine.statusItems(),
            .input = machine.input(),
            .screens = machine.screens(),
            .look = look(major),
            .symbols = symbols.lookup(),
            .keepAwake = keepAwake,
            .showKeepAwakeInMenuBar = showCup,
            .defaults = defaults,
            .text = [](const std::string& key) { return kTexts.at(key); },
            .menus = &menus,
        });
        item->setPanel(&panel);
        item->setupStatusItem();
        loop.runUntilIdle();
        return *item;
    }
    // Asks the machine for its state and parses the answer, so the result is a snapshot: call it
    // again after a change. It lists the menu-bar items and has nothing to do with the panel's own
    // shown flag.
    nlohmann::json shown() {
        return nlohmann::json::parse(machine.run({"show"}).output)["live"]["statusItems"];
    }
    // Gives JSON null when no cup is listed, so callers check is_null() before they read a field.
    nlohmann::json cupJson() {
        for (const auto& j : shown())
            if (j["name"] == "lumaren.keepAwake") return j;
        return nullptr;
    }
    void clickItem(const std::string& display, const std::string& which = "", bool right = false,
                   std::uint64_t flags = 0) {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its
        // own checks with the failure already recorded.
        ASSERT_TRUE(machine.clickItem(display, which, right, flags));
        // The click travels through the simulated system and the loop; without this step the
        // checks after it could run before the press has reached its handler.
        simtest::finishRouting(machine, loop);
    }
};

}  // namespace

TEST(MenuBarIconTest, SizesRoundUpToEvenPointsAndTheSymbolIsCentred) {
    struct Case {
        platform::Size symbol, icon;
    };
    // Each side is rounded up to an even whole number on its own: 17.5 becomes 18, 13.1 becomes
    // 14, 19 becomes 20 and 0.4 becomes 2, while 14 and 16 stay.
    for (const auto& c :
         {Case{{17.5, 14}, {18, 14}}, Case{{16, 16}, {16, 16}}, Case{{15.2, 13.1}, {16, 14}},
          Case{{0.4, 0.4}, {2, 2}}, Case{{19, 17}, {20, 18}}}) {
        SCOPED_TRACE(c.symbol.width);
        EXPECT_EQ(MenuBarIcon::iconSize(c.symbol), c.icon);
    }
    FixtureSymbols symbols;
    const auto image = MenuBarIcon::symbol(symbols.lookup(), "sparkles.tv", "Lumaren");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->points, (platform::Size{18, 14}));
    EXPECT_TRUE(image->isTemplate);
    EXPECT_EQ(image->accessibilityDescription, "Lumaren");
    ASSERT_EQ(image->representations.size(), 2u);
    EXPECT_EQ(image->representations[0].pixelsWide, 18);  // 1x first
    EXPECT_EQ(image->representations[1].pixelsWide, 36);
    EXPECT_EQ(image->representations[1].pixelsHigh, 28);
    // 17.5 points centred in 18: a quarter point (half a 2x pixel) stays clear on each side,
    // which the 2x pixel centres at 0.25 and 17.75 points do not reach.
    const auto& twoX = image->representations[1];
    // The symbol spans 0.25 to 17.75 points. The first pixel's centre sits exactly on the left
    // edge, which counts as inside, so its alpha is 255; the last one, pixel 35, sits exactly on
    // the right edge, which does not, so its alpha is 0.
    EXPECT_EQ(twoX.rgba[3], 255);
    EXPECT_EQ(twoX.rgba[(35) * 4 + 3], 0);
    EXPECT_FALSE(MenuBarIcon::symbol(symbols.lookup(), "no.such.symbol", "x"));
    // Here the lookup succeeds but the art has no area, a different path from the unknown name
    // above; both must give no image.
    symbols.sizes["empty"] = {0, 0};
    EXPECT_FALSE(MenuBarIcon::symbol(symbols.lookup(), "empty", "x"));
}

TEST(MenuBarIconTest, OneXRowsAverageTwoXRowsTwoIMinusOneAndTwoIExactly) {
    // A 4 × 6 2x bitmap whose every sample is 10 × row + column (+ 100 per channel index).
    platform::StatusItemBitmap twoX{4, 6, {}};
    // Samples are pushed by row, pixel and channel, the layout the bitmap is indexed by. The value
    // is 10 × row + column + 50 × channel, at most 50 + 3 + 150 = 203, so nothing wraps in a byte
    // and each sum can be traced back to its pixels.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                twoX.rgba.push_back(static_cast<std::uint8_t>(10 * y + x + 50 * c));
    const auto oneX = MenuBarIcon::downsample(twoX);
    ASSERT_EQ(oneX.pixelsWide, 2);
    ASSERT_EQ(oneX.pixelsHigh, 3);
    auto at = [&](int i, int j, int c) { return oneX.rgba[(i * 2 + j) * 4 + c]; };
    // Row 0: row −1 counts 0, row 0 → (0 + 0 + x0 + x1) / 4; the last 2x row (5) is never read.
    struct Case {
        int i, j, c, value;
    };
    // Row i takes 2x rows 2i − 1 and 2i, and column j takes columns 2j and 2j + 1. For i = 1, j =
    // 1, channel 2 that is 112 + 113 + 122 + 123 = 470, and 470 / 4 truncates to 117. An ordinary
    // pairing of rows 2i and 2i + 1 would fail here.
    for (const auto& k :
         {Case{0, 0, 0, (0 + 1) / 4},  // (0+1)/4 truncates to 0
          Case{0, 1, 0, (2 + 3) / 4}, Case{0, 0, 3, (150 + 151) / 4},
          Case{1, 0, 0, (10 + 11 + 20 + 21) / 4}, Case{1, 1, 2, (112 + 113 + 122 + 123) / 4},
          Case{2, 0, 0, (30 + 31 + 40 + 41) / 4}, Case{2, 1, 1, (82 + 83 + 92 + 93) / 4}}) {
        SCOPED_TRACE(std::to_string(k.i) + "," + std::to_string(k.j) + "," + std::to_string(k.c));
        EXPECT_EQ(at(k.i, k.j, k.c), k.value);
    }
}

TEST(StatusItemGeometry, BadgeOffsetsAndPillFrames) {
    struct BadgeCase {
        platform::Size button;
        std::optional<platform::Size> image;
        Rect frame;
    };
    // The badge sticks out one point past the corner of the centred image. An 18-point image in a
    // 28-point button ends at 23, so the 6-point badge runs from 18 to 24. Without an image the
    // size counts as zero: in a 42-point button the centre is 21, and the badge starts at 21 + 1 −
    // 6 = 16.
    for (const auto& c : {BadgeCase{{28, 37}, platform::Size{18, 14}, {{18, 20.5}, {6, 6}}},
                          BadgeCase{{28, 24}, platform::Size{16, 16}, {{17, 15}, {6, 6}}},
                          BadgeCase{{42, 37}, std::nullopt, {{16, 13.5}, {6, 6}}}}) {
        SCOPED_TRACE(c.button.width);
        EXPECT_EQ(StatusItemController::badgeFrame(c.button, c.image), c.frame);
    }

    // The screen 982 high at the origin; its menu bar as thick as `gap`.
    struct PillCase {
        double gap;
        double windowTop;
        std::optional<Rect> frame;
    };
    // The height is the menu bar's thickness less 3 points above and below: 37 gives 31, 7 gives
    // 1, and 6 leaves nothing, so there is no frame. The vertical offset is measured down from the
    // window's top, so a window 2 points below the screen's top has an offset of 1 instead of 3.
    for (const auto& c :
         {PillCase{37, 982, Rect{{0, 3}, {42, 31}}}, PillCase{24, 982, Rect{{0, 3}, {42, 18}}},
          PillCase{24, 980, Rect{{0, 1}, {42, 18}}}, PillCase{7, 982, Rect{{0, 3}, {42, 1}}},
          PillCase{6, 982, std::nullopt}, PillCase{0, 982, std::nullopt}}) {
        SCOPED_TRACE(c.gap);
        platform::ScreenDescription screen;
        screen.frame = {{0, 0}, {1512, 982}};
        // The top of the visible frame lands exactly `gap` below the screen's top, since 64 + (982
        // − 64 − gap) = 982 − gap. The strip cut off at the bottom must not affect the pill.
        screen.visibleFrame = {{0, 64}, {1512, 982 - 64 - c.gap}};
        platform::StatusItemWindow window{1, {{1191, c.windowTop - 37}, {42, 37}}, 1};
        EXPECT_EQ(StatusItemHighlight::frame(window, screen, 42), c.frame);
    }
    // A pill needs both the light and a frame; either one missing gives none.
    EXPECT_FALSE(StatusItemHighlight::pill(false, Rect{{0, 3}, {42, 31}}));
    EXPECT_FALSE(StatusItemHighlight::pill(true, std::nullopt));
    const auto pill = StatusItemHighlight::pill(true, Rect{{0, 3}, {42, 31}});
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->name, "lumaren.statusItemHighlight");
    // Half of the 31-point height, which makes the ends of the pill full half circles.
    EXPECT_DOUBLE_EQ(pill->cornerRadius, 15.5);
    EXPECT_EQ(pill->rgba & 0xFF, 11u);
    EXPECT_EQ(pill->compositingFilter, "plusL");
}

TEST_F(StatusItemShell, SetupMakesTheItemWithIconActionAndRoomForTheLightOn27) {
    auto& before = make(26);
    const auto listed = shown();
    ASSERT_EQ(listed.size(), 1u);  // the cup stays hidden while its setting is off
    EXPECT_EQ(listed[0]["length"], 28);
    EXPECT_EQ(listed[0]["image"]["width"], 18);
    EXPECT_EQ(listed[0]["image"]["description"], "Lumaren");
    EXPECT_EQ(listed[0]["window"]["frame"][2], 28);
    EXPECT_FALSE(before.hasSessionDelegate());
    EXPECT_EQ(symbols.asked.front(), "sparkles.tv");
    // Both halves of this test share one machine, so the first controller goes and item 1 is
    // removed explicitly before the second setup is looked at.
    item.reset();
    machine.statusItems().remove(1);

    auto& newer = make(27);
    const auto w = newer.itemWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->frame.size.width, 42);  // 38, then 2 more on each side
    EXPECT_DOUBLE_EQ(newer.highlight().widened(), 42);
    // The system offers no sessions here: no delegate, the older press path.
    EXPECT_FALSE(newer.hasSessionDelegate());
}

TEST_F(StatusItemShell, TheLightFollowsPanelScreenAndBannerWithThePillFrom27) {
    struct Case {
        const char* what;
        bool shown;
        std::optional<platform::DisplayID> panelScreen;
        bool banner, session, lit26, lit27;
    };
    // The item sits on display 1, so a shown panel lights it only when the panel is there too. The
    // banner lights it in every row. From 27 on an open session cancels the panel's share, which
    // leaves the banner alone to decide.
    const Case cases[] = {
        {"hidden", false, 1, false, false, false, false},
        {"hidden, the banner asks", false, std::nullopt, true, false, true, true},
        {"shown under the item", true, 1, false, false, true, true},
        {"shown on another display", true, 2, false, false, false, false},
        {"shown elsewhere, the banner asks", true, 2, true, false, true, true},
        // Sessions count from 27 on only.
        {"a session: the banner alone", true, 1, false, true, true, false},
        {"a session with the banner", true, 1, true, true, true, true},
    };
    for (int major : {26, 27}) {
        auto& controller = make(major, true);
        const auto id = controller.statusItem();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(major));
            panel.shown = c.shown;
            panel.screen = c.panelScreen;
            sessionItems.session = c.session;
            // This call comes after the panel and session state are set because it also refreshes
            // the light. It has to do so even when the flag stays the same: two rows in succession
            // pass false and still expect the light to change.
            controller.setBannerLight(c.banner);
            const bool lit = major >= 27 ? c.lit27 : c.lit26;
            EXPECT_EQ(controller.lit(), lit);
            nlohmann::json listed;
            // The row is found by the controller's own item ID and not by position, since the list
            // may hold other items as well.
            for (const auto& j : shown())
                if (j["item"] == id) listed = j;
            // Below 27 the light is the system's own highlight. From 27 on that highlight must
            // stay off and the pill decoration takes its place, so both are checked to rule out
            // the two showing together.
            if (major < 27) {
                EXPECT_EQ(listed["highlighted"], lit);
            } else {
                EXPECT_EQ(listed["highlighted"], false);
                bool pill = false;
                for (const auto& d : listed["decorations"])
                    if (d["name"] == "lumaren.statusItemHighlight") {
                        pill = true;
                        EXPECT_EQ(d["frame"], nlohmann::json::parse("[0, 3, 42, 31]"));
                    }
                EXPECT_EQ(pill, lit);
            }
        }
    }
}

TEST_F(StatusItemShell, NoPillUnderAHiddenMenuBarEvenWhileLit) {
    // The auto-hidden menu bar: the visible frame reaches the top of the screen.
    auto world = sim::defaultWorld();
    world.menuBarAutoHide = true;
    sim::Machine hidden(loop.clock(), world);
    // Built by hand because make() uses the fixture's machine, while this test needs the one with
    // the hidden menu bar.
    StatusItemController controller(StatusItemController::Dependencies{
        .loop = loop,
        .items = hidden.statusItems(),
        .input = hidden.input(),
        .screens = hidden.screens(),
        .look = look(27),
        .symbols = symbols.lookup(),
        .keepAwake = keepAwake,
        .showKeepAwakeInMenuBar = showCup,
        .defaults = defaults,
        .text = [](const std::string& key) { return kTexts.at(key); },
    });
    controller.setPanel(&panel);
    controller.setupStatusItem();
    loop.runUntilIdle();
    panel.shown = true;
    panel.screen = 1;
    // The panel's fields were changed behind the controller's back after setup, so it has to be
    // told to work out its light again.
    controller.refreshStatusItemLight();
    // The light and the pill are separate: the controller counts as lit, yet a menu bar of zero
    // thickness leaves no frame for a pill.
    EXPECT_TRUE(controller.lit());
    const auto decorations =
        nlohmann::json::parse(hidden.run({"show"}).output)["live"]["statusItems"][0]["decorations"];
    for (const auto& d : decorations) EXPECT_NE(d["name"], "lumaren.statusItemHighlight");
}

TEST_F(StatusItemShell, TheInterceptorDecidesInOrder) {
    struct Case {
        const char* what;
        int major;
        bool sessions;
        bool ownWindow;
        std::uint32_t type;
        std::uint64_t flags;
        bool passes, toggles;
    };
    const std::uint32_t left = platform::kEventLeftMouseDown,
                        right = platform::kEventRightMouseDown;
    // The checks go from window to Command key to session. A foreign window or Command lets the
    // press through; with sessions a left press is swallowed without a toggle, since the session
    // callbacks drive the panel then; whatever is left is swallowed and toggles.
    for (const auto& c : {
             Case{"another window's press", 26, false, false, left, 0, true, false},
             Case{"Command drags", 26, false, true, left, platform::kFlagCommand, true, false},
             Case{"a left press toggles", 26, false, true, left, 0, false, true},
             Case{"a right press toggles", 26, false, true, right, 0, false, true},
             Case{"27 without sessions: toggles", 27, false, true, left, 0, false, true},
             Case{"27 with sessions: left swallowed", 27, true, true, left, 0, false, false},
             Case{"27 with sessions: right toggles", 27, true, true, right, 0, false, true},
             Case{"27 with sessions, Command", 27, true, true, left, platform::kFlagCommand, true,
                  false},
         }) {
        SCOPED_TRACE(c.what);
        auto& controller = make(c.major, c.sessions);
        EXPECT_EQ(controller.hasSessionDelegate(), c.sessions);
        panel.calls.clear();
        InputEvent e;
        e.type = c.type;
        e.flags = c.flags;
        e.window = c.ownWindow ? controller.itemWindow()->number : 77;
        // A returned event means that the press goes on to the system, an empty result that it was
        // swallowed.
        EXPECT_EQ(controller.intercept(e).has_value(), c.passes);
        EXPECT_EQ(panel.calls,
                  c.toggles ? std::vector<std::string>{"toggle"} : std::vector<std::string>{});
    }
    // Before the item exists every press passes.
    StatusItemController bare(StatusItemController::Dependencies{
        .loop = loop,
        .items = machine.statusItems(),
        .input = machine.input(),
        .screens = machine.screens(),
        .look = look(26),
        .symbols = symbols.lookup(),
        .keepAwake = keepAwake,
        .showKeepAwakeInMenuBar = showCup,
        .defaults = defaults,
        .text = [](const std::string& key) { return kTexts.at(key); }});
    InputEvent e;
    e.type = platform::kEventLeftMouseDown;
    // Neither setPanel nor setupStatusItem has run, so the interceptor has to let the press pass
    // before it touches the panel or the item.
    EXPECT_TRUE(bare.intercept(e));
}

TEST_F(StatusItemShell, PressesOnTheMachineReachTheInterceptorOnEveryTwinAndCommandPasses) {
    make(26);
    clickItem("1");
    clickItem("ext4k");
    clickItem("1", "", true);
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"toggle", "toggle", "toggle"}));
    panel.calls.clear();
    clickItem("1", "", false, platform::kFlagCommand);  // the menu bar drags the item instead
    EXPECT_TRUE(panel.calls.empty());
    // The count covers the whole test: the three swallowed presses never reach the item's own
    // action, and the Command press does not fire it either.
    EXPECT_EQ(machine.events().ofKind("statusItem.action").size(), 0u);
}

// A click that comes while the loop is busy for seconds (a long paint on a loaded machine) still
// toggles the panel once: the interceptor takes the press when the loop gets to it, and the
// item's own action on the release does not toggle it back.
TEST_F(StatusItemShell, AClickWhileTheLoopIsBusyTogglesThePanelOnce) {
    make(26);
    // The posted function keeps the loop occupied while it runs. The click is delivered and the
    // clock jumps 5 seconds inside it, so the press can only be handled after it returns, already
    // late.
    loop.post([&] {
        ASSERT_TRUE(machine.clickItem("1", ""));
        ASSERT_TRUE(platform::Activity::waitQuiescent());
        loop.manualClock().advanceTo(loop.clock().monotonic() + 5);
        ASSERT_TRUE(platform::Activity::waitQuiescent());
    });
    simtest::finishRouting(machine, loop);
    EXPECT_EQ(panel.calls, std::vector<std::string>{"toggle"});
    EXPECT_TRUE(machine.events().ofKind("statusItem.action").empty());
}

TEST_F(StatusItemShell, SessionCallbacksShowCloseAndMoveThePanel) {
    auto& controller = make(27, true);
    ASSERT_TRUE(sessionItems.callbacks.didBegin);
    // The first begin finds the panel hidden and shows it; the second finds it shown and closes
    // it. This works because the recording panel updates its flag on each call.
    sessionItems.callbacks.didBegin();
    EXPECT_EQ(panel.calls, std::vector<std::string>{"show"});
    sessionItems.callbacks.didBegin();
    EXPECT_EQ(panel.calls.back(), "close fade");

    // The session ends with a press on display 2's twin: closed at once, opened there next turn,
    // and a session begin within 0.3 s only relights.
    panel.calls.clear();
    panel.shown = true;
    panel.screen = 1;
    panel.pressedAnswer = 2;
    sessionItems.callbacks.didEnd(true);
    // The order matters: the pressed screen is asked for, leaving out the panel's own, and stored
    // before the panel closes. The close has no fade, and the opening waits for the next turn of
    // the loop.
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"pressed?1", "pressedScreen=2", "close"}));
    loop.runUntilIdle();
    EXPECT_EQ(panel.calls.back(), "open on pressed");
    // 0.2 seconds is inside the 0.3-second window, so this begin must neither close the panel that
    // has just opened nor show it again.
    loop.advance(0.2);
    sessionItems.callbacks.didBegin();
    loop.runUntilIdle();
    EXPECT_EQ(panel.calls.back(), "open on pressed");
    EXPECT_TRUE(panel.shown);

    // Later than 0.3 s, a begin toggles again; an end without another press closes with fade.
    panel.pressedAnswer.reset();
    sessionItems.callbacks.didEnd(true);
    EXPECT_EQ(panel.calls.back(), "close fade");
    panel.calls.clear();
    // With the panel hidden, not even the question about a pressed item is asked, so the list
    // stays empty.
    sessionItems.callbacks.didEnd(false);  // hidden: nothing
    EXPECT_TRUE(panel.calls.empty());
    (void)controller;
}

TEST_F(StatusItemShell, TheBadgeShowsKeepAwakeOnlyWhileTheCupIsHiddenFadingOverAQuarterSecond) {
    // Switched on before the controller exists, so setup finds it active and draws the badge at
    // full strength without a fade.
    keepAwake.setActive(true);
    auto& controller = make(26);
    EXPECT_EQ(controller.badgeAlpha(), 1.0);  // set at once at setup
    showCup.set(true);
    // 0.1 of the 0.25-second fade has passed, so the value must lie strictly between the ends; the
    // next 0.2 seconds take it past the end, to exactly 0.
    loop.advance(0.1);
    const double mid = *controller.badgeAlpha();
    EXPECT_GT(mid, 0.0);
    EXPECT_LT(mid, 1.0);
    loop.advance(0.2);
    EXPECT_EQ(controller.badgeAlpha(), 0.0);
    showCup.set(false);
    loop.advance(0.24);
    EXPECT_LT(controller.badgeAlpha(), 1.0);
    loop.advance(0.02);  // a quarter second and a frame's grain
    EXPECT_EQ(controller.badgeAlpha(), 1.0);
    const auto listed = shown();
    nlohmann::json badge;
    for (const auto& d : listed[0]["decorations"])
        if (d["name"] == "lumaren.keepAwakeBadge") badge = d;
    ASSERT_FALSE(badge.is_null());
    // A 28 × 37 button, an 18 × 14 icon.
    EXPECT_EQ(badge["frame"], nlohmann::json::parse("[18, 20.5, 6, 6]"));
    keepAwake.setActive(false);
    loop.advance(0.26);
    EXPECT_EQ(controller.badgeAlpha(), 0.0);
}

TEST_F(StatusItemShell, ThePressTapRecordsPressesAnywhereWhileRunning) {
    auto& controller = make(26);
    auto& tap = controller.pressTap();
    machine.mouseButton({700, 400}, true, false);
    simtest::finishRouting(machine, loop);
    EXPECT_FALSE(tap.last());
    tap.start();
    tap.start();  // once
    EXPECT_TRUE(tap.running());
    // The pointer's y counts down from the top, the recorded location up from the bottom of the
    // 982-point screen: 982 − 10 = 972.
    machine.mouseButton({2000, 10}, true, true);  // another display's menu bar
    simtest::finishRouting(machine, loop);
    ASSERT_TRUE(tap.last());
    EXPECT_EQ(tap.last()->location, (platform::Point{2000, 972}));
    EXPECT_EQ(tap.pressPoint(), (platform::Point{2000, 972}));
    loop.advance(0.5);  // stale: the mouse location
    EXPECT_EQ(tap.pressPoint(), machine.input().location().screen);
    // The system disabling the tap: it comes back.
    tap.note(platform::kEventTapDisabledByTimeout, {});
    EXPECT_TRUE(tap.running());
    tap.stop();
    EXPECT_FALSE(tap.running());
    // Two starts and a recovery from being disabled end in a single removal, so the second start
    // did not install another tap.
    EXPECT_EQ(machine.events().ofKind("tap.remove").size(), 1u);
    EXPECT_FALSE(controller.isPointerOverStatusItem());
    // The tap is stopped by now, so this answer has to come from the pointer's position and not
    // from a recorded press.
    machine.movePointer({1210, 10}, false);
    EXPECT_TRUE(controller.isPointerOverStatusItem());
}

// A press the tap saw just before it stopped (the click that closed the panel) does not stand
// in for the next one, which it never saw (a click on another display's twin right after).
TEST_F(StatusItemShell, AStoppedPressTapForgetsItsLastPress) {
    auto& controller = make(26);
    auto& tap = controller.pressTap();
    tap.start();
    machine.mouseButton({1210, 10}, true, false);  // the item on the built-in's menu bar
    simtest::finishRouting(machine, loop);
    ASSERT_TRUE(tap.last());
    tap.stop();
    machine.mouseButton({3130, 10}, true, false);  // its twin on the 4K's, at once
    simtest::finishRouting(machine, loop);
    EXPECT_FALSE(tap.last());
    // With the old press forgotten, the point falls back to where the mouse is now, on the second
    // display. The presses follow closely, so a press that had been kept might still count as
    // fresh and give the first display's spot.
    EXPECT_EQ(tap.pressPoint(), machine.input().location().screen);
}

TEST_F(StatusItemShell, TheCupFollowsTheSettingAndTheSwitchFromOutside) {
    make(26);
    EXPECT_TRUE(cupJson().is_null());
    keepAwake.setActive(true);
    // Keep-awake is already on when the cup appears, so its first drawing must use the filled
    // symbol.
    showCup.set(true);  // at once, filled
    ASSERT_FALSE(cupJson().is_null());
    EXPECT_EQ(symbols.asked.back(), "cup.and.saucer.fill");
    EXPECT_EQ(cupJson()["accessibility"], "Keep Awake");
    showCup.set(false);
    EXPECT_TRUE(cupJson().is_null());
    // Only the outcome of all three steps is checked: with the disabling key set and keep-awake
    // off, the cup stays away although its own setting is on.
    defaults.setBool(KeepAwakeService::kDisableKeepAwake, true);
    showCup.set(true);
    keepAwake.setActive(false);
    EXPECT_TRUE(cupJson().is_null());
}

TEST_F(StatusItemShell, TheCupsClicksAndMenu) {
    showCup.set(true);
    auto& controller = make(26);
    auto* cup = controller.keepAwakeItem();
    ASSERT_TRUE(cup && cup->item());
    clickItem("1", "keepAwake");
    EXPECT_TRUE(keepAwake.isActive.get());
    EXPECT_FALSE(keepAwake.until.get());
    // Starts a timed run so that the next click has a limit to clear; the click lands on another
    // display's twin and must act on the same service.
    keepAwake.start(KeepAwakeDuration::hour1);
    clickItem("2", "keepAwake");  // off, limit included
    EXPECT_FALSE(keepAwake.isActive.get());
    EXPECT_FALSE(keepAwake.until.get());

    clickItem("1", "keepAwake", true);
    ASSERT_EQ(menus.shown.size(), 1u);
    // This reference points into the vector of recorded menus and is valid only until the next
    // menu is presented, as adding one may move the elements.
    const auto& menu = menus.shown[0];
    EXPECT_EQ(menu.header, "Keep Awake");
    ASSERT_EQ(menu.entries.size(), 7u);
    for (const auto& e : menu.entries) EXPECT_FALSE(e.checked);
    EXPECT_EQ(menu.entries[0].title, "Until turned off");
    // Tags are minutes, with 0 for no limit, and are what pick() gets back: 480 is eight hours,
    // and the 30 picked below becomes minutes30.
    EXPECT_EQ(menu.entries[6].tag, 480);
    EXPECT_TRUE(menu.turnOff.empty());
    EXPECT_TRUE(cup->menuOpen());
    clickItem("1", "keepAwake", false, platform::kFlagControl);  // open already: nothing more
    EXPECT_EQ(menus.shown.size(), 1u);
    menus.pick(30);
    // Picking an entry does not end the menu's life; the closed callback does, and until it comes
    // further clicks for the menu are ignored.
    menus.closed();
    EXPECT_FALSE(cup->menuOpen());
    EXPECT_EQ(keepAwake.duration.get(), KeepAwakeDuration::minutes30);

    clickItem("1", "keepAwake", false, platform::kFlagControl);
    ASSERT_EQ(menus.shown.size(), 2u);
    EXPECT_TRUE(menus.shown[1].header.starts_with("Keep Awake until "));
    // The entries keep their order, so the third one is the 30 minutes picked above; it is checked
    // because that limit is now running.
    EXPECT_TRUE(menus.shown[1].entries[2].checked);
    EXPECT_EQ(menus.shown[1].turnOff, "Turn Off");
    menus.pick(0);  // until turned off: the limit goes, keep-awake stays
    menus.pick(7);  // no such duration: nothing
    menus.closed();
    EXPECT_TRUE(keepAwake.isActive.get());
    EXPECT_FALSE(keepAwake.until.get());
    cup->turnOff();
    EXPECT_FALSE(keepAwake.isActive.get());
}

TEST_F(StatusItemShell, ATimedKeepAwakeThatExpiresEmptiesTheCup) {
    showCup.set(true);
    make(26);
    keepAwake.start(KeepAwakeDuration::minutes15);
    EXPECT_EQ(symbols.asked.back(), "cup.and.saucer.fill");
    // 15 × 60 = 900 seconds on the manual clock bring the run exactly to its limit. The last
    // symbol asked for then shows that the expiry itself redrew the cup, with no click involved.
    loop.advance(15 * 60);
    EXPECT_FALSE(keepAwake.isActive.get());
    EXPECT_EQ(symbols.asked.back(), "cup.and.saucer");
}
