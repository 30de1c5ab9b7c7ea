// The menu bar's items on the simulated machine: where their windows and twins sit, the moved
// signal, where mouse presses go, the Spaces calls and the tool's commands for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Platform/Spaces.hpp"
#include "Platform/StatusItems.hpp"
#include "Platform/WindowList.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using platform::InputEvent;
using platform::Rect;

namespace {

constexpr std::uint64_t bit(std::uint32_t type) {
    return std::uint64_t{1} << type;
}
constexpr std::uint64_t kPresses =
    bit(platform::kEventLeftMouseDown) | bit(platform::kEventRightMouseDown);
constexpr std::uint64_t kButtons =
    kPresses | bit(platform::kEventLeftMouseUp) | bit(platform::kEventRightMouseUp);

struct StatusItemTest : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    platform::StatusItems& items = machine.statusItems();

    // Global (y down) middle of the item's twin on a display.
    platform::Point twinMiddle(platform::StatusItemID item, platform::DisplayID display) {
        for (const auto& t : items.twins(item))
            if (t.display == display)
                return {t.frame.origin.x + t.frame.size.width / 2,
                        982 - (t.frame.origin.y + t.frame.size.height / 2)};
        ADD_FAILURE() << "no twin on " << display;
        return {};
    }
    void key(std::int64_t code) {
        InputEvent e;
        e.type = platform::kEventKeyDown;
        e.keyCode = code;
        machine.inject(e);
        simtest::finishRouting(machine, loop);
    }
    void press(platform::Point at, bool right = false, std::uint64_t flags = 0) {
        machine.mouseButton(at, true, right, flags);
        machine.mouseButton(at, false, right, flags);
        simtest::finishRouting(machine, loop);
    }
};

}  // namespace

// The default world's main screen is 1512 × 982 with a 37-point menu bar; the 4K sits to its
// right (screen x 1512…3432, top at 982), the 1080 to its left (−1920…0).
TEST_F(StatusItemTest, ItemsSitRightToLeftFrom300PointsOfTheRightEdgeWithTwinsOnEveryScreen) {
    const auto main = items.create(platform::StatusItemLength::variable, "");
    const auto cup = items.create(platform::StatusItemLength::square, "lumaren.keepAwake");
    ASSERT_TRUE(items.window(main));
    EXPECT_EQ(items.window(main)->frame, (Rect{{1193, 945}, {38, 37}}));
    EXPECT_EQ(items.window(main)->screen, 1u);
    EXPECT_EQ(items.window(cup)->frame, (Rect{{1165, 945}, {28, 37}}));
    EXPECT_NE(items.window(main)->number, items.window(cup)->number);

    const auto twins = items.twins(main);
    ASSERT_EQ(twins.size(), 3u);
    EXPECT_EQ(twins[0].display, 1u);
    EXPECT_EQ(twins[0].frame, items.window(main)->frame);
    EXPECT_EQ(twins[1].display, 2u);
    EXPECT_EQ(twins[1].frame, (Rect{{1193 + 1920, 945}, {38, 37}}));
    EXPECT_EQ(twins[2].display, 3u);
    EXPECT_EQ(twins[2].frame, (Rect{{1193 - 1512, 945}, {38, 37}}));

    // Made again, the cup takes its old place; a widened window keeps its new frame.
    items.remove(cup);
    EXPECT_FALSE(items.window(cup));
    const auto again = items.create(platform::StatusItemLength::square, "lumaren.keepAwake");
    EXPECT_EQ(items.window(again)->frame, (Rect{{1165, 945}, {28, 37}}));
    items.setWindowFrame(main, {{1191, 945}, {42, 37}});
    EXPECT_EQ(items.window(main)->frame, (Rect{{1191, 945}, {42, 37}}));
    EXPECT_EQ(items.twins(main)[1].frame, (Rect{{1191 + 1920, 945}, {42, 37}}));
    EXPECT_FALSE(items.offersExpandedSessions());
    EXPECT_FALSE(items.requestExpandedSession(main));
}

