/*
 * Builds the panel off screen before it is needed, places it under the status item, and opens or
 * closes it as presses, focus changes and screen changes arrive. The warm-up advances one
 * main-loop turn at a time, and a show that comes early completes the rest at once. Showing
 * positions the window, then makes it visible, then starts the poll timer and press monitor that
 * closing stops. isPanelShown_ is the state that delayed callbacks check again before acting, and
 * the guard's flags decide which focus losses and outside presses leave the panel open.
 */
#include "LumarenApp/shell/PanelController.hpp"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/osd/BrightnessHUDService.hpp"
#include "LumarenApp/osd/OSDBannerService.hpp"
#include "LumarenApp/services/PanelPlacement.hpp"
#include "LumarenApp/shell/MenuPanel.hpp"
#include "LumarenApp/shell/PanelWindowViews.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

using platform::Rect;
using platform::ScreenDescription;

namespace {

const platform::Log& panelControllerLog() {
    static const platform::Log l("app");
    return l;
}

// The parked frame: below every screen, until the first show.
constexpr double kParkedTopY = -4000;
// beginWarm anchors the canvas at the same depth, so a layout made before the first positioning
// stays out of sight too.
const Rect kParkedFrame{{0, -4000}, {PanelCanvasLayout::kWindowWidth, 480}};

// All four edges count as inside. An empty rectangle holds no point, so without a shell every
// press is outside.
bool contains(const Rect& r, platform::Point p) {
    return !r.isEmpty() && p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY();
}

}  // namespace

// Qt's menus as the app's menu-tracking notifications: a top-level menu that shows begins
// tracking, one that hides ends it (the menu is the notification's object).
class MenuTrackingBridge final : public QObject {
public:
    // The notification center is held by reference and must outlive this filter.
    MenuTrackingBridge(platform::NotificationCenter& notifications,
                       std::function<void()> modalHidden)
        : notifications_(notifications), modalHidden_(std::move(modalHidden)) {}

protected:
    // Installed on the application, this sees the events of its objects before they do. It returns
    // false on every path, so it observes and never swallows an event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide) return false;
        // An alert or a dialog that held the keyboard over the panel went.
        if (auto* window = qobject_cast<QWidget*>(watched); type == QEvent::Hide && window &&
                                                            window->isWindow() &&
                                                            window->isModal() && modalHidden_)
            modalHidden_();
        auto* menu = qobject_cast<QMenu*>(watched);
        // A menu whose parent is a menu is a submenu. Its hiding must not end the tracking while
        // the top-level menu is still up.
        if (!menu || qobject_cast<QMenu*>(menu->parentWidget())) return false;
        notifications_.post(type == QEvent::Show ? PanelController::kMenuDidBeginTracking
                                                 : PanelController::kMenuDidEndTracking,
                            static_cast<const void*>(menu));
        return false;
    }

private:
    platform::NotificationCenter& notifications_;
    std::function<void()> modalHidden_;
};

// Moves the window to the current Space of the screen it should be on, but only when the Spaces
// calls place it on another display. Returns the display it was moved from, or nothing when no
// move was made.
std::optional<std::string> WindowSpace::moveIntoScreenSpace(
    platform::Spaces& spaces, std::uint32_t window, const Rect& frame,
    const std::optional<ScreenDescription>& screen, const std::vector<ScreenDescription>& screens,
    const std::function<std::optional<std::string>(platform::DisplayID)>& uuidOf) {
    if (!spaces.available() || !screen) return std::nullopt;
    const auto uuid = uuidOf(screen->displayNumber);
    if (!uuid || uuid->empty()) return std::nullopt;
    const auto connection = spaces.mainConnection();
    const auto current = spaces.managedDisplayForWindow(connection, window);
    // An unknown display is treated like the right one: the window stays where it is.
    if (!current || *current == *uuid) return std::nullopt;
    const auto space = spaces.currentSpace(connection, *uuid);
    if (space == 0) return std::nullopt;
    spaces.moveWindowsToSpace(connection, {window}, space);
    // The window keeps its place on screen.
    const double h0 = screens.empty() ? 0 : screens.front().frame.size.height;
    // The frame has y up and this call takes the top edge with y down: on a first screen 1080
    // tall, a frame whose top is at 1056 goes to y = 24.
    spaces.moveWindow(connection, window, {frame.minX(), h0 - frame.maxY()});
    return current;
}

