// The panel on the simulated machine, on virtual time: showing and closing with their fades and
// notifications, the pressed twin on another display, the ways the panel is dismissed and kept,
// repositioning after screen changes, and the Space repair.
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "LumarenApp/PanelTestSupport.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {
namespace {

using namespace paneltest;

bool logged(const std::string& text, std::size_t lines = 20) {
    for (const auto& line : platform::Log::readBack(lines))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

struct PanelScenario : PanelFixture {
    void SetUp() override {
        make();
        content->blocks = {fixtureBlock("a", 40), fixtureBlock("b", 60)};
        controller->warmPanelNextTurn();
        settle();
        ASSERT_TRUE(controller->isWarmed());
    }
    // A point of the desktop well away from the panel and the item, in global space.
    static constexpr platform::Point kDesktop{200, 600};
};

TEST_F(PanelScenario, WarmingParksTheTransparentPanelOffScreen) {
    EXPECT_FALSE(controller->isPanelShown());
    EXPECT_EQ(panel().alpha(), 0);
    EXPECT_TRUE(panel().ignoresMouseEvents());
    EXPECT_TRUE(panel().isOrderedIn());
    EXPECT_LT(panel().frame().maxY(), -3000);
    EXPECT_FALSE(panel().screen());
    EXPECT_TRUE(controller->canvas().spring().link()->isPaused());
    EXPECT_EQ(content->rebuilds, 1);
}

TEST_F(PanelScenario, TheFirstShowFadesInLaterOnesAreImmediateAndClosesFadeOut) {
    clickItem();
    ASSERT_TRUE(controller->isPanelShown());
    EXPECT_EQ(posted, std::vector<std::string>{"open"});
    advance(0.06);
    EXPECT_GT(panel().alpha(), 0);
    EXPECT_LT(panel().alpha(), 1);
    advance(0.06);
    EXPECT_EQ(panel().alpha(), 1);
    EXPECT_FALSE(panel().ignoresMouseEvents());
    EXPECT_TRUE(panel().isKeyWindow());
    EXPECT_EQ(machine->windowList().keyWindow(), panel().windowNumber());
    EXPECT_EQ(controller->canvas().linkScreen(), 1u);
    EXPECT_EQ(controller->canvas().spring().link()->framesPerSecond(), 120);
    EXPECT_TRUE(controller->isPolling());
    EXPECT_TRUE(controller->hasClickMonitor());
    EXPECT_TRUE(item->tapRunning);
    EXPECT_TRUE(hud->suppressed) << "no banners over the open panel";
    EXPECT_TRUE(guard.openedAt.has_value());

    clickItem();
    EXPECT_FALSE(controller->isPanelShown());
    EXPECT_TRUE(panel().ignoresMouseEvents());
    advance(0.09);
    EXPECT_GT(panel().alpha(), 0);
    EXPECT_LT(panel().alpha(), 1);
    EXPECT_EQ(posted.size(), 1u);
    advance(0.09);
    EXPECT_EQ(panel().alpha(), 0);
    EXPECT_EQ(posted, (std::vector<std::string>{"open", "close"}));
    EXPECT_FALSE(controller->isPolling());
    EXPECT_FALSE(controller->hasClickMonitor());
    EXPECT_FALSE(item->tapRunning);
    EXPECT_FALSE(hud->suppressed);
    EXPECT_TRUE(controller->canvas().spring().link()->isPaused());

    clickItem();
    EXPECT_EQ(panel().alpha(), 1) << "later shows are at once";
}

// Rows ignore clicks for a moment after the panel shows; until they take them the panel is not at
// rest, so a tool that waits for rest and then clicks is never ignored.
TEST_F(PanelScenario, ThePanelComesToRestOnlyOnceItsRowsTakeClicks) {
    clickItem();
    advance(0.2);
    EXPECT_FALSE(guard.allowsTap(loop.uptime()));
    EXPECT_FALSE(platform::Motion::idle());
    advance(0.1);
    EXPECT_TRUE(guard.allowsTap(loop.uptime()));
    EXPECT_TRUE(platform::Motion::idle());
}

TEST_F(PanelScenario, AShowWithinTheCloseFadeSuppressesItsNotification) {
    clickItem();
    advance(0.2);
    clickItem();
    advance(0.1);
    clickItem();
    advance(1);
    EXPECT_TRUE(controller->isPanelShown());
    EXPECT_EQ(panel().alpha(), 1);
    EXPECT_EQ(posted, (std::vector<std::string>{"open", "open"}));
}

TEST_F(PanelScenario, ThePollRunsEverySecondOnlyWhileShown) {
    clickItem();
    EXPECT_EQ(content->refreshes, 1);
    advance(3.5);
    EXPECT_EQ(content->polls, 3);
    clickItem();
    advance(3);
    EXPECT_EQ(content->polls, 3);
}

TEST_F(PanelScenario, APressOnAnotherDisplaysTwinMovesThePanelAtOnce) {
    clickItem("1");
    advance(0.2);
    const auto oneX = controller->canvas().anchorX();
    EXPECT_EQ(oneX, 1058);
    posted.clear();

    clickItem("2");
    EXPECT_TRUE(controller->isPanelShown());
    EXPECT_EQ(panel().alpha(), 1) << "no fade on the way";
    EXPECT_EQ(displays->activePanelDisplayID.get(), 2u);
    ASSERT_TRUE(panel().screen());
    EXPECT_EQ(panel().screen()->displayNumber, 2u);
    // The twin is 300 points from the 4K's right edge at 1512 + 1920.
    EXPECT_EQ(controller->canvas().anchorX(), 1512 + 1920 - 300 - 154);
    // The move's close completes at once; opening for another display then resets the views
    // as a close does, before the open.
    EXPECT_EQ(posted, (std::vector<std::string>{"close", "close", "open"}));
    EXPECT_EQ(content->collapses, 1);
    EXPECT_FALSE(controller->pressedScreen());
    EXPECT_EQ(controller->canvas().linkScreen(), 2u);
    EXPECT_EQ(controller->canvas().spring().link()->framesPerSecond(), 60);

    // Its own twin again: closes, with fade.
    clickItem("2");
    EXPECT_FALSE(controller->isPanelShown());
}

TEST_F(PanelScenario, APressElsewhereClosesTheShownPanel) {
    clickItem();
    advance(0.2);
    pressAt(kDesktop);
    EXPECT_FALSE(controller->isPanelShown());
    advance(0.2);
    EXPECT_EQ(panel().alpha(), 0);
}

TEST_F(PanelScenario, APressInThePanelWindowOutsideTheShellClosesItAndOneInsideDoesNot) {
    clickItem();
    advance(0.2);
    const auto shell = controller->canvas().shellScreenRect();
    const double h0 = machine->screens().screens().front().frame.size.height;
    // Inside the shell: the panel's own window takes it.
    pressAt({shell.minX() + 100, h0 - (shell.maxY() - 20)});
    EXPECT_TRUE(controller->isPanelShown());
    // In the window's margin beside the shell.
    pressAt({shell.minX() - 20, h0 - (shell.maxY() - 20)});
    EXPECT_FALSE(controller->isPanelShown());
}

TEST_F(PanelScenario, ADragInThePanelStaysWithTheViewThatTookThePress) {
    clickItem();
    advance(0.3);
    // Records the mouse events a view gets.
    struct Recorder : QObject {
        std::vector<std::pair<QEvent::Type, Qt::MouseButtons>> seen;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove ||
                e->type() == QEvent::MouseButtonRelease)
                seen.emplace_back(e->type(), static_cast<QMouseEvent*>(e)->buttons());
            return true;
        }
    } a, b;
    content->blocks[0].view->installEventFilter(&a);
    content->blocks[1].view->installEventFilter(&b);
    const double h0 = machine->screens().screens().front().frame.size.height;
    const QPoint inA = content->blocks[0].view->mapTo(&panel(), QPoint(100, 20));
    const QPoint inB = content->blocks[1].view->mapTo(&panel(), QPoint(100, 30));
    const auto global = [&](QPoint local) {
        return platform::Point{panel().frame().minX() + local.x(),
                               h0 - panel().frame().maxY() + local.y()};
    };
    machine->movePointer(global(inA));  // no button held: the panel hears nothing
    machine->mouseButton(global(inA), true, false, 0, false);
    machine->movePointer(global(inB));
    machine->movePointer({global(inB).x, global(inB).y + 400});  // out of the panel
    machine->mouseButton(global(inB), false, false, 0, false);
    machine->movePointer(global(inB));  // released: no longer a drag
    // The machine routes input on its own thread and asks the loop on the way: run the loop
    // until a last event has gone its whole way.
    std::atomic<bool> routed{false};
    std::thread last([&] {
        machine->inject({}, true);
        routed = true;
        loop.wake();
    });
    const bool wentItsWay = loop.runUntil([&] {
        settle();
        return routed.load();
    });
    last.join();
    ASSERT_TRUE(wentItsWay);
    settle();
    const std::vector<std::pair<QEvent::Type, Qt::MouseButtons>> drag{
        {QEvent::MouseButtonPress, Qt::LeftButton},
        {QEvent::MouseMove, Qt::LeftButton},
        {QEvent::MouseMove, Qt::LeftButton},
        {QEvent::MouseButtonRelease, Qt::NoButton}};
    EXPECT_EQ(a.seen, drag);
    EXPECT_TRUE(b.seen.empty());
    EXPECT_TRUE(controller->isPanelShown());
}