TEST_F(StatusItemTest, MovedIsToldWhenTheMainScreensMenuBarChangesNotForOtherScreens) {
    const auto item = items.create(platform::StatusItemLength::square, "");
    int moved = 0;
    auto connection = items.observeMoved(item, loop, [&] { ++moved; });
    ASSERT_TRUE(machine.unplug("ext1080"));
    loop.advance(1);
    EXPECT_EQ(moved, 0);
    // The notch-free mode puts the desktop below the notch: a lower screen, a thinner bar.
    auto& ws = machine.windowServer();
    std::optional<platform::WindowServerMode> notchFree;
    const auto modes = ws.modes(1, false).value();
    for (const auto& m : modes)
        if (m.width == 1512 && m.height == 945) notchFree = m;
    ASSERT_TRUE(notchFree);
    ASSERT_TRUE(ws.setDisplayMode(1, *notchFree));
    loop.advance(1);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(items.window(item)->frame, (Rect{{1198, 945 - 24}, {28, 24}}));
}

TEST_F(StatusItemTest, APressOnAnyTwinGoesToTheItemWindowThroughTheLocalFiltersEvenInactive) {
    const auto item = items.create(platform::StatusItemLength::square, "");
    std::vector<InputEvent> filtered, acted, global;
    bool swallow = false;
    auto filter = machine.input().addLocalFilter(
        kPresses, loop, [&](const InputEvent& e) -> std::optional<InputEvent> {
            filtered.push_back(e);
            if (swallow) return std::nullopt;
            return e;
        });
    auto globalMonitor =
        machine.input().addMonitor(platform::MonitorScope::global, kButtons, loop,
                                   [&](const InputEvent& e) { global.push_back(e); });
    items.setAction(item, bit(platform::kEventLeftMouseUp), loop,
                    [&](const InputEvent& e) { acted.push_back(e); });

    press(twinMiddle(item, 2));  // the 4K's twin: the same item window
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].window, items.window(item)->number);
    ASSERT_EQ(acted.size(), 1u);
    EXPECT_EQ(acted[0].type, platform::kEventLeftMouseUp);

    struct Case {
        const char* what;
        bool right;
        std::uint64_t flags;
        bool swallow;
        std::size_t actions;
    };
    for (const auto& c : {Case{"a right click: no action on the left-up mask", true, 0, false, 0},
                          Case{"Command drags the item", false, platform::kFlagCommand, false, 0},
                          Case{"a swallowed press", false, 0, true, 0},
                          Case{"a plain click", false, 0, false, 1}}) {
        SCOPED_TRACE(c.what);
        acted.clear();
        swallow = c.swallow;
        press(twinMiddle(item, 1), c.right, c.flags);
        EXPECT_EQ(acted.size(), c.actions);
    }
    EXPECT_TRUE(global.empty());
    EXPECT_EQ(machine.events().ofKind("mouse.swallowed").size(), 1u);
    const auto drags = machine.events().ofKind("statusItem.press");
    EXPECT_TRUE(
        std::any_of(drags.begin(), drags.end(), [](const auto& e) { return e["drag"] == true; }));
}

// A local filter runs in the app's own handling of the event, which waits for the app however
// long its loop is busy (a long paint on a loaded machine): unlike a tap's, its verdict is never
// given up on, so a press it swallows never reaches the item and the release never acts.
TEST_F(StatusItemTest, ALocalFilterIsWaitedForHoweverLongTheAppsLoopIsBusy) {
    const auto item = items.create(platform::StatusItemLength::square, "");
    int filtered = 0, acted = 0;
    auto filter = machine.input().addLocalFilter(
        kPresses, loop, [&](const InputEvent&) -> std::optional<InputEvent> {
            ++filtered;
            return std::nullopt;
        });
    items.setAction(item, bit(platform::kEventLeftMouseUp), loop,
                    [&](const InputEvent&) { ++acted; });
    const auto at = twinMiddle(item, 1);
    loop.post([&] {
        machine.mouseButton(at, true, false);
        machine.mouseButton(at, false, false);
        // The press waits on this loop for the filter's verdict while this job runs on, for
        // far longer than a tap is given.
        ASSERT_TRUE(platform::Activity::waitQuiescent());
        loop.manualClock().advanceTo(loop.clock().monotonic() + 5);
        ASSERT_TRUE(platform::Activity::waitQuiescent());
    });
    simtest::finishRouting(machine, loop);
    EXPECT_EQ(filtered, 1);
    EXPECT_EQ(acted, 0);
    EXPECT_EQ(machine.events().ofKind("mouse.swallowed").size(), 1u);
    EXPECT_TRUE(machine.events().ofKind("statusItem.press").empty());
}

