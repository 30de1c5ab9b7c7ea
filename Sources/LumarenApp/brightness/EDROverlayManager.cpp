/*
 * Keeps a map from display to overlay and drives each overlay's surface from three sources: factor
 * changes, a repeating timer and the compositor's reports. A factor change creates the overlay if
 * needed, stores the value and asks for a frame; every later frame draws the stored value, so a
 * postponed one still shows the newest. Callbacks carry only a weak reference and the display
 * number, and look the overlay up again, since it may be gone when they run.
 */
#include "LumarenApp/brightness/EDROverlayManager.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

EDROverlayManager::EDROverlayManager(Dependencies d)
    : loop_(d.loop), surfaces_(d.surfaces), screens_(d.screens) {}

// No weak reference can be locked any more at this point, so callbacks still queued do nothing;
// timers and surfaces are released here explicitly.
EDROverlayManager::~EDROverlayManager() {
    screenParameters_.disconnect();
    removeAllOverlays();
}

void EDROverlayManager::start() {
    screenParameters_ = screens_.observeParameters(loop_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->screenParametersChanged();
    });
}

std::optional<double> EDROverlayManager::factor(platform::DisplayID display) const {
    auto it = overlays_.find(display);
    if (it == overlays_.end()) return std::nullopt;
    return it->second.factor;
}

bool EDROverlayManager::hasScreen(platform::DisplayID display) {
    const auto screens = screens_.screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&](const auto& s) { return s.displayNumber == display; });
}

bool EDROverlayManager::setFactor(double factor, platform::DisplayID display) {
    // NaN and infinity count as 1.0, and values below 1.0 are raised to it.
    const double f = std::isfinite(factor) ? std::max(factor, 1.0) : 1.0;
    if (!overlays_.count(display)) {
        if (f <= kMakeThreshold) return true;
        if (!makeOverlay(display)) return false;
    }
    auto& overlay = overlays_.at(display);
    // Compared with the last stored factor, not the last requested one, so small steps add up:
    // from 1.500, a request for 1.504 is skipped, but a following 1.506 is drawn.
    if (std::abs(overlay.factor - f) > kRenderThreshold) {
        overlay.factor = f;
        render(display);
    }
    return true;
}

bool EDROverlayManager::makeOverlay(platform::DisplayID display) {
    if (!hasScreen(display) || !surfaces_.hasDevice()) return false;
    auto surface = surfaces_.makeSurface(display);
    if (!surface) return false;
    Overlay overlay;
    overlay.surface = *surface;
    overlay.lastPresentActivity = loop_.clock().monotonic();
    // Stays hidden until revealWindow runs, either on the first frame's completion or after
    // kRevealDelay, whichever comes first.
    surfaces_.setVisible(*surface, 0.0);
    const auto weak = weak_from_this();
    overlay.timer = loop_.repeating(kRefreshInterval, [weak, display] {
        if (auto self = weak.lock()) self->render(display);
    });
    overlays_[display] = overlay;
    // The overlay shows a moment after it is made: no rest before.
    auto revealing = std::make_shared<platform::Motion::Token>(platform::Motion::Token::start());
    loop_.postAfter(kRevealDelay, [weak, display, revealing] {
        if (auto self = weak.lock()) self->revealWindow(display);
        revealing->release();
    });
    return true;
}

void EDROverlayManager::render(platform::DisplayID display) {
    auto it = overlays_.find(display);
    if (it == overlays_.end()) return;
    auto& overlay = it->second;
    const double now = loop_.clock().monotonic();
    // At most two frames in flight in the compositor, unless its reports went silent.
    if (overlay.presentsPending >= kMaxPendingPresents) {
        // With two frames pending and the last activity at 10.0 s, a call at 10.4 s is postponed;
        // one at 11.0 s resets the count and draws.
        if (now - overlay.lastPresentActivity < kPresentSilence) {
            overlay.renderPending = true;
            return;
        }
        overlay.presentsPending = 0;
        overlay.lastPresentActivity = now;
    }
    // Without a frame nothing is counted, and the next timer tick tries again.
    if (!surfaces_.nextFrame(overlay.surface)) return;
    ++overlay.presentsPending;
    overlay.renderPending = false;
    ++renders_;
    const auto weak = weak_from_this();
    std::function<void()> completed;
    if (!overlay.revealed)
        completed = [weak, display] {
            if (auto self = weak.lock()) self->revealWindow(display);
        };
    const auto surface = overlay.surface;
    surfaces_.present(surface, overlay.factor, loop_, std::move(completed),
                      [weak, display, surface] {
                          auto self = weak.lock();
                          if (!self) return;
                          auto found = self->overlays_.find(display);
                          // A different surface means the overlay was removed and made anew, so
                          // this report must not lower the new one's count.
                          if (found == self->overlays_.end() || found->second.surface != surface)
                              return;
                          auto& o = found->second;
                          // Reports can still arrive after the count was reset, hence the floor at
                          // zero.
                          o.presentsPending = std::max(0, o.presentsPending - 1);
                          o.lastPresentActivity = self->loop_.clock().monotonic();
                          if (o.renderPending) self->render(display);
                      });
}

void EDROverlayManager::revealWindow(platform::DisplayID display) {
    auto it = overlays_.find(display);
    if (it == overlays_.end() || it->second.revealed) return;
    it->second.revealed = true;
    surfaces_.setVisible(it->second.surface, 1.0);
}

void EDROverlayManager::removeOverlay(platform::DisplayID display) {
    auto it = overlays_.find(display);
    if (it == overlays_.end()) return;
    loop_.cancel(it->second.timer);
    surfaces_.close(it->second.surface);
    overlays_.erase(it);
}

void EDROverlayManager::renderAll() {
    std::vector<platform::DisplayID> ids;
    for (const auto& entry : overlays_) ids.push_back(entry.first);
    for (const auto id : ids) render(id);
}

void EDROverlayManager::removeAllOverlays() {
    // The numbers are copied first because removeOverlay erases from the map being walked.
    std::vector<platform::DisplayID> ids;
    for (const auto& entry : overlays_) ids.push_back(entry.first);
    for (const auto id : ids) removeOverlay(id);
}

void EDROverlayManager::screenParametersChanged() {
    // A surface follows its screen by itself; one whose screen went is taken down.
    std::vector<platform::DisplayID> gone;
    for (const auto& entry : overlays_)
        if (!hasScreen(entry.first)) gone.push_back(entry.first);
    for (const auto id : gone) removeOverlay(id);
}

}  // namespace lumaren