TEST_F(PanelScenario, MenuTrackingAndSuppressionKeepThePanelOpen) {
    controller->observeMenuTrackingBegin();
    controller->observeMenuTrackingEnd();
    clickItem();
    advance(0.2);
    notifications.post(PanelController::kMenuDidBeginTracking);
    EXPECT_TRUE(guard.isMenuTracking);
    pressAt(kDesktop);
    EXPECT_TRUE(controller->isPanelShown());

    notifications.post(PanelController::kMenuDidEndTracking);
    advance(0.14);
    EXPECT_TRUE(guard.isMenuTracking) << "a short tail after the menu ends";
    pressAt(kDesktop);
    EXPECT_TRUE(controller->isPanelShown());
    advance(0.02);
    EXPECT_FALSE(guard.isMenuTracking);

    const int generation = guard.begin();
    pressAt(kDesktop);
    EXPECT_TRUE(controller->isPanelShown());
    guard.clear(generation);
    pressAt(kDesktop);
    EXPECT_FALSE(controller->isPanelShown());
}

TEST_F(PanelScenario, APressOutsideTheShellEndsAMenuOfThePanelAndKeepsThePanel) {
    controller->observeMenuTrackingBegin();
    controller->observeMenuTrackingEnd();
    clickItem();
    advance(0.2);
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    menu.popup(QPoint(100, 100));
    settle();
    ASSERT_TRUE(guard.isMenuTracking);
    ASSERT_EQ(controller->trackingMenu(), &menu);
    pressAt(kDesktop);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_TRUE(controller->isPanelShown());
    advance(0.2);
    EXPECT_FALSE(guard.isMenuTracking);
    EXPECT_EQ(controller->trackingMenu(), nullptr);
}