TEST_F(StatusItemTest, AWindowThatTakesTheMouseGetsItsPressesAnyOtherPressMakesTheKeyResign) {
    auto& windows = machine.windowList();
    const auto panel = windows.registerWindow("Lumaren panel", 101, {});
    windows.updateWindow(panel, {{1000, 40}, {388, 480}}, 1, true);
    windows.makeKey(panel);
    std::vector<InputEvent> inWindow, global, local;
    std::vector<bool> key;
    auto mouse =
        windows.observeMouse(panel, loop, [&](const InputEvent& e) { inWindow.push_back(e); });
    auto keyChanges = windows.observeKey(panel, loop, [&](bool on) { key.push_back(on); });
    auto g = machine.input().addMonitor(platform::MonitorScope::global, kPresses, loop,
                                        [&](const InputEvent& e) { global.push_back(e); });
    auto l = machine.input().addMonitor(platform::MonitorScope::local, kPresses, loop,
                                        [&](const InputEvent& e) { local.push_back(e); });

    press({1100, 100});  // the window ignores the mouse until told otherwise
    EXPECT_TRUE(inWindow.empty());
    EXPECT_EQ(global.size(), 1u);
    EXPECT_EQ(key, std::vector<bool>{false});
    EXPECT_EQ(windows.keyWindow(), 0u);

    windows.makeKey(panel);
    windows.setTakesMouse(panel, true);
    global.clear();
    key.clear();
    press({1100, 100}, true);
    ASSERT_EQ(inWindow.size(), 2u);  // press and release
    EXPECT_EQ(inWindow[0].type, platform::kEventRightMouseDown);
    EXPECT_EQ(inWindow[0].window, panel);
    EXPECT_EQ(local.size(), 1u);
    EXPECT_TRUE(global.empty());
    EXPECT_EQ(key, std::vector<bool>{true});
    EXPECT_EQ(windows.keyWindow(), panel);

    press({20, 600});  // the desktop
    EXPECT_EQ(global.size(), 1u);
    EXPECT_EQ(key, (std::vector<bool>{true, false}));
}

// A key the app's taps, hot keys, local filters and the OS leave goes to its key window, also
// while a panel holds the keyboard without the app being active. A press on an ordinary window
// of the app activates the app and makes that window key (the panel resigns); a press on the
// panel or elsewhere activates nothing, and one elsewhere leaves the app without the keyboard.
TEST_F(StatusItemTest, KeysGoToTheKeyWindowAndAPressOnAnOrdinaryWindowMakesItKey) {
    auto& windows = machine.windowList();
    const auto panel = windows.registerWindow("Lumaren panel", 101, {});
    windows.updateWindow(panel, {{1000, 40}, {388, 480}}, 1, true);
    windows.setTakesMouse(panel, true);
    windows.makeKey(panel);
    const auto settings = windows.registerWindow("Lumaren settings", 0, {});
    windows.updateWindow(settings, {{100, 200}, {600, 400}}, 1, true);
    windows.setTakesMouse(settings, true);
    windows.setActivatesOnPress(settings, true);

    std::map<std::uint32_t, std::vector<std::int64_t>> typed;
    auto panelKeys = windows.observeKeys(
        panel, loop, [&](const InputEvent& e) { typed[panel].push_back(e.keyCode); });
    auto settingsKeys = windows.observeKeys(
        settings, loop, [&](const InputEvent& e) { typed[settings].push_back(e.keyCode); });
    std::vector<bool> panelKey;
    auto keyChanges = windows.observeKey(panel, loop, [&](bool on) { panelKey.push_back(on); });
    int activations = 0;
    auto activated = machine.workspace().observe(platform::WorkspaceEvent::appDidBecomeActive, loop,
                                                 [&] { ++activations; });
    std::vector<std::int64_t> global, local;
    const auto keys = bit(platform::kEventKeyDown);
    auto g = machine.input().addMonitor(platform::MonitorScope::global, keys, loop,
                                        [&](const InputEvent& e) { global.push_back(e.keyCode); });
    auto l = machine.input().addMonitor(platform::MonitorScope::local, keys, loop,
                                        [&](const InputEvent& e) { local.push_back(e.keyCode); });
    std::vector<std::uint32_t> filteredFor;
    auto filter = machine.input().addLocalFilter(
        keys, loop, [&](const InputEvent& e) -> std::optional<InputEvent> {
            filteredFor.push_back(e.window);
            if (e.keyCode == 0) return std::nullopt;  // "a" is the filter's
            return e;
        });

    // The panel is key, the app inactive: escape reaches it; the brightness key is the
    // system's; the filter keeps its own key.
    for (const std::int64_t code : {53, 144, 0}) key(code);
    EXPECT_EQ(typed[panel], std::vector<std::int64_t>{53});
    EXPECT_EQ(local, (std::vector<std::int64_t>{53, 144}));
    EXPECT_EQ(filteredFor, (std::vector<std::uint32_t>{panel, panel, panel}));
    EXPECT_EQ(machine.events().ofKind("os.keyHandled").size(), 1u);
    EXPECT_EQ(machine.events().ofKind("key.swallowed").size(), 1u);
    EXPECT_EQ(machine.events().ofKind("key.delivered").size(), 1u);

    press({1100, 100});  // the panel: it stays key and the app inactive
    EXPECT_TRUE(panelKey.empty());
    EXPECT_EQ(activations, 0);

    press({300, 300});  // the settings window
    press({300, 300});
    EXPECT_EQ(panelKey, std::vector<bool>{false});
    EXPECT_EQ(windows.keyWindow(), settings);
    EXPECT_EQ(activations, 1);
    key(53);
    EXPECT_EQ(typed[settings], std::vector<std::int64_t>{53});

    press({1400, 900});  // the desktop: another application has the keyboard
    EXPECT_EQ(windows.keyWindow(), 0u);
    key(53);
    EXPECT_EQ(typed[settings].size(), 1u);
    EXPECT_EQ(global, std::vector<std::int64_t>{53});
    EXPECT_EQ(filteredFor.size(), 4u);
}

