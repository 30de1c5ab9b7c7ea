#pragma once

// The hot-key facet of the simulated machine. Internal to the simulator.

#include <cstdint>
#include <memory>

#include "Platform/HotKeys.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

class InputHub;

// The hot keys of this process, kept by the input hub (SimInput.hpp): a key that passes the
// taps and matches one goes to its owner and no further.
class SimHotKeys final : public platform::HotKeys {
public:
    SimHotKeys(const std::shared_ptr<Core>& core, std::shared_ptr<InputHub> hub)
        : core_(core), hub_(std::move(hub)) {}
    int installHandler(platform::MainLoop& loop, platform::HotKeyHandler handler) override;
    tl::expected<platform::HotKeyRef, int> registerHotKey(std::uint32_t keyCode,
                                                          std::uint32_t modifiers,
                                                          std::uint32_t signature,
                                                          std::uint32_t id) override;
    void unregisterHotKey(platform::HotKeyRef ref) override;
    platform::KeyRepeat keyRepeat() override;

private:
    CoreRef core_;
    std::weak_ptr<InputHub> hub_;
};

}  // namespace lumaren::sim