PanelController::PanelController(Dependencies deps) : d_(std::move(deps)) {
    // Without a QApplication no filter is installed, so Qt's menus post no tracking notifications
    // from here.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        menuBridge_ = std::make_unique<MenuTrackingBridge>(
            d_.notifications, [this, alive = std::weak_ptr<bool>(alive_)] {
                // The panel that stayed open under an alert takes the keyboard back once it
                // goes, as the system hands it back to the window that had it: a click
                // elsewhere closes the panel again.
                d_.loop.post([this, alive] {
                    // The state is read when the posted call runs, not when the dialog hid, since
                    // the panel may have closed or regained the keyboard by then.
                    if (!alive.expired() && isPanelShown_ && panel_ && !panel_->isKeyWindow())
                        panel_->makeKeyWindow();
                });
            });
        app->installEventFilter(menuBridge_.get());
    }
    // The canvas holds metrics_ by reference, so the cap that positionPanel writes there reaches
    // it without another call.
    canvas_ = std::make_unique<PanelCanvas>(PanelCanvas::Dependencies{
        .loop = d_.loop,
        .look = d_.look,
        .metrics = metrics_,
        .dark = d_.dark,
        .framesPerSecond =
            [this](platform::DisplayID display) {
                for (const auto& s : d_.screens.screens())
                    if (s.displayNumber == display) return s.maximumFramesPerSecond;
                // A display that is no longer among the screens gets 60.
                return 60.0;
            },
    });
}

PanelController::~PanelController() {
    *alive_ = false;
    // Qt drops a destroyed event filter, so widgets hiding during the rest of the teardown no
    // longer reach the bridge.
    menuBridge_.reset();
    if (clickMonitor_) clickMonitor_->remove();
    // The canvas holds the panel's views weakly; the panel goes first.
    canvas_.reset();
    panel_.reset();
}

// Creates the window and connects its callbacks, but gives it no content; beginWarm does that.
// panel_ owns the result and the returned pointer is only borrowed.
MenuPanel* PanelController::makePanel() {
    auto panel = std::make_unique<MenuPanel>(MenuPanel::Setup{
        .loop = d_.loop,
        .screens = &d_.screens,
        .windows = &d_.windows,
        .trayScreen = d_.trayScreen,
        .trayAnchor = [this, alive = std::weak_ptr<bool>(
                                 alive_)] { return alive.expired() ? std::nullopt : trayAnchor(); },
        .compositing = d_.compositing,
        .dark = d_.dark,
    });
    panel->onResignKey = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) windowDidResignKey();
    };
    panel->onRevealFocus = [this, alive = std::weak_ptr<bool>(alive_)](QWidget& control) {
        if (!alive.expired()) canvas_->reveal(control);
    };
    panel->onCancel = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) closePanel(true);
    };
    panel->onFramePainted = [this, alive = std::weak_ptr<bool>(alive_)] {
        // Only the first frame after a press is measured, as pressedAt_ is cleared below. A press
        // at uptime 10.0 and a frame at 10.0425 log 42.5 ms.
        if (alive.expired() || !pressedAt_ || !isPanelShown_) return;
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", (d_.loop.uptime() - *pressedAt_) * 1000);
        pressedAt_.reset();
        panelControllerLog().notice("panel's first frame painted after ", ms,
                                    " ms from the item's press");
    };
    panel_ = std::move(panel);
    return panel_.get();
}