// An open menu tracks the input: every press, on another window of the app, on the menu bar or
// elsewhere, and every key goes to it until it closes. A modal alert keeps the app's other
// windows and items from the mouse (the press goes nowhere: no window, item or monitor hears of
// it, and no window becomes key) and takes the keys of the app's key window; a press outside the
// app still goes to another application. A sheet keeps the presses from its own window alone.
TEST_F(StatusItemTest, AMenuTracksTheInputAndAModalAlertKeepsItFromTheAppsOtherWindows) {
    auto& windows = machine.windowList();
    const auto item = items.create(platform::StatusItemLength::square, "");
    int itemActions = 0;
    items.setAction(item, bit(platform::kEventLeftMouseUp), loop,
                    [&](const InputEvent&) { ++itemActions; });
    std::map<std::uint32_t, std::vector<InputEvent>> pressed;
    std::map<std::uint32_t, std::vector<std::int64_t>> typed;
    std::vector<platform::Connection> heard;
    const auto window = [&](const char* title, int layer, Rect frame) {
        const auto number = windows.registerWindow(title, layer, {});
        windows.updateWindow(number, frame, 1, true);
        windows.setTakesMouse(number, true);
        heard.push_back(windows.observeMouse(number, loop, [&pressed, number](const auto& e) {
            if (e.type == platform::kEventLeftMouseDown) pressed[number].push_back(e);
        }));
        heard.push_back(windows.observeKeys(
            number, loop, [&typed, number](const auto& e) { typed[number].push_back(e.keyCode); }));
        return number;
    };
    const auto settings = window("Lumaren settings", 0, {{100, 200}, {600, 400}});
    windows.setActivatesOnPress(settings, true);
    const auto panel = window("Lumaren panel", 101, {{1000, 40}, {388, 480}});
    windows.makeKey(panel);
    std::vector<InputEvent> global;
    auto g = machine.input().addMonitor(platform::MonitorScope::global, kPresses, loop,
                                        [&](const InputEvent& e) { global.push_back(e); });

    const auto menu = window("Lumaren menu", 102, {{1100, 100}, {200, 60}});
    windows.setTracksInput(menu, true);
    for (const platform::Point at :
         {platform::Point{1150, 120}, platform::Point{1300, 400}, platform::Point{300, 300},
          twinMiddle(item, 1), platform::Point{20, 900}})
        press(at);
    key(53);
    EXPECT_EQ(pressed[menu].size(), 5u);
    EXPECT_EQ(typed[menu], std::vector<std::int64_t>{53});
    EXPECT_TRUE(pressed[panel].empty() && pressed[settings].empty() && global.empty());
    EXPECT_EQ(itemActions, 0);
    EXPECT_EQ(windows.keyWindow(), panel);
    windows.updateWindow(menu, {{1100, 100}, {200, 60}}, 1, false);  // closed
    press({1300, 400});
    EXPECT_EQ(pressed[panel].size(), 1u);

    const auto alert = window("Lumaren alert", 103, {{1700, 400}, {360, 130}});
    windows.setModal(alert, true);
    for (const platform::Point at :
         {platform::Point{1300, 400}, platform::Point{300, 300}, twinMiddle(item, 1)})
        press(at);
    EXPECT_EQ(pressed[panel].size(), 1u);
    EXPECT_TRUE(pressed[settings].empty());
    EXPECT_EQ(itemActions, 0);
    EXPECT_TRUE(global.empty());
    EXPECT_EQ(windows.keyWindow(), panel) << "a blocked press makes no window key";
    EXPECT_EQ(machine.events().ofKind("mouse.blocked").size(), 6u);  // presses and releases
    key(53);
    EXPECT_EQ(typed[alert], std::vector<std::int64_t>{53});
    EXPECT_EQ(typed[panel], std::vector<std::int64_t>{});
    press({1800, 450});
    EXPECT_EQ(pressed[alert].size(), 1u);
    press({20, 900});  // another application's
    EXPECT_EQ(global.size(), 1u);

    windows.unregisterWindow(alert);  // answered
    press({300, 300});
    EXPECT_EQ(pressed[settings].size(), 1u);

    // A question asked in the settings window is a sheet of it, and so is one asked in that
    // sheet: the window and the sheet under the newest take no press and become no key window,
    // while the panel, the items and the newest sheet take theirs.
    const auto sheet = window("Lumaren sheet", 1, {{200, 250}, {300, 120}});
    windows.setSheetOf(sheet, settings);
    const auto question = window("Lumaren sheet", 1, {{250, 280}, {200, 60}});
    windows.setSheetOf(question, sheet);
    windows.makeKey(panel);
    const auto blockedBefore = machine.events().ofKind("mouse.blocked").size();
    for (const platform::Point at : {platform::Point{120, 500}, platform::Point{210, 350}})
        press(at);
    EXPECT_EQ(pressed[settings].size(), 1u);
    EXPECT_TRUE(pressed[sheet].empty());
    EXPECT_EQ(windows.keyWindow(), panel);
    const auto blocked = machine.events().ofKind("mouse.blocked");
    ASSERT_EQ(blocked.size(), blockedBefore + 4);  // presses and releases
    EXPECT_EQ(blocked[blockedBefore]["window"], settings);
    EXPECT_EQ(blocked[blockedBefore + 2]["window"], sheet);
    press({1300, 400});
    EXPECT_EQ(pressed[panel].size(), 2u);
    press(twinMiddle(item, 1));
    EXPECT_EQ(itemActions, 1);
    press({300, 300});
    EXPECT_EQ(pressed[question].size(), 1u);
    windows.unregisterWindow(question);  // answered: its sheet takes presses again
    press({210, 350});
    EXPECT_EQ(pressed[sheet].size(), 1u);
    EXPECT_EQ(pressed[settings].size(), 1u);
    windows.unregisterWindow(sheet);
    press({120, 500});
    EXPECT_EQ(pressed[settings].size(), 2u);
}