// A menu opened from the panel never outlives it: the panel going while the menu is up (closed
// by the app, not by a press or a key the menu would take) takes the menu with it, so nothing of
// the panel is left on screen to act.
TEST_F(PanelScenario, AMenuOfThePanelClosesWithThePanel) {
    clickItem();
    advance(0.2);
    QPointer<QMenu> menu = new QMenu(&panel());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Item"));
    menu->popup(QPoint(1100, 100));
    settle();
    const auto listed = [this] {
        const auto shown = machine->windowList().onScreenWindows();
        return std::count_if(shown.begin(), shown.end(),
                             [](const auto& w) { return w.layer == MenuPanel::kLevel + 1; });
    };
    ASSERT_EQ(listed(), 1);
    controller->closePanel(true);
    advance(0.3);
    EXPECT_EQ(panel().alpha(), 0);
    EXPECT_TRUE(!menu || !menu->isVisible());
    EXPECT_EQ(listed(), 0);
}

TEST_F(PanelScenario, LosingTheKeyboardClosesUnlessARuleKeepsIt) {
    const double now = loop.now();
    const struct {
        const char* name;
        bool suppress, tracking;
        double grace;
        bool stays;
    } cases[] = {
        {"nothing keeps it", false, false, -1, false},
        {"suppressed", true, false, -1, true},
        {"menu tracking", false, true, -1, true},
        {"within the grace time", false, false, 5, true},
        {"grace time over", false, false, -0.5, false},
    };
    for (const auto& c : cases) {
        guard.suppressAutoDismiss = c.suppress;
        guard.isMenuTracking = c.tracking;
        guard.resignKeyGraceUntil = now + c.grace;
        controller->showPanel();
        settle();
        machine->movePointer(kDesktop, false);
        panel().resignKey();
        EXPECT_EQ(controller->isPanelShown(), c.stays) << c.name;
        controller->closePanel(false);
        settle();
    }
}

TEST_F(PanelScenario, EscapeClosesThePanel) {
    clickItem();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel(), &esc);
    EXPECT_FALSE(controller->isPanelShown());
}

