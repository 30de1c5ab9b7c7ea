/*
 * Keeps a menu-bar item in step with the keep-awake service and turns clicks on it into calls on
 * that service. Subscriptions lead to refresh, which reads the current values and has update
 * create, redraw or remove the item. Clicks come back through the action set at creation and
 * either toggle keep-awake or present a menu whose picks go to the service. They don't redraw
 * anything themselves: the service's changed values bring the new icon. Callbacks hold a weak
 * reference to alive_, so one that arrives after the object is gone does nothing.
 */
#include "LumarenApp/shell/KeepAwakeStatusItem.hpp"

#include <ctime>

namespace lumaren {

namespace {

// A time of day alone, in the short style: "14:05".
std::string shortTime(double epochSeconds) {
    const std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

}  // namespace

KeepAwakeStatusItem::KeepAwakeStatusItem(Dependencies deps) : deps_(std::move(deps)) {
    // Each of the three values refreshes the item, the first time at once; a change of the
    // limit alone too.
    std::weak_ptr<int> weak = alive_;
    auto handle = [this, weak] {
        if (weak.lock()) refresh();
    };
    cancellable_.push_back(deps_.showInMenuBar.subscribe([handle](const bool&) { handle(); }));
    cancellable_.push_back(deps_.keepAwake.isActive.subscribe([handle](const bool&) { handle(); }));
    cancellable_.push_back(
        deps_.keepAwake.until.subscribe([handle](const std::optional<double>&) { handle(); }));
}

KeepAwakeStatusItem::~KeepAwakeStatusItem() {
    cancellable_.clear();
    if (item_ != platform::kNoStatusItem) deps_.items.remove(item_);
}

void KeepAwakeStatusItem::refresh() {
    // The disabling default has no subscription of its own: it is read again whenever one of the
    // three subscribed values changes.
    const bool shown = deps_.showInMenuBar.get() &&
                       !deps_.defaults.boolForKey(KeepAwakeService::kDisableKeepAwake);
    update(shown, deps_.keepAwake.isActive.get());
}

void KeepAwakeStatusItem::update(bool shown, bool active) {
    if (!shown) {
        if (item_ != platform::kNoStatusItem) deps_.items.remove(item_);
        item_ = platform::kNoStatusItem;
        return;
    }
    // A shown item is kept over later updates, which change only its image and text. One hidden
    // and shown again is a new item under the same autosave name.
    if (item_ == platform::kNoStatusItem) {
        item_ =
            deps_.items.create(deps_.look.isMacOS27OrLater() ? platform::StatusItemLength::variable
                                                             : platform::StatusItemLength::square,
                               kAutosaveName);
        // Without an item there is nothing to set up; item_ stays empty, so the next update tries
        // again.
        if (item_ == platform::kNoStatusItem) return;
        std::weak_ptr<int> weak = alive_;
        // One bit per event type, so the release of either button reaches clicked.
        const std::uint64_t ups = (std::uint64_t{1} << platform::kEventLeftMouseUp) |
                                  (std::uint64_t{1} << platform::kEventRightMouseUp);
        deps_.items.setAction(item_, ups, deps_.loop,
                              [this, weak](const platform::InputEvent& event) {
                                  if (weak.lock()) clicked(event);
                              });
    }
    const auto description = deps_.text("keepAwake");
    deps_.items.setImage(
        item_, MenuBarIcon::symbol(deps_.symbols, active ? "cup.and.saucer.fill" : "cup.and.saucer",
                                   description));
    deps_.items.setAccessibilityText(item_, description);
}

void KeepAwakeStatusItem::clicked(const platform::InputEvent& event) {
    const bool menuClick =
        event.type == platform::kEventRightMouseUp || (event.flags & platform::kFlagControl) != 0;
    if (menuClick) {
        // The menu is the item's only while it is open, so a plain click never opens it.
        if (item_ == platform::kNoStatusItem || !deps_.menus || menuOpen_) return;
        // Set before present, so that a presenter calling `closed` before it returns still leaves
        // the flag false.
        menuOpen_ = true;
        std::weak_ptr<int> weak = alive_;
        deps_.menus->present(
            item_, makeMenu(),
            [this, weak](int tag) {
                if (weak.lock()) pick(tag);
            },
            [this, weak] {
                if (weak.lock()) turnOff();
            },
            [this, weak] {
                if (weak.lock()) menuOpen_ = false;
            });
        return;
    }
    deps_.keepAwake.setActive(!deps_.keepAwake.isActive.get());
}

KeepAwakeMenu KeepAwakeStatusItem::makeMenu() {
    KeepAwakeMenu menu;
    const auto& until = deps_.keepAwake.until.get();
    menu.header =
        until ? deps_.text("keepAwakeUntil") + shortTime(*until) : deps_.text("keepAwake");
    const bool active = deps_.keepAwake.isActive.get();
    // The check mark needs keep-awake to be on as well as an equal duration, so no entry is
    // checked while it is off. The tag carries the minutes that pick turns back into a duration.
    for (auto d : kKeepAwakeDurations)
        menu.entries.push_back({keepAwakeLabel(d, deps_.language, deps_.text("untilTurnedOff")),
                                minutesOf(d), active && deps_.keepAwake.duration.get() == d});
    if (active) menu.turnOff = deps_.text("turnOff");
    return menu;
}

void KeepAwakeStatusItem::pick(int tag) {
    // A number of minutes that matches no duration is ignored and leaves the service as it was.
    auto duration = keepAwakeDurationFromMinutes(tag);
    if (!duration) return;
    deps_.keepAwake.start(*duration);
}

void KeepAwakeStatusItem::turnOff() {
    deps_.keepAwake.setActive(false);
}

}  // namespace lumaren