// A wheel turn goes where a press at its point would: to the app's window under it, to an open
// menu wherever it is turned, nowhere in the app's other windows while an alert is open. It
// makes no window key and brings no app to the front.
TEST_F(StatusItemTest, TheWheelGoesWhereAPressWouldAndAnAlertOrAMenuKeepsItTheirs) {
    auto& windows = machine.windowList();
    std::map<std::uint32_t, std::vector<InputEvent>> turned;
    std::vector<platform::Connection> heard;
    const auto window = [&](const char* title, int layer, Rect frame) {
        const auto number = windows.registerWindow(title, layer, {});
        windows.updateWindow(number, frame, 1, true);
        windows.setTakesMouse(number, true);
        heard.push_back(windows.observeMouse(number, loop, [&turned, number](const auto& e) {
            if (e.type == platform::kEventScrollWheel) turned[number].push_back(e);
        }));
        return number;
    };
    const auto wheel = [&](platform::Point at, double dx, double dy) {
        machine.mouseWheel(at, dx, dy);
        simtest::finishRouting(machine, loop);
    };
    const auto settings = window("Lumaren settings", 0, {{100, 200}, {600, 400}});
    windows.setActivatesOnPress(settings, true);
    const auto panel = window("Lumaren panel", 101, {{1000, 40}, {388, 480}});
    windows.makeKey(panel);

    wheel({300, 300}, 0, -3);
    wheel({1100, 100}, 2, 0);
    ASSERT_EQ(turned[settings].size(), 1u);
    EXPECT_EQ(turned[settings][0].location, (platform::Point{300, 300}));
    EXPECT_EQ(turned[settings][0].delta, (platform::Point{0, -3}));
    EXPECT_EQ(turned[settings][0].window, settings);
    ASSERT_EQ(turned[panel].size(), 1u);
    EXPECT_EQ(turned[panel][0].delta, (platform::Point{2, 0}));
    EXPECT_EQ(windows.keyWindow(), panel) << "a wheel turn makes no window key";

    const auto menu = window("Lumaren menu", 102, {{1100, 100}, {200, 60}});
    windows.setTracksInput(menu, true);
    wheel({300, 300}, 0, 1);
    EXPECT_EQ(turned[menu].size(), 1u);
    EXPECT_EQ(turned[settings].size(), 1u);
    windows.updateWindow(menu, {{1100, 100}, {200, 60}}, 1, false);  // closed

    const auto alert = window("Lumaren alert", 103, {{1700, 400}, {360, 130}});
    windows.setModal(alert, true);
    wheel({300, 300}, 0, 1);
    wheel({1100, 100}, 0, 1);
    EXPECT_EQ(turned[settings].size(), 1u);
    EXPECT_EQ(turned[panel].size(), 1u);
    EXPECT_EQ(machine.events().ofKind("mouse.blocked").size(), 2u);
    wheel({1800, 450}, 0, 1);
    EXPECT_EQ(turned[alert].size(), 1u);
    EXPECT_EQ(machine.events().ofKind("mouse.wheel").size(), 6u);
}

