/*
 * Decides whether a display has a notch and whether the current mode hides it, and switches modes
 * to change that. Everything rests on aspect ratios: a mode whose shape differs from the panel's
 * by 2 % or more counts as hiding the notch. A toggle picks a target mode, raises the switching
 * flag and starts a coroutine that tries the change, retries once after a pause, publishes the
 * mode on success and lowers the flag.
 */
#include "LumarenApp/views/modes/NotchViewModel.hpp"

#include <cmath>

#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

using platform::Task;

std::shared_ptr<NotchViewModel> NotchViewModel::make(std::shared_ptr<DisplayInfo> display,
                                                     Services services) {
    return std::make_shared<NotchViewModel>(Passkey{}, std::move(display), services);
}

NotchViewModel::NotchViewModel(Passkey, std::shared_ptr<DisplayInfo> display, Services services)
    : display(std::move(display)), services_(services) {}

// A 1512 x 982 panel has r = 1.540, which is 3.8 % below 1.6, so it has a notch; 1440 x 900 is
// exactly 1.6 and has none. The test r > 1.0 keeps portrait sizes out, which would otherwise pass
// as narrower than 1.6.
bool NotchViewModel::hasNotch(bool builtin, DisplayInfo::Resolution native) {
    if (!builtin || native.height <= 0) return false;
    const double r = static_cast<double>(native.width) / static_cast<double>(native.height);
    return r > 1.0 && (1.6 - r) / 1.6 >= 0.02;
}

bool NotchViewModel::hasNotch() const {
    return hasNotch(display->isBuiltin.get(), display->nativeResolution());
}

// On a 1512 x 982 panel, a 1512 x 945 mode is 1.6 against 1.540, 3.9 % off, so the notch is
// hidden. With no current mode the answer is false; with a mode but no usable shape to compare, it
// is true.
bool NotchViewModel::isNotchHidden(const std::optional<DisplayMode>& current,
                                   DisplayInfo::Resolution native) {
    if (!current) return false;
    if (native.height <= 0 || current->height <= 0) return true;
    const double a = static_cast<double>(native.width) / static_cast<double>(native.height);
    if (!(a > 0)) return true;
    const double r = static_cast<double>(current->width) / static_cast<double>(current->height);
    return std::abs(r - a) / a >= 0.02;
}

bool NotchViewModel::isNotchHidden() const {
    return isNotchHidden(display->currentDisplayMode.get(), display->nativeResolution());
}

std::optional<DisplayMode> NotchViewModel::target(bool hide, const DisplayMode& current,
                                                  const std::vector<DisplayMode>& modes,
                                                  DisplayInfo::Resolution native) {
    const double a = native.height > 0
                         ? static_cast<double>(native.width) / static_cast<double>(native.height)
                         : 0.0;
    auto passes = [&](const DisplayMode& m) {
        // Agrees with isNotchHidden: a mode that can't be compared counts as hiding, so it
        // qualifies for hiding and never for showing.
        if (m.height <= 0 || a <= 0) return hide;
        const double d = std::abs(static_cast<double>(m.width) / m.height - a) / a;
        return hide ? d >= 0.02 : d < 0.02;
    };
    const DisplayMode* best = nullptr;
    for (const auto& m : modes) {
        if (m.isHiDPI != current.isHiDPI || !passes(m)) continue;
        if (!best) {
            best = &m;
            continue;
        }
        const int width = std::abs(m.width - current.width);
        const int bestWidth = std::abs(best->width - current.width);
        const double rate = std::abs(m.refreshRate - current.refreshRate);
        const double bestRate = std::abs(best->refreshRate - current.refreshRate);
        // Strict comparisons let the earlier mode win a full tie. Hiding from 1512 x 982 at 120 Hz
        // with 1512 x 945 on offer at 60 and 120 Hz, both widths are 0 away, so the rate decides
        // and 120 Hz is taken.
        if (width < bestWidth || (width == bestWidth && rate < bestRate) ||
            (width == bestWidth && rate == bestRate &&
             best->isVariableRefresh != current.isVariableRefresh &&
             m.isVariableRefresh == current.isVariableRefresh))
            best = &m;
    }
    if (!best) return std::nullopt;
    return *best;
}

void NotchViewModel::setNotchHidden(bool hide) {
    if (isSwitching.get() || hide == isNotchHidden()) return;
    const auto current = display->currentDisplayMode.get();
    if (!current) return;
    const auto chosen =
        target(hide, *current, display->availableModes.get(), display->nativeResolution());
    if (!chosen || chosen->id == current->id) return;
    // Raised before the task starts: a second toggle is then refused, and a task that finished at
    // once could not have its cleared flag overwritten.
    isSwitching = true;
    auto task = run(shared_from_this(), *chosen);
    if (services_.tasks)
        services_.tasks->start(services_.loop, std::move(task));
    else
        task.detach(services_.loop);
}

// The shared pointer is taken by value so that the coroutine frame owns it across the suspension;
// the reference to the services points into that object. Usage is reported per attempt, so a
// failure followed by a good retry gives two events.
Task<bool> NotchViewModel::attempt(std::shared_ptr<NotchViewModel> self, DisplayMode mode) {
    auto& s = self->services_;
    const double since = s.loop.uptime();
    auto change = s.resolution.performSetDisplayModeAction(mode, self->display->displayID);
    const bool ok = co_await std::move(change);
    if (s.usage) s.usage->action("resolution", ok, since);
    co_return ok;
}

Task<void> NotchViewModel::run(std::shared_ptr<NotchViewModel> self, DisplayMode mode) {
    auto first = attempt(self, mode);
    bool ok = co_await std::move(first);
    // Declared outside the branch so that a started token lasts until the coroutine ends, past the
    // publishing of the mode and the clearing of the flag.
    platform::Motion::Token retrying;
    if (!ok) {
        // The switch's state and the display's mode wait for the retry: no rest before.
        retrying = platform::Motion::Token::start();
        co_await platform::sleepFor(kRetryDelay);
        auto second = attempt(self, mode);
        ok = co_await std::move(second);
    }
    // Shown at once, before the display list reads the mode again.
    if (ok) self->display->currentDisplayMode = mode;
    // Cleared after success and failure alike, and after the mode is published, so observers of
    // the flag already read the new mode.
    self->isSwitching = false;
}

}  // namespace lumaren