namespace {

// The steady clock keeps a change of the system time out of the measured turns.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Brings the panel to a showable state within this call, whatever stage warmStep had reached.
// Later calls return early because isWarmed_ stays set.
void PanelController::warmPanel() {
    if (!panel_) makePanel();
    if (!panel_ || isWarmed_) return;
    const auto start = std::chrono::steady_clock::now();
    // Only a warm-up that has not begun is begun here; otherwise a second set of root, shadow and
    // shell views would replace the first.
    if (warmStage_ == WarmStage::none) beginWarm();
    // What is left of a warm-up in pieces, at once: the panel is wanted now. Its first frame
    // draws every view anyway, so nothing is drawn off screen first.
    if (content_)
        while (!content_->buildBlocksSlice(1e9)) {
        }
    finishWarm();
    // A warmStep still waiting in the loop sees this stage and returns without doing anything.
    warmStage_ = WarmStage::done;
    noteWarmTurn(secondsSince(start));
    logWarmed();
}

// Turns of 5, 12 and 3 ms are logged as 3 turns, 20 ms in all, the longest 12. A warm-up finished
// by warmPanel counts that call as one turn.
void PanelController::noteWarmTurn(double seconds) {
    ++warmSlices_;
    warmSeconds_ += seconds;
    longestWarmSlice_ = std::max(longestWarmSlice_, seconds);
}

void PanelController::logWarmed() {
    panelControllerLog().notice("panel built off screen in ", warmSlices_,
                                " turns of the main loop, ", std::lround(warmSeconds_ * 1000),
                                " ms in all, the longest ", std::lround(longestWarmSlice_ * 1000),
                                " ms");
}

// Builds the view tree, hands it to the window and the canvas, and starts the block build. It
// moves the stage on itself and must run once, after makePanel. The blocks are made afterwards, in
// slices driven by warmStep or warmPanel.
void PanelController::beginWarm() {
    warmStage_ = WarmStage::blocks;
    auto* root = new PanelRootView;
    root->setAccessibleName(QStringLiteral("Panel content"));
    const auto margins = PanelCanvasLayout::margins(!panel_->isComposited());
    // With compositing the width is 308 + 2 × 40 = 388; without it the margins are zero and the
    // width is 308.
    const int width = int(PanelCanvasLayout::kWidth + 2 * margins.side);
    root->resize(width, 480);
    auto* shadow = new PanelShadowView(root);
    shadow->setGeometry(0, 0, width, 480);
    // Created after the shadow under the same parent, so Qt stacks the shell above it.
    auto* shell = new PanelShellView(root);
    shell->setAccessibleName(QStringLiteral("Panel shell"));
    shell->setGeometry(int(margins.side), 80, int(PanelCanvasLayout::kWidth), 400);
    root->shell = shell;
    root->onOutsideClick = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) closePanel(true);
    };
    panel_->setFrame(kParkedFrame);
    panel_->setContentView(root);
    canvas_->install(shell, shadow, panel_.get());
    // The flag is read at each call, so the canvas follows every show and close without being
    // told.
    canvas_->isShown = [this, alive = std::weak_ptr<bool>(alive_)] {
        return !alive.expired() && isPanelShown_;
    };
    canvas_->setAnchor(kParkedTopY, 0);
    if (content_) content_->beginBlocksBuild();
}

// Runs after the blocks are built and leaves the window ordered in but invisible, so that a show
// only has to position it and raise its alpha.
void PanelController::finishWarm() {
    // Set before the off-screen painting has begun, so a show during that stage does not wait for
    // it.
    isWarmed_ = true;
    if (content_) {
        content_->wireCanvasSubscriptions();
    } else {
        // No blocks yet: the canvas still sizes an empty panel.
        canvas_->snapToTargets();
    }
    // Transparency and mouse handling are set before the window is ordered in, so it neither
    // flashes nor takes a click.
    panel_->setAlpha(0);
    panel_->setIgnoresMouseEvents(true);
    panel_->orderFrontRegardless();
    canvas_->parkSpring();
}