TEST_F(StatusItemTest, MovesWhileAButtonIsHeldGoToTheWindowThatTookThePress) {
    auto& windows = machine.windowList();
    const auto panel = windows.registerWindow("Lumaren panel", 101, {});
    windows.updateWindow(panel, {{1000, 40}, {388, 480}}, 1, true);
    windows.setTakesMouse(panel, true);
    std::vector<InputEvent> inWindow;
    auto mouse =
        windows.observeMouse(panel, loop, [&](const InputEvent& e) { inWindow.push_back(e); });

    machine.mouseButton({1100, 100}, true, false, 0);
    machine.movePointer({1200, 150});
    machine.movePointer({20, 600});  // out of the window, still the same drag
    machine.mouseButton({20, 600}, false, false, 0);
    simtest::finishRouting(machine, loop);
    ASSERT_EQ(inWindow.size(), 4u);
    EXPECT_EQ(inWindow[0].type, platform::kEventLeftMouseDown);
    EXPECT_EQ(inWindow[1].type, platform::kEventMouseMoved);
    EXPECT_EQ(inWindow[1].location, (platform::Point{1200, 150}));
    EXPECT_EQ(inWindow[1].window, panel);
    EXPECT_EQ(inWindow[2].type, platform::kEventMouseMoved);
    EXPECT_EQ(inWindow[2].location, (platform::Point{20, 600}));
    EXPECT_EQ(inWindow[3].type, platform::kEventLeftMouseUp);
    // Released: the pointer off the window is in none of the app's.
    machine.movePointer({20, 610});
    simtest::finishRouting(machine, loop);
    ASSERT_EQ(inWindow.size(), 5u);
    EXPECT_EQ(inWindow[4].type, platform::kEventMouseExited);

    // A drag that began elsewhere (another application's) is that application's: the app's
    // window under it hears nothing of it.
    machine.mouseButton({20, 600}, true, false, 0);
    machine.movePointer({1100, 100});
    machine.mouseButton({1100, 100}, false, false, 0);
    simtest::finishRouting(machine, loop);
    EXPECT_EQ(inWindow.size(), 5u);
}

