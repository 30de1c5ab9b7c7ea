/*
 * Works out a display's headroom from time stamps when asked, with no timer running. A caller
 * changes a surface through `update`, then hands the display it answers to `settle`, which starts
 * or ends the ramp that `current` reads. These three take the mutex themselves, so none may be
 * called with it held; `driving` and `levelLocked` expect it held.
 */
#include "Platform/Sim/EdrState.hpp"

#include <algorithm>

namespace lumaren::sim {

std::optional<platform::DisplayID> EdrState::update(platform::EdrSurfaceID surface,
                                                    const std::function<bool(Surface&)>& change) {
    std::lock_guard lock(mutex);
    auto it = surfaces.find(surface);
    if (it == surfaces.end() || (change && !change(it->second))) return std::nullopt;
    return it->second.display;
}

bool EdrState::driving(platform::DisplayID display) const {
    return std::any_of(surfaces.begin(), surfaces.end(), [&](const auto& entry) {
        const auto& s = entry.second;
        return s.display == display && s.alpha > 0 && s.presented && s.factor > 1.001;
    });
}

double EdrState::levelLocked(const Ramp& r, double potential, double now,
                             double rampSeconds) const {
    if (potential <= 1.0) return 1.0;
    if (r.since) {
        const double t =
            rampSeconds > 0 ? std::clamp((now - *r.since) / rampSeconds, 0.0, 1.0) : 1.0;
        // With a potential of 3, a quarter of the way up gives 1 + 2 * 0.25 = 1.5. An infinite
        // `rampSeconds` keeps t at 0.
        return 1.0 + (potential - 1.0) * t;
    }
    if (r.fallFrom) {
        const double t = std::clamp((now - r.stoppedAt) / kFallSeconds, 0.0, 1.0);
        // Falling from 2.5, the level is 1.75 after 0.15 s. The minimum holds it down if the
        // potential has dropped meanwhile.
        return std::min(potential, *r.fallFrom + (1.0 - *r.fallFrom) * t);
    }
    return 1.0;
}

double EdrState::current(platform::DisplayID display, double potential, double now,
                         double rampSeconds) const {
    std::lock_guard lock(mutex);
    // Kept for `settle`, which isn't told the potential but needs the level at which a fall
    // begins.
    lastPotential_[display] = potential;
    lastRampSeconds_[display] = rampSeconds;
    auto it = ramps_.find(display);
    return it == ramps_.end() ? 1.0 : levelLocked(it->second, potential, now, rampSeconds);
}

void EdrState::settle(platform::DisplayID display, double now) {
    std::lock_guard lock(mutex);
    auto& r = ramps_[display];
    const bool on = driving(display);
    if (on && !r.since) {
        r.since = now;
        r.fallFrom.reset();
    } else if (!on && r.since) {
        const auto p = lastPotential_.find(display);
        const auto ramp = lastRampSeconds_.find(display);
        // Taken before `since` is cleared, as the climb's level is computed from it.
        r.fallFrom = levelLocked(r, p == lastPotential_.end() ? 1.0 : p->second, now,
                                 ramp == lastRampSeconds_.end() ? kRampSeconds : ramp->second);
        r.since.reset();
        r.stoppedAt = now;
    }
}

}  // namespace lumaren::sim