// Does one piece of the warm-up and posts itself for the next turn. The stages run from none
// through blocks, finishing and painting to done, and blocks and painting may each take several
// turns.
void PanelController::warmStep() {
    if (warmStage_ == WarmStage::done) return;
    // A piece holds the loop for a few milliseconds (the first font set-up in one call, for
    // longer): a request that is about to reach the loop, or is on it behind this piece, is
    // answered first. Once the warm-up has waited its longest, the pieces go on until no request
    // is coming any more.
    if (d_.requestComing && d_.requestComing()) {
        const double now = d_.loop.uptime();
        // The start is kept across polls, so the limit counts from the first wait instead of
        // restarting with each poll.
        if (!yieldingSince_) yieldingSince_ = now;
        if (now - *yieldingSince_ < kRequestWait) {
            d_.loop.postAfter(kRequestPoll, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.expired()) warmStep();
            });
            return;
        }
    } else {
        // Once no request is coming, the next one gets the full waiting time again.
        yieldingSince_.reset();
    }
    // Timing starts after the wait above, so turns spent yielding are not counted as work.
    const auto start = std::chrono::steady_clock::now();
    if (!panel_) makePanel();
    if (!panel_) return;
    switch (warmStage_) {
        case WarmStage::none:
            // beginWarm sets the stage to blocks, so the next turn goes on there.
            beginWarm();
            break;
        case WarmStage::blocks:
            // Without content there is nothing to build. Even after the last block, finishing
            // waits for the next turn, so the two costs do not add up in one.
            if (!content_ || content_->buildBlocksSlice(d_.warmSlice))
                warmStage_ = WarmStage::finishing;
            break;
        case WarmStage::finishing:
            // Subscriptions, ordered in, transparent and deaf to the mouse: a turn of its own.
            finishWarm();
            warmStage_ = WarmStage::painting;
            break;
        case WarmStage::painting:
            // Every view draws once off screen, a few a turn, until the panel first shows.
            if (isPanelShown_ || canvas_->prePaintSlice(d_.warmSlice)) warmStage_ = WarmStage::done;
            break;
        case WarmStage::done:
            break;
    }
    noteWarmTurn(secondsSince(start));
    if (warmStage_ == WarmStage::done) {
        logWarmed();
        return;
    }
    // Posting instead of looping lets other work on the main loop run between two pieces.
    d_.loop.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) warmStep();
    });
}

// Finishes the warm-up, places the window, makes it visible and starts what runs only while it is
// open. The order matters: several steps read state from the previous showing that later ones
// overwrite.
void PanelController::showPanel() {
    // togglePanel has already noted the time of a press; this covers a show that came another way.
    if (!pressedAt_) pressedAt_ = d_.loop.uptime();
    if (d_.panelOpened) d_.panelOpened();
    warmPanel();
    if (!panel_) return;
    if (content_) content_->refreshExternalState();
    positionPanel(false);
    // Cleared only after positionPanel(false), which reads it to choose the display.
    pressedScreen_.reset();
    if (item_) item_->relightWhenItemWindowMoves();
    // originUUID_ still names the display of the previous showing here. It must be compared with
    // the new active display before it is overwritten below.
    collapseIfOtherScreen();
    canvas_->unparkSpring();
    if (content_) content_->rebuildBlocksIfNeeded(false);
    const auto active = d_.displayManager.activePanelDisplayID.get();
    originUUID_ = active ? d_.displayUUID(*active) : std::nullopt;
    canvas_->refreshAppearance();
    panel_->setIgnoresMouseEvents(false);
    // Only the very first showing fades in; later ones appear at once.
    panel_->animateAlpha(1, hasShownOnce_ ? 0 : kFirstShowFade);
    hasShownOnce_ = true;
    panel_->orderFrontRegardless();
    repairPanelSpaceIfStuck();
    panel_->makeKeyWindow();
    // Until this line closePanel returns early, so a focus change while the window is coming up
    // cannot close it.
    isPanelShown_ = true;
    if (auto* osd = d_.onScreenDisplay) {
        // The banner is hidden only when suppression goes from off to on.
        const bool was = std::exchange(osd->suppressed, true);
        if (!was && d_.look.isMacOS26OrLater() && d_.banner) d_.banner->hideVisible();
    }
    if (item_) item_->refreshStatusItemLight();
    d_.notifications.post(kPanelDidOpen);
    if (d_.refreshVolume)
        for (const auto& display : visibleDisplays())
            if (!display->isBuiltin.get() && !display->volumeSupported.get())
                d_.refreshVolume(display);
    d_.guard.openedAt = d_.loop.uptime();
    // Rows ignore clicks for the guard's span after a showing; a tool that waits for the panel to
    // come to rest before it clicks must find them taking clicks (a hair past the span, as the
    // guard wants strictly more).
    tapGuardTimer_ = platform::AnimationTimer(
        d_.loop, d_.loop.postAfter(PanelOpenGuard::kTapGuard + 0.01,
                                   [this, alive = std::weak_ptr<bool>(alive_)] {
                                       if (!alive.expired()) tapGuardTimer_.cancel();
                                   }));
    // A show of an already open panel runs through here again, so the timer and the monitor are
    // created only when there is none.
    if (!pollTimer_.active())
        pollTimer_ = platform::ScopedTimer(
            d_.loop, d_.loop.repeating(kPollInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.expired() && content_) content_->pollExternalState();
            }));
    if (item_) item_->startPressTap();
    if (!clickMonitor_) {
        // One bit per event kind: the left and right buttons going down.
        const std::uint64_t mask =
            (1ull << platform::kEventLeftMouseDown) | (1ull << platform::kEventRightMouseDown);
        clickMonitor_ = d_.input.addMonitor(
            platform::MonitorScope::global, mask, d_.loop,
            [this, alive = std::weak_ptr<bool>(alive_)](const platform::InputEvent&) {
                // The press is handled in a turn of its own, outside the monitor's callback, since
                // closing the panel removes that monitor.
                d_.loop.post([this, alive] {
                    if (!alive.expired()) outsidePress();
                });
            });
    }
}

