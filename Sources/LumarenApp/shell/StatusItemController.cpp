/*
 * Runs the app's menu-bar item: presses, session callbacks, keep-awake changes and the banner's
 * light come in here and end as calls to the panel or as a new look for the item. setupStatusItem
 * has to run first, since drawing and press handling do nothing while statusItem_ is unset. The
 * badge and the pill share one path: each is kept as state, and pushDecorations sends both
 * together. The callbacks registered here hold a weak reference to alive_ and do nothing once the
 * controller is gone.
 */
#include "LumarenApp/shell/StatusItemController.hpp"

#include <algorithm>
#include <cmath>

#include "LumarenApp/osd/OSDBannerService.hpp"

namespace lumaren {

namespace {

constexpr double kFadeStep = 1.0 / 60;

// All four edges count as inside, so a press exactly on the border of the item's window is a hit.
bool contains(const platform::Rect& r, platform::Point p) {
    return p.x >= r.origin.x && p.x <= r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y <= r.origin.y + r.size.height;
}

// Ease in, ease out.
double eased(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Flat at both ends: 0.25 gives 0.15625, 0.5 gives 0.5 and 1 gives 1.
    return t * t * (3 - 2 * t);
}

}  // namespace

// pressTap_ is declared after deps_, so deps_ is already filled when its references are read here.
// Nothing appears in the menu bar until setupStatusItem.
StatusItemController::StatusItemController(Dependencies deps)
    : deps_(std::move(deps)), pressTap_(deps_.loop, deps_.input, deps_.screens) {}

StatusItemController::~StatusItemController() {
    // The hooks are cleared only while they still point here, so a controller that has since taken
    // over the banner keeps its own.
    if (deps_.banner && deps_.banner->statusItem == this) {
        deps_.banner->statusItem = nullptr;
        deps_.banner->setHighlight = nullptr;
    }
}

void StatusItemController::setupStatusItem() {
    if (statusItem_ != platform::kNoStatusItem) return;
    // 1. Variable length from 27 on, square before.
    const auto length = deps_.look.isMacOS27OrLater() ? platform::StatusItemLength::variable
                                                      : platform::StatusItemLength::square;
    const auto item = deps_.items.create(length, {});
    // statusItem_ is still unset at this point, so after a failed creation a later call can try
    // again.
    if (item == platform::kNoStatusItem) return;
    buttonWidth_ = length == platform::StatusItemLength::variable
                       ? platform::kVariableStatusItemLength
                       : platform::kSquareStatusItemLength;
    // 2. The button: its image and action.
    // The app's name, the same in every language.
    const std::string description = "Lumaren";
    auto image = MenuBarIcon::symbol(deps_.symbols, "sparkles.tv", description);
    // The size has to be read before the image is moved away below. It places the badge; without
    // an image badgeFrame falls back to offsets of 1.
    if (image) imageSize_ = image->points;
    deps_.items.setImage(item, std::move(image));
    deps_.items.setAccessibilityText(item, description);
    // alive_ is the last member declared and so the first destroyed: the weak reference has
    // expired before any other member goes.
    std::weak_ptr<int> weak = alive_;
    deps_.items.setAction(item, platform::eventMaskBit(platform::kEventLeftMouseUp), deps_.loop,
                          [this, weak](const platform::InputEvent&) {
                              if (weak.lock() && panel_) panel_->togglePanel();
                          });
    // 3. The click interceptor.
    clickInterceptor_ = deps_.input.addLocalFilter(
        platform::eventMaskBit(platform::kEventLeftMouseDown) |
            platform::eventMaskBit(platform::kEventRightMouseDown),
        deps_.loop,
        [this, weak](const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
            if (!weak.lock()) return event;
            return intercept(event);
        });
    // 4.
    statusItem_ = item;
    // 5. Sessions, where the system offers them.
    if (deps_.look.isMacOS27OrLater() && deps_.items.offersExpandedSessions()) {
        deps_.items.setSessionCallbacks(item, deps_.loop,
                                        {[this, weak] {
                                             if (weak.lock()) sessionDidBegin();
                                         },
                                         [this, weak](bool animated) {
                                             if (weak.lock()) sessionDidEnd(animated);
                                         }});
        // intercept reads this flag to leave left presses to the session instead of toggling the
        // panel itself.
        sessionDelegate_ = true;
    }
    // 6. Room for the light, on the next turn.
    deps_.loop.post([this, weak] {
        if (!weak.lock() || statusItem_ == platform::kNoStatusItem) return;
        // makeRoom may change buttonWidth_ through its reference, and the badge's place is worked
        // out from that width, so the decorations are sent again right after.
        highlight_.makeRoom(deps_.items, statusItem_, deps_.look, buttonWidth_);
        pushDecorations();
    });
    // 7. The banner's hooks.
    if (deps_.look.isMacOS26OrLater() && deps_.banner) {
        deps_.banner->statusItem = this;
        deps_.banner->setHighlight = [this, weak](bool on) {
            if (weak.lock()) setBannerLight(on);
        };
    }
    // 8.
    updateStatusIcon(deps_.keepAwake.isActive.get(), false);
    // 9. The badge shows keep-awake only while the cup is not shown.
    auto pair = [this, weak] {
        if (!weak.lock()) return;
        updateStatusIcon(deps_.keepAwake.isActive.get() && !deps_.showKeepAwakeInMenuBar.get(),
                         true);
    };
    // Both subscriptions run the same closure, which reads both values afresh, so it doesn't
    // matter which of them changed.
    keepAwakeCancellable_.push_back(
        deps_.keepAwake.isActive.subscribe([pair](const bool&) { pair(); }));
    keepAwakeCancellable_.push_back(
        deps_.showKeepAwakeInMenuBar.subscribe([pair](const bool&) { pair(); }));
    // 10. The cup.
    keepAwakeItem_ = std::make_unique<KeepAwakeStatusItem>(KeepAwakeStatusItem::Dependencies{
        .loop = deps_.loop,
        .items = deps_.items,
        .look = deps_.look,
        .symbols = deps_.symbols,
        .keepAwake = deps_.keepAwake,
        .showInMenuBar = deps_.showKeepAwakeInMenuBar,
        .defaults = deps_.defaults,
        .text = deps_.text,
        .language = deps_.language,
        .menus = deps_.menus,
    });
}

platform::Rect StatusItemController::badgeFrame(platform::Size button,
                                                std::optional<platform::Size> image) {
    // A button of 24 by 24 with an image of 18 by 18 gives dx = 10 and a trailing edge of 22, 1
    // point past the image's edge at 21; the badge then starts at 22 - 6 = 16.
    const double dx = image ? image->width / 2 + 1 : 1;
    const double dy = image ? image->height / 2 + 1 : 1;
    const double trailing = button.width / 2 + dx;
    const double bottom = button.height / 2 + dy;
    return {{trailing - kBadgeSize, bottom - kBadgeSize}, {kBadgeSize, kBadgeSize}};
}

void StatusItemController::updateStatusIcon(bool active, bool animated) {
    if (statusItem_ == platform::kNoStatusItem) return;
    // The badge is made even when keep-awake is off. It then stays in the decorations at alpha 0,
    // ready to fade in.
    if (!keepAwakeBadge_) keepAwakeBadge_.emplace();
    auto& badge = *keepAwakeBadge_;
    const double target = active ? 1 : 0;
    // A running fade must stop before anything is set, or its next step would overwrite the new
    // alpha.
    badge.fade.cancel();
    if (!animated) {
        badge.alpha = target;
        pushDecorations();
        return;
    }
    // Starting from the alpha shown now keeps a change of mind from jumping: a fade-out turned
    // round at 0.4 climbs from 0.4 to 1, again over the full number of steps.
    badge.from = badge.alpha;
    badge.to = target;
    badge.step = 0;
    if (badge.from == badge.to) {
        pushDecorations();
        return;
    }
    std::weak_ptr<int> weak = alive_;
    badge.fade = platform::AnimationTimer(deps_.loop, deps_.loop.repeating(kFadeStep, [this, weak] {
        if (weak.lock()) stepBadge();
    }));
}

void StatusItemController::stepBadge() {
    if (!keepAwakeBadge_) return;
    auto& badge = *keepAwakeBadge_;
    // Counted in steps, so the fade ends on its last step whatever the clock's grain.
    const int steps = static_cast<int>(std::ceil(kBadgeFade / kFadeStep - 1e-9));
    const double t = static_cast<double>(++badge.step) / steps;
    badge.alpha = badge.from + (badge.to - badge.from) * eased(t);
    if (t >= 1) {
        // Set to the exact target, so that the from == to test in updateStatusIcon holds when the
        // same state is asked for again.
        badge.alpha = badge.to;
        badge.fade.cancel();
    }
    pushDecorations();
}

std::optional<double> StatusItemController::badgeAlpha() const {
    if (!keepAwakeBadge_) return std::nullopt;
    return keepAwakeBadge_->alpha;
}

void StatusItemController::pushDecorations() {
    if (statusItem_ == platform::kNoStatusItem) return;
    std::vector<platform::StatusItemDecoration> decorations;
    if (keepAwakeBadge_) {
        auto window = itemWindow();
        // Without a window the height counts as 0; the badge gets its proper place at the next
        // push after the window exists.
        const platform::Size button{buttonWidth_, window ? window->frame.size.height : 0};
        platform::StatusItemDecoration badge;
        badge.name = kBadgeName;
        badge.frame = badgeFrame(button, imageSize_);
        badge.rgba = kBadgeColour;
        badge.cornerRadius = 3;
        badge.alpha = keepAwakeBadge_->alpha;
        decorations.push_back(badge);
    }
    // The full list is sent each time, so an empty pill_ is how the light is taken away.
    if (pill_) decorations.push_back(*pill_);
    deps_.items.setDecorations(statusItem_, std::move(decorations));
}

std::optional<platform::StatusItemWindow> StatusItemController::itemWindow() {
    if (statusItem_ == platform::kNoStatusItem) return std::nullopt;
    return deps_.items.window(statusItem_);
}

std::optional<platform::ScreenDescription> StatusItemController::screenOf(
    platform::DisplayID display) {
    for (auto& s : deps_.screens.screens())
        if (s.displayNumber == display) return s;
    return std::nullopt;
}

bool StatusItemController::isPointerOverStatusItem() {
    auto window = itemWindow();
    if (!window) return false;
    // Tests the point of the press kept by pressTap_, not where the pointer has moved since.
    return contains(window->frame, pressTap_.pressPoint());
}

void StatusItemController::refreshStatusItemLight() {
    auto window = itemWindow();
    std::optional<platform::DisplayID> itemScreen;
    // A window on a display that is no longer listed counts as having no screen.
    if (window && screenOf(window->screen)) itemScreen = window->screen;
    const bool shown = panel_ && panel_->isPanelShown();
    const bool sameScreen = (panel_ ? panel_->panelScreen() : std::nullopt) == itemScreen;
    const bool session = deps_.look.isMacOS27OrLater() && statusItem_ != platform::kNoStatusItem &&
                         deps_.items.hasExpandedSession(statusItem_);
    // The banner's request lights the item in each case. A shown panel adds to that only without
    // an open session and on the item's own screen: with the panel on display 2 and the item on
    // display 1, the item stays dark unless the banner asks.
    bool lit = bannerLightsStatusItem_;
    if (shown && !session) lit = sameScreen || bannerLightsStatusItem_;
    lit_ = lit;
    if (statusItem_ == platform::kNoStatusItem) return;
    // From 27 on the light is the pill, recomputed here from the current window and screen; before
    // that it is the button's own highlight.
    if (deps_.look.isMacOS27OrLater()) {
        std::optional<platform::Rect> frame;
        if (window)
            if (auto screen = screenOf(window->screen))
                frame = StatusItemHighlight::frame(*window, *screen, buttonWidth_);
        pill_ = StatusItemHighlight::pill(lit, frame);
        pushDecorations();
    } else {
        deps_.items.setHighlighted(statusItem_, lit);
    }
}

void StatusItemController::setBannerLight(bool on) {
    bannerLightsStatusItem_ = on;
    refreshStatusItemLight();
}

void StatusItemController::relightWhenItemWindowMoves() {
    if (itemMoveObserver_ || !itemWindow()) return;
    std::weak_ptr<int> weak = alive_;
    itemMoveObserver_ = deps_.items.observeMoved(statusItem_, deps_.loop, [this, weak] {
        if (weak.lock()) refreshStatusItemLight();
    });
}

void StatusItemController::sessionDidBegin() {
    // The exchange uses up the time stamp, so one press on another screen excuses at most one
    // session begin. Within 0.3 s the shown panel is the one sessionDidEnd just reopened, and
    // going on would close it again.
    if (auto at = std::exchange(otherScreenPressAt_, std::nullopt)) {
        if (deps_.loop.clock().uptime() - *at < kOtherScreenWindow && panel_ &&
            panel_->isPanelShown()) {
            std::weak_ptr<int> weak = alive_;
            deps_.loop.post([this, weak] {
                if (weak.lock()) refreshStatusItemLight();
            });
            return;
        }
    }
    if (!panel_) return;
    if (panel_->isPanelShown())
        panel_->closePanel(true);
    else
        panel_->showPanel();
}

void StatusItemController::sessionDidEnd(bool) {
    if (!panel_ || !panel_->isPanelShown()) return;
    std::optional<platform::DisplayID> pressed;
    // The panel's own screen is excluded, so a press on the item there counts as a plain close. A
    // result means the item's twin on another screen was pressed.
    if (auto screen = panel_->panelScreen()) pressed = panel_->pressedItemScreen(*screen);
    // Set even when empty, so a screen from an earlier press doesn't steer the next placement.
    panel_->setPressedScreen(pressed);
    // Fades only when the panel is going for good; when it moves to another screen it closes at
    // once.
    panel_->closePanel(!pressed);
    if (!pressed) return;
    // Stamped before the reopening is posted, so a session begin that follows finds it.
    otherScreenPressAt_ = deps_.loop.clock().uptime();
    std::weak_ptr<int> weak = alive_;
    deps_.loop.post([this, weak] {
        if (weak.lock() && panel_) panel_->openOnPressedScreen();
    });
}

std::optional<platform::InputEvent> StatusItemController::intercept(
    const platform::InputEvent& event) {
    // 1.
    if (statusItem_ == platform::kNoStatusItem) return event;
    // 2. Only presses sent to the item's window (both absent count as the same).
    auto window = itemWindow();
    const std::uint32_t own = window ? window->number : 0;
    if (event.window != own) return event;
    // 3. Command drags the item along the menu bar.
    if (event.flags & platform::kFlagCommand) return event;
    // 4. With sessions, a left press is the session's to handle.
    if (deps_.look.isMacOS27OrLater() && sessionDelegate_ &&
        event.type == platform::kEventLeftMouseDown)
        return std::nullopt;
    // 5.
    if (panel_) panel_->togglePanel();
    // Reached by right presses, and by left ones where no session handles them. The press has been
    // answered, so it is swallowed.
    return std::nullopt;
}

std::optional<StatusItemPlacement> StatusItemController::placement() {
    auto window = itemWindow();
    if (!window) return std::nullopt;
    auto screen = screenOf(window->screen);
    if (!screen) return std::nullopt;
    return StatusItemPlacement{window->frame, screen->frame};
}

}  // namespace lumaren