// With no button held the pointer is in the app's window under it (within the window's mouse
// area, the menu bar above every window), which gets its moves and hears it leave when it goes
// to another window or off the app's: as for a press, an open menu takes every move and an
// alert keeps the pointer from the app's other windows. A press or a wheel turn puts the
// pointer where it lands.
TEST_F(StatusItemTest, ThePointerIsInTheWindowUnderItWhichHearsItLeave) {
    const auto item = items.create(platform::StatusItemLength::square, "lumaren.main");
    auto& windows = machine.windowList();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;  // window, event type
    std::vector<platform::Connection> observers;
    const auto window = [&](const char* title, int layer, Rect frame) {
        const auto number = windows.registerWindow(title, layer, {});
        windows.updateWindow(number, frame, 1, true);
        windows.setTakesMouse(number, true);
        observers.push_back(windows.observeMouse(number, loop, [&heard, number](const auto& e) {
            EXPECT_EQ(e.window, number);
            heard.emplace_back(number, e.type);
        }));
        return number;
    };
    const auto settings = window("Lumaren settings", 0, {{100, 200}, {600, 400}});
    const auto panel = window("Lumaren panel", 101, {{1000, 40}, {388, 480}});
    const auto banner = window("Lumaren banner", 2005, {{2956, 4}, {352, 124}});
    windows.setMouseArea(banner, Rect{{27, 27}, {298, 70}});
    constexpr auto moved = platform::kEventMouseMoved;
    constexpr auto exited = platform::kEventMouseExited;
    using Heard = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const auto move = [&](platform::Point to, Heard expected, const char* what) {
        heard.clear();
        machine.movePointer(to);
        simtest::finishRouting(machine, loop);
        EXPECT_EQ(heard, expected) << what;
    };
    move({300, 300}, {{settings, moved}}, "onto the settings window");
    move({350, 300}, {{settings, moved}}, "within it");
    move({1100, 100}, {{settings, exited}, {panel, moved}}, "onto the panel");
    move({2960, 10}, {{panel, exited}}, "beside the banner's mouse area");
    move({3100, 60}, {{banner, moved}}, "into it");
    move(twinMiddle(item, 2), {{banner, exited}}, "onto the menu bar");
    move({20, 900}, {}, "onto the desktop");

    const auto alert = window("Lumaren alert", 103, {{1700, 400}, {360, 130}});
    windows.setModal(alert, true);
    move({300, 300}, {}, "onto a window the alert blocks");
    move({1800, 450}, {{alert, moved}}, "onto the alert");
    move({1100, 100}, {{alert, exited}}, "off it, onto a blocked window");
    EXPECT_TRUE(machine.events().ofKind("mouse.blocked").empty()) << "a move is no press";
    windows.unregisterWindow(alert);  // answered

    const auto menu = window("Lumaren menu", 102, {{1100, 100}, {200, 60}});
    windows.setTracksInput(menu, true);
    move({300, 300}, {{menu, moved}}, "anywhere while a menu is open");
    windows.updateWindow(menu, {{1100, 100}, {200, 60}}, 1, false);  // closed
    move({310, 300}, {{menu, exited}, {settings, moved}}, "with the menu closed");

    heard.clear();
    press({1100, 100});
    EXPECT_EQ(heard, (Heard{{settings, exited},
                            {panel, platform::kEventLeftMouseDown},
                            {panel, platform::kEventLeftMouseUp}}))
        << "a press on another window";
    heard.clear();
    machine.mouseWheel({300, 300}, 0, 1);
    simtest::finishRouting(machine, loop);
    EXPECT_EQ(heard, (Heard{{panel, exited}, {settings, platform::kEventScrollWheel}}))
        << "a wheel turn on another window";
}

TEST_F(StatusItemTest, SpacesStrandThePanelUntilItIsMovedAndCanBeAbsent) {
    auto& windows = machine.windowList();
    auto& spaces = machine.spaces();
    const auto panel = windows.registerWindow("Lumaren panel", 101, {});
    const auto uuidOf = [&](platform::DisplayID d) {
        return machine.windowServer().uuid(d)->toString();
    };
    ASSERT_TRUE(spaces.available());
    const auto connection = spaces.mainConnection();
    EXPECT_FALSE(spaces.managedDisplayForWindow(connection, 9999));

    ASSERT_TRUE(machine.setFault("spaces.strand@panel"));
    windows.updateWindow(panel, {{2000, 40}, {388, 480}}, 1, true);  // shown on the 4K
    const auto stranded = spaces.managedDisplayForWindow(connection, panel);
    ASSERT_TRUE(stranded);
    EXPECT_NE(*stranded, uuidOf(2));
    const auto space = spaces.currentSpace(connection, uuidOf(2));
    EXPECT_NE(space, 0u);
    EXPECT_EQ(spaces.currentSpace(connection, "not-a-display"), 0u);
    spaces.moveWindowsToSpace(connection, {panel}, space);
    spaces.moveWindow(connection, panel, {2000, 40});
    EXPECT_EQ(spaces.managedDisplayForWindow(connection, panel), uuidOf(2));
    EXPECT_EQ(machine.events().ofKind("spaces.move").size(), 1u);

    // Shown again while the switch holds: stranded again. Hidden windows are not.
    windows.updateWindow(panel, {{2000, 40}, {388, 480}}, 0, true);
    windows.updateWindow(panel, {{2000, 40}, {388, 480}}, 1, true);
    EXPECT_NE(spaces.managedDisplayForWindow(connection, panel), uuidOf(2));

    ASSERT_TRUE(machine.setFault("spaces=absent"));
    EXPECT_FALSE(spaces.available());
    EXPECT_EQ(spaces.mainConnection(), 0);
    EXPECT_FALSE(spaces.managedDisplayForWindow(connection, panel));
    EXPECT_EQ(spaces.currentSpace(connection, uuidOf(2)), 0u);
}