// Stops what showPanel started and makes the window invisible, with or without a fade. The window
// stays ordered in, ready for the next show. On a closed panel it does nothing.
void PanelController::closePanel(bool fade) {
    if (!panel_ || !isPanelShown_) return;
    // Cleared first, so a callback set off by the steps below that asks to close again returns at
    // once.
    isPanelShown_ = false;
    // A press whose frame was never painted must not be timed against a frame of a later showing.
    pressedAt_.reset();
    if (d_.look.isMacOS27OrLater() && item_ && item_->hasExpandedSession())
        item_->cancelExpandedSession();
    if (auto* osd = d_.onScreenDisplay) osd->suppressed = false;
    if (item_) item_->refreshStatusItemLight();
    canvas_->parkSpring();
    pollTimer_.cancel();
    tapGuardTimer_.cancel();
    // A move of the shown panel has nothing to do once it is closed.
    repositionWorkItem_.cancel();
    spaceRepair_.cancel();
    // Takes effect before the fade, so a panel that is fading out no longer answers clicks.
    panel_->setIgnoresMouseEvents(true);
    panel_->animateAlpha(0, fade ? kCloseFade : 0, [this, alive = std::weak_ptr<bool>(alive_)] {
        // A show that came in between keeps the views as they are.
        if (!alive.expired() && !isPanelShown_) d_.notifications.post(kPanelDidClose);
    });
    // The member is emptied before the monitor is removed, and the next show adds a new one.
    if (clickMonitor_) std::exchange(clickMonitor_, nullptr)->remove();
    if (item_) item_->stopPressTap();
}

// Handles a press on the item: closes an open panel, moves it when the press was on another
// display, or opens a closed one, through an expanded session where that is available.
void PanelController::togglePanel() {
    if (isPanelShown_) {
        const auto screen = panel_ ? panel_->screen() : std::nullopt;
        if (screen) {
            // The panel's own screen is excluded, so a result means that the item was pressed on a
            // different display.
            if (auto pressed = pressedItemScreen(screen->displayNumber)) {
                // The press was on the item's twin on another display: the panel moves there.
                pressedScreen_ = pressed->displayNumber;
                closePanel(false);
                openOnPressedScreen();
                return;
            }
        }
        closePanel(true);
        return;
    }
    // Taken before a session is requested, so the logged time includes the wait for the session to
    // begin.
    pressedAt_ = d_.loop.uptime();
    const auto pressed = pressedItemScreen(std::nullopt);
    pressedScreen_ = pressed ? std::optional(pressed->displayNumber) : std::nullopt;
    const auto own = item_ ? item_->itemWindowScreen() : std::nullopt;
    // A press on another display skips the session and shows the panel directly, with
    // pressedScreen_ saying where. The request comes last in the test, so it is made only when
    // every other condition holds.
    if ((!pressed || pressed->displayNumber == own) && d_.look.isMacOS27OrLater() && item_ &&
        item_->hasExpandedInterfaceDelegate() && item_->requestExpandedSession())
        return;  // the session's begin shows the panel
    showPanel();
}

