#pragma once

// Extended-range surfaces and the screens' headroom they drive. Surfaces live in memory only:
// they die with the process that made them and never reach world.json.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/EdrSurface.hpp"
#include "Platform/Sim/EdrState.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/ProcessIdentity.hpp"

namespace lumaren::sim {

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