// The system's keyboard reaches the panel as its key window, though the app is not active: a
// letter does nothing, escape closes it with its fade.
TEST_F(PanelScenario, EscapeOnTheSystemsKeyboardClosesThePanelWithItsFade) {
    clickItem();
    advance(0.2);
    for (const char* code : {"0", "53"}) {
        ASSERT_EQ(machine->run({"key", code}).status, 0);  // lumaren-sim key
        settle();
        EXPECT_EQ(controller->isPanelShown(), code != std::string("53")) << code;
    }
    advance(0.09);
    EXPECT_GT(panel().alpha(), 0);
    EXPECT_LT(panel().alpha(), 1);
    advance(0.1);
    EXPECT_EQ(panel().alpha(), 0);
}

// A press on another window of the app (the settings window) makes it key: the panel resigns
// and closes with its fade, as it does when the keyboard goes anywhere else.
TEST_F(PanelScenario, APressOnAnotherWindowOfTheAppMakesThePanelResignAndClose) {
    QWidget settings;
    settings.setGeometry(100, 300, 600, 400);
    settings.show();
    PublishedWindow published({.window = settings,
                               .list = machine->windowList(),
                               .loop = loop,
                               .title = "Lumaren settings",
                               .activatesOnPress = true});
    clickItem();
    advance(0.2);
    ASSERT_TRUE(panel().isKeyWindow());
    pressAt({300, 500});
    EXPECT_EQ(machine->windowList().keyWindow(), published.number());
    EXPECT_FALSE(controller->isPanelShown());
    advance(0.09);
    EXPECT_GT(panel().alpha(), 0);
    advance(0.1);
    EXPECT_EQ(panel().alpha(), 0);
}

TEST_F(PanelScenario, ABurstOfScreenChangesRepositionsOnceAfterTheLast) {
    controller->observeScreenParameters();
    int placements = 0;
    auto counted =
        displays->activePanelDisplayID.didChange.connect([&](const auto&) { ++placements; });
    // Hidden: nothing is scheduled.
    auto plugged = machine->plug("uw34");
    ASSERT_TRUE(plugged);
    advance(1);
    EXPECT_EQ(placements, 0);

    clickItem();
    placements = 0;
    ASSERT_TRUE(machine->unplug(std::to_string(*plugged)));
    advance(0.2);
    ASSERT_TRUE(machine->plug("uw34"));
    advance(0.2);
    EXPECT_EQ(placements, 0);
    advance(0.3);
    EXPECT_EQ(placements, 1);
    advance(2);
    EXPECT_EQ(placements, 1);
    EXPECT_EQ(controller->canvas().anchorX(), 1058) << "back under the display it opened for";
}

TEST_F(PanelScenario, AStrandedPanelMovesIntoItsScreensSpaceAfterAShow) {
    ASSERT_TRUE(machine->setFault("spaces.strand@panel"));
    clickItem();
    advance(0.29);
    EXPECT_TRUE(machine->events().ofKind("spaces.move").empty());
    advance(0.02);
    EXPECT_EQ(machine->events().ofKind("spaces.move").size(), 1u);
    EXPECT_TRUE(logged("panel moved into its screen's Space from display "));
    // Once in place, a later show moves nothing.
    clickItem();
    clickItem();
    advance(0.5);
    EXPECT_EQ(machine->events().ofKind("spaces.move").size(), 1u);
}

// The panel's own moves are work in flight: a tool that waits for rest finds the panel where they
// leave it. A closed panel has none left to make.
TEST_F(PanelScenario, ThePanelsOwnMovesKeepTheAppFromRestUntilTheyHaveRun) {
    controller->observeScreenParameters();
    int placements = 0;
    auto counted =
        displays->activePanelDisplayID.didChange.connect([&](const auto&) { ++placements; });
    clickItem();
    advance(0.5);
    ASSERT_TRUE(platform::Motion::idle());

    placements = 0;
    const auto plugged = machine->plug("uw34");
    ASSERT_TRUE(plugged);
    // The screens' notification comes 0.05 s after the change, the move 0.4 s after that.
    advance(0.44);
    EXPECT_EQ(placements, 0);
    EXPECT_FALSE(platform::Motion::idle()) << "the move after the screen change is due";
    advance(0.02);
    EXPECT_EQ(placements, 1);
    EXPECT_TRUE(platform::Motion::idle());

    ASSERT_TRUE(machine->unplug(std::to_string(*plugged)));
    advance(0.1);
    clickItem();
    advance(0.2);
    EXPECT_TRUE(platform::Motion::idle()) << "closed before its move";
    advance(1);
    EXPECT_EQ(placements, 1);

    ASSERT_TRUE(machine->setFault("spaces.strand@panel"));
    clickItem();
    advance(0.29);
    EXPECT_FALSE(platform::Motion::idle()) << "the Space repair is due";
    advance(0.02);
    EXPECT_EQ(machine->events().ofKind("spaces.move").size(), 1u);
    EXPECT_TRUE(platform::Motion::idle());

    clickItem();
    advance(0.2);
    clickItem();
    clickItem();
    advance(0.2);
    EXPECT_TRUE(platform::Motion::idle()) << "closed before its repair";
}