bool PanelController::pointerOverItem() {
    // With a tray icon, the icon's rectangle and the cursor are both in Qt's global coordinates
    // and are compared directly; otherwise the item answers.
    if (const auto anchor = trayAnchor()) return anchor->icon.contains(QCursor::pos());
    return item_ && item_->isPointerOverStatusItem();
}

// Under a tray icon this uses the cursor and the shell as Qt places them; otherwise the item's
// press point goes through shellHolds, which converts the coordinates.
bool PanelController::pressInShell() {
    if (trayAnchor()) {
        const QWidget* shell = canvas_->shellView();
        return shell &&
               QRect(shell->mapToGlobal(QPoint(0, 0)), shell->size()).contains(QCursor::pos());
    }
    return item_ && shellHolds(item_->pressPoint());
}

// Losing the keyboard closes the panel unless one of the tests below explains the loss.
void PanelController::windowDidResignKey() {
    if (!panel_) return;
    if (d_.guard.suppressAutoDismiss || d_.guard.isMenuTracking) return;
    // With the grace set to end at 100.5, a loss at 100.2 is ignored and one at 100.5 closes the
    // panel.
    if (d_.loop.now() < d_.guard.resignKeyGraceUntil) return;
    // The press on the item goes to togglePanel. Closing here first would make it find a closed
    // panel and open it again.
    if (pointerOverItem()) return;
    if (d_.look.isMacOS27OrLater() && item_ && item_->hasExpandedSession()) {
        if (const auto screen = panel_->screen();
            screen && pressedItemScreen(screen->displayNumber))
            return;
    }
    if (pressInShell()) return;
    closePanel(true);
}

// Handles a press reported by the global monitor. While a menu is tracking, a press outside the
// shell closes that menu and leaves the panel open.
void PanelController::outsidePress() {
    if (!panel_) return;
    const auto point = item_ ? item_->pressPoint() : platform::Point{};
    if (d_.guard.isMenuTracking) {
        if (!shellHolds(point))
            if (auto* menu = trackingMenu()) menu->close();
        return;
    }
    if (d_.guard.suppressAutoDismiss) return;
    if (shellHolds(point)) return;
    const bool session = d_.look.isMacOS27OrLater() && item_ && item_->hasExpandedSession();
    // With a session, being over the item is not enough: the test below also needs the press to be
    // on another display's item.
    if (item_ && item_->isPointerOverStatusItem() && !session) return;
    if (session) {
        if (const auto screen = panel_->screen();
            screen && pressedItemScreen(screen->displayNumber))
            return;
    }
    closePanel(true);
}

Rect PanelController::shellRect() const {
    return canvas_->shellScreenRect();
}

// Tests against the shell where Qt has drawn it, after turning the point's y over: on a first
// screen 1080 tall, y = 1000 becomes 80 from the top.
bool PanelController::shellHolds(platform::Point point) const {
    const Rect shell = shellRect();
    const QWidget* view = canvas_->shellView();
    if (shell.isEmpty() || !view) return contains(shell, point);
    // Screen space has y up from the first screen's bottom; the toolkit's global space y down.
    const auto screens = d_.screens.screens();
    const double h0 = screens.empty() ? 0 : screens.front().frame.size.height;
    const QRectF drawn(QPointF(view->mapToGlobal(QPoint(0, 0))), QSizeF(view->size()));
    return drawn.contains(QPointF(point.x, h0 - point.y));
}

void PanelController::collapseIfOtherScreen() {
    // Before the first showing there is no origin and nothing to collapse. Without an active
    // display the content does collapse.
    if (!originUUID_) return;
    const auto active = d_.displayManager.activePanelDisplayID.get();
    if (active && d_.displayUUID(*active) == originUUID_) return;
    if (content_) content_->collapseAll();
    // The views reset as after a close.
    d_.notifications.post(kPanelDidClose);
}

// Without a test for virtual displays all are kept. The active display is passed on because the
// panel's order depends on it.
std::vector<std::shared_ptr<DisplayInfo>> PanelController::visibleDisplays() {
    std::vector<std::shared_ptr<DisplayInfo>> out;
    for (const auto& display : d_.displayManager.displays.get())
        if (!d_.isVirtualDisplay || !d_.isVirtualDisplay(display->displayID))
            out.push_back(display);
    return PanelPlacement::inPanelOrder(std::move(out),
                                        d_.displayManager.activePanelDisplayID.get());
}