TEST_F(StatusItemTest, ScreensReportTheirModesRefreshAsTheirFrameRate) {
    std::map<platform::DisplayID, double> rates;
    for (const auto& s : machine.screens().screens())
        rates[s.displayNumber] = s.maximumFramesPerSecond;
    EXPECT_EQ(rates, (std::map<platform::DisplayID, double>{{1, 120}, {2, 60}, {3, 60}}));
}

TEST_F(StatusItemTest, TheToolClicksItemsPressesButtonsCapturesByNameAndShowsTheItems) {
    const auto item = items.create(platform::StatusItemLength::square, "");
    const auto cup = items.create(platform::StatusItemLength::square, "lumaren.keepAwake");
    items.setAccessibilityText(item, "Lumaren");
    std::vector<std::pair<platform::StatusItemID, std::uint32_t>> acted;
    for (auto id : {item, cup})
        items.setAction(id, bit(platform::kEventLeftMouseUp) | bit(platform::kEventRightMouseUp),
                        loop,
                        [&acted, id](const InputEvent& e) { acted.emplace_back(id, e.type); });

    struct Case {
        std::vector<std::string> words;
        int status;
    };
    for (const auto& c :
         {Case{{"click-item", "2"}, 0},
          Case{{"click-item", "1", "--item", "keepAwake", "--right"}, 0},
          Case{{"click-item", "ext1080", "--command"}, 0}, Case{{"click-item", "9"}, 1},
          Case{{"click-item", "1", "--item", "nosuch"}, 1},
          Case{{"click-item", "1", "--middle"}, 2},
          Case{{"mouse", "down", "10", "20", "--control"}, 0}, Case{{"mouse", "up", "10", "20"}, 0},
          Case{{"mouse", "down", "x", "20"}, 2},
          Case{{"mouse", "move", "10", "20", "--right"}, 2}}) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        std::thread tool([&] { EXPECT_EQ(machine.run(c.words).status, c.status); });
        // The route waits on nothing here: no filter is installed.
        tool.join();
        loop.runUntilIdle();
    }
    EXPECT_EQ(acted,
              (std::vector<std::pair<platform::StatusItemID, std::uint32_t>>{
                  {item, platform::kEventLeftMouseUp}, {cup, platform::kEventRightMouseUp}}));

    const auto shown = nlohmann::json::parse(machine.run({"show"}).output);
    const auto& listed = shown["live"]["statusItems"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["accessibility"], "Lumaren");
    EXPECT_EQ(listed[1]["name"], "lumaren.keepAwake");
    EXPECT_EQ(listed[0]["twins"].size(), 3u);

    auto& windows = machine.windowList();
    const auto panel = windows.registerWindow("Lumaren panel", 101, [] {
        return platform::WindowImage{1, 1, {0x89, 'P', 'N', 'G'}};
    });
    const auto file = lumaren::testing::sandbox() / "p.png";
    EXPECT_EQ(machine.run({"capture", "panel", file.string()}).status, 0);
    EXPECT_EQ(std::filesystem::file_size(file), 4u);
    EXPECT_EQ(machine.run({"capture", "dialog", (file.string() + "2")}).status, 1);
    EXPECT_EQ(windows.onScreenWindows().size(), 0u);

    // Named elements come out in global space, and only for a window on screen.
    windows.setElementsSource(panel, [] {
        return std::vector<platform::WindowElement>{{"Tools", {{40, 508}, {280, 32}}},
                                                    {"Virtual Displays", {{60, 540}, {260, 30}}}};
    });
    EXPECT_EQ(machine.run({"elements", "panel"}).status, 1);
    windows.updateWindow(panel, {{1000, 25}, {360, 700}}, 1, true);
    const auto listed2 = machine.run({"elements", "panel"});
    EXPECT_EQ(listed2.status, 0);
    EXPECT_EQ(listed2.output, "1040 533 280 32 Tools\n1060 565 260 30 Virtual Displays\n");
    EXPECT_EQ(machine.run({"elements", "nosuch"}).status, 1);
    EXPECT_EQ(machine.run({"elements"}).status, 2);
}
