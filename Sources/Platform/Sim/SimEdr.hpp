#pragma once

// Extended-range surfaces and the screens' headroom they drive. Surfaces live in memory only:
// they die with the process that made them and never reach world.json.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/EdrSurface.hpp"
#include "Platform/Sim/MachineCore.hpp"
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

// A screen's potential while the display shows HDR; none while it shows SDR.
std::optional<double> hdrPotential(const DisplayRecord& rec);

// Switches the display's HDR preference as the system's settings do: the preference reads back
// at once; 1.2 s later (or after `panel.hdr@d=delay:<s>`) the display re-enumerates in the new
// mode. `source` is "app" or "os". An error for a display without HDR modes.
tl::expected<void, std::string> setPanelHDR(Core& core, const std::string& displayKey, bool on,
                                            const char* source);

class SimEdrSurface final : public platform::EdrSurface {
public:
    SimEdrSurface(const std::shared_ptr<Core>& core, std::shared_ptr<EdrState> state,
                  ProcessIdentity owner)
        : core_(core), state_(std::move(state)), owner_(owner) {}

    bool hasDevice() override;
    std::optional<platform::EdrSurfaceID> makeSurface(platform::DisplayID display) override;
    bool nextFrame(platform::EdrSurfaceID surface) override;
    void present(platform::EdrSurfaceID surface, double factor, platform::MainLoop& loop,
                 std::function<void()> completed, std::function<void()> presented) override;
    void setVisible(platform::EdrSurfaceID surface, double alpha) override;
    void close(platform::EdrSurfaceID surface) override;

private:
    void record(const char* op, platform::DisplayID display, double factor);
    std::weak_ptr<Core> core_;
    std::shared_ptr<EdrState> state_;
    ProcessIdentity owner_;
};

}  // namespace lumaren::sim