TEST_F(PanelScenario, WithoutSpacesThereIsNoRepair) {
    ASSERT_TRUE(machine->setFault("spaces=absent"));
    ASSERT_TRUE(machine->setFault("spaces.strand@panel"));
    clickItem();
    advance(0.5);
    EXPECT_TRUE(machine->events().ofKind("spaces.move").empty());
}

TEST_F(PanelScenario, TheHiddenPanelsSurfaceIsRenewedAfterAWake) {
    clickItem();
    controller->renewPanelSurface();
    EXPECT_FALSE(logged("panel surface renewed", 3)) << "not while shown";
    clickItem();
    advance(0.5);
    controller->renewPanelSurface();
    EXPECT_TRUE(logged("panel surface renewed after wake, surface before: ", 3));
    EXPECT_TRUE(panel().isOrderedIn());
    EXPECT_EQ(panel().alpha(), 0);
    advance(1);
    EXPECT_TRUE(logged("panel surface after renewal: ", 3));
}

// The picture a tool captures is drawn when it asks, from the views as they are then: a change
// inside the panel shows in the very next capture, with no turn of the loop in between.
TEST_F(PanelScenario, ACaptureShowsWhatThePanelDrawsNow) {
    clickItem();
    advance(0.5);
    const auto capture = [&] {
        platform::WindowImage image;
        EXPECT_TRUE(machine->windowList().captureWindow(panel().windowNumber(), image));
        return QImage::fromData(image.png.data(), int(image.png.size()), "PNG")
            .convertToFormat(QImage::Format_ARGB32);
    };
    const QImage before = capture();
    ASSERT_FALSE(before.isNull());
    content->blocks[0].view->hide();
    const QImage after = capture();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    EXPECT_EQ(after, panel().content().convertToFormat(QImage::Format_ARGB32));
}

// A tool's capture and element list come from its own thread: the work goes to the main loop
// and the answer comes back from there; once the panel is gone a waiting tool gets nothing.
TEST_F(PanelScenario, ToolsOnOtherThreadsGetThePanelFromTheLoop) {
    clickItem();
    advance(0.5);
    const QImage onLoop = panel().content().convertToFormat(QImage::Format_ARGB32);
    std::atomic<bool> done = false;
    platform::WindowImage image;
    std::vector<platform::WindowElement> elements;
    std::thread tool([&] {
        machine->windowList().captureWindow(panel().windowNumber(), image);
        elements = machine->windowList().windowElements(panel().windowNumber());
        done = true;
        loop.wake();
    });
    const bool toolDone = loop.runUntil([&] { return done.load(); });
    tool.join();
    ASSERT_TRUE(toolDone);
    EXPECT_EQ(QImage::fromData(image.png.data(), int(image.png.size()), "PNG")
                  .convertToFormat(QImage::Format_ARGB32),
              onLoop);
    const auto named = [&](const std::string& name) {
        return std::any_of(elements.begin(), elements.end(),
                           [&](const auto& e) { return e.name == name; });
    };
    EXPECT_TRUE(named("a"));
    EXPECT_TRUE(named("b"));

    // The panel goes while a tool waits for the loop: it wakes with nothing.
    std::atomic<bool> answered = false, returned = false;
    platform::WindowImage late;
    const auto number = panel().windowNumber();
    const auto pending = loop.pendingCount();
    std::thread waiting([&] {
        answered = machine->windowList().captureWindow(number, late);
        returned = true;
        loop.wake();
    });
    // Its work is on the loop, not run (or the capture did not wait for the loop at all).
    EXPECT_TRUE(loop.awaitPosted([&] { return loop.pendingCount() > pending || returned; }));
    controller.reset();
    waiting.join();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(late.png.empty());
}

}  // namespace
}  // namespace lumaren