std::optional<ScreenDescription> PanelController::screenFor(
    std::optional<platform::DisplayID> display, const std::vector<ScreenDescription>& screens) {
    if (!display) return std::nullopt;
    for (const auto& s : screens)
        if (s.displayNumber == *display) return s;
    return std::nullopt;
}

std::optional<ScreenDescription> PanelController::itemScreen(
    const std::vector<ScreenDescription>& screens) {
    return screenFor(item_ ? item_->itemWindowScreen() : std::nullopt, screens);
}

// Places the panel under the item and applies the result at once. With preferOrigin it looks for
// the display the panel was opened on, otherwise for the pressed one. Without an item frame
// nothing changes.
void PanelController::positionPanel(bool preferOrigin) {
    const auto frame = item_ ? item_->itemWindowFrame() : std::nullopt;
    if (!frame) return;
    const auto screens = d_.screens.screens();
    auto own = itemScreen(screens);
    // An unknown item screen falls back to the first one, so a placement can still be computed.
    if (!own && !screens.empty()) own = screens.front();
    const auto target = preferOrigin
                            ? PanelPlacement::screenForUUID(screens, originUUID_, d_.displayUUID)
                            : screenFor(pressedScreen_, screens);
    const auto placed = PanelPlacement::place({*frame, own, target, d_.look.isMacOS27OrLater()});
    // showPanel reads this right after the placement to record the new origin.
    d_.displayManager.activePanelDisplayID.set(placed.display);
    if (placed.maxContentHeight) metrics_.maxContentHeight = *placed.maxContentHeight;
    // Under a tray icon the column fits the desktop's own screen too.
    if (const auto anchor = trayAnchor(); anchor && own && placed.display == own->displayNumber)
        if (const QScreen* real = QGuiApplication::screenAt(anchor->icon.center())) {
            const QRect i = anchor->icon, a = real->availableGeometry();
            // The tray's limit can only lower the cap: with 700 from the placement and 620 here,
            // the column gets 620.
            metrics_.maxContentHeight = std::min(
                metrics_.maxContentHeight,
                PanelPlacement::trayContentCap(
                    {{double(i.x()), double(i.y())}, {double(i.width()), double(i.height())}},
                    {{double(a.x()), double(a.y())}, {double(a.width()), double(a.height())}}));
        }
    // The cap and the anchor must both be set before the snap, which sizes the window from them.
    canvas_->setAnchor(placed.topY, placed.x);
    canvas_->snapToTargets();
}

// Pairs the desktop's icon with the item's frame. Nothing is returned when either is missing, and
// the callers then use the item alone.
std::optional<MenuPanel::TrayAnchor> PanelController::trayAnchor() {
    if (!d_.trayIcon || !item_) return std::nullopt;
    const auto icon = d_.trayIcon();
    const auto item = item_->itemWindowFrame();
    if (!icon || icon->isEmpty() || !item) return std::nullopt;
    return MenuPanel::TrayAnchor{*icon, *item};
}

std::optional<ScreenDescription> PanelController::pressedItemScreen(
    std::optional<platform::DisplayID> excluding) {
    const auto frame = item_ ? item_->itemWindowFrame() : std::nullopt;
    if (!frame) return std::nullopt;
    const auto screens = d_.screens.screens();
    const auto own = itemScreen(screens);
    // Unlike positionPanel, this does not fall back to the first screen: without the item's own
    // screen a press cannot be assigned.
    if (!own) return std::nullopt;
    return PanelPlacement::pressedItemScreen(*frame, *own, screens, item_->pressPoint(), excluding);
}

// Reopens the panel on the display in pressedScreen_, after togglePanel has closed it without a
// fade.
void PanelController::openOnPressedScreen() {
    if (!panel_ || isPanelShown_) {
        pressedScreen_.reset();
        return;
    }
    if (item_) item_->relightWhenItemWindowMoves();
    // The hidden panel moves under the pressed twin at once; it opens on the next turn.
    positionPanel(false);
    d_.loop.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        // Another show may have come first. pressedScreen_ is kept until here because showPanel
        // positions the panel again and needs it.
        if (panel_ && !isPanelShown_) showPanel();
        pressedScreen_.reset();
    });
}

