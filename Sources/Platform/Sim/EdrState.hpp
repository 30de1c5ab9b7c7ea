#pragma once

// The extended-range surfaces of the app's process and the headroom ramps they drive, as the
// machine keeps them in memory (they die with the process and never reach world.json).

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "Platform/EdrSurface.hpp"
#include "Platform/Sim/ProcessIdentity.hpp"

namespace lumaren::sim {

class EdrState {
public:
    // How long the headroom takes to climb to the potential, and to fall back to 1.
    static constexpr double kRampSeconds = 1.0;
    static constexpr double kFallSeconds = 0.3;
    static constexpr int kMaxPending = 3;

    struct Surface {
        platform::DisplayID display = platform::kNullDisplay;
        ProcessIdentity owner;
        double alpha = 0;
        double factor = 1.0;  // of the last present
        int pending = 0;
        bool presented = false;  // at least one present went out
    };

    // The display's current headroom at `now` (monotonic seconds) for a screen of `potential`
    // whose climb takes `rampSeconds` (infinite: it never climbs).
    double current(platform::DisplayID display, double potential, double now,
                   double rampSeconds = kRampSeconds) const;
    // Called after every change of a surface: starts or ends the display's ramp.
    void settle(platform::DisplayID display, double now);
    bool driving(platform::DisplayID display) const;  // under mutex
    // Under the lock: runs `change` on the surface and answers its display, or none when the
    // surface is gone or `change` declines.
    std::optional<platform::DisplayID> update(platform::EdrSurfaceID surface,
                                              const std::function<bool(Surface&)>& change = {});

    mutable std::mutex mutex;
    std::map<platform::EdrSurfaceID, Surface> surfaces;
    platform::EdrSurfaceID next = 1;

private:
    struct Ramp {
        std::optional<double> since;     // driving since
        std::optional<double> fallFrom;  // level when driving stopped
        double stoppedAt = 0;
    };
    double levelLocked(const Ramp& r, double potential, double now, double rampSeconds) const;
    std::map<platform::DisplayID, Ramp> ramps_;
    mutable std::map<platform::DisplayID, double> lastPotential_;
    mutable std::map<platform::DisplayID, double> lastRampSeconds_;
};

}  // namespace lumaren::sim