void PanelController::repairPanelSpaceIfStuck() {
    // Without the Spaces calls there is nothing to repair, and nothing to wait for.
    if (!d_.spaces) return;
    // Assigning a new timer replaces a pending one, and closePanel cancels it. The state is still
    // checked again when it fires.
    spaceRepair_ = platform::AnimationTimer(d_.loop, d_.loop.postAfter(kSpaceRepairDelay, [this] {
        spaceRepair_ = {};
        if (!isPanelShown_ || !panel_) return;
        const auto moved = WindowSpace::moveIntoScreenSpace(*d_.spaces, panel_->windowNumber(),
                                                            panel_->frame(), panel_->screen(),
                                                            d_.screens.screens(), d_.displayUUID);
        if (moved)
            panelControllerLog().info("panel moved into its screen's Space from display ", *moved);
    }));
}

// Takes the hidden window out and back in to renew its surface. A visible panel is left alone, and
// so is one not warmed up yet.
void PanelController::renewPanelSurface() {
    if (!panel_ || !isWarmed_ || isPanelShown_) return;
    // The capture's outcome is only logged; the renewal goes ahead either way.
    const auto probe = [this] {
        platform::WindowImage image;
        return panel_ && d_.windows.captureWindow(panel_->windowNumber(), image);
    };
    const bool before = probe();
    panel_->orderOut();
    panel_->orderFrontRegardless();
    panel_->display();
    panelControllerLog().notice("panel surface renewed after wake, surface before: ",
                                before ? "true" : "false");
    d_.loop.postAfter(kSurfaceRecheckDelay, [probe, alive = std::weak_ptr<bool>(alive_)] {
        // Checked before probe runs, since probe uses this object.
        if (alive.expired()) return;
        panelControllerLog().notice("panel surface after renewal: ", probe() ? "true" : "false");
    });
}

void PanelController::observeScreenParameters() {
    screenObserver_ = d_.screens.observeParameters(d_.loop, [this] {
        // A hidden panel needs no move, because showPanel positions it from the current screens.
        if (!isPanelShown_ || !panel_) return;
        // A burst of changes moves the panel once, after the last of them.
        repositionWorkItem_ =
            platform::AnimationTimer(d_.loop, d_.loop.postAfter(kRepositionDelay, [this] {
                repositionWorkItem_ = {};
                // Keeps to the display the panel was opened on, as the last pressed screen is
                // already forgotten.
                if (isPanelShown_ && panel_) positionPanel(true);
            }));
    });
}

void PanelController::observeMenuTrackingBegin() {
    menuBegan_ = d_.notifications.addObserver(
        kMenuDidBeginTracking, [this](const platform::Notification& n) { menuTrackingBegan(n); });
}

void PanelController::observeMenuTrackingEnd() {
    menuEnded_ = d_.notifications.addObserver(
        kMenuDidEndTracking, [this](const platform::Notification&) { menuTrackingEnded(); });
}

void PanelController::menuTrackingBegan(const platform::Notification& n) {
    d_.guard.isMenuTracking = true;
    // The object is only compared, never followed: the menu is the live top-level one at
    // that address.
    trackingMenu_ = nullptr;
    // When no live menu matches, trackingMenu_ stays null and outsidePress has nothing to close.
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(widget);
            menu && static_cast<const void*>(menu) == n.object)
            trackingMenu_ = menu;
}

void PanelController::menuTrackingEnded() {
    // The flag outlasts the menu by this delay, so a press or focus change that arrives just after
    // it hides is still treated as the menu's.
    d_.loop.postAfter(kMenuTrackingTail, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        d_.guard.isMenuTracking = false;
        trackingMenu_ = nullptr;
    });
}

QMenu* PanelController::trackingMenu() const {
    return trackingMenu_;
}

// Only queues the first piece, so the caller returns before any view is built; warmStep then keeps
// itself going.
void PanelController::warmPanelNextTurn() {
    d_.loop.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) warmStep();
    });
}

}  // namespace lumaren
