#pragma once

#include <memory>

#include "Platform/ColorModes.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

// The colour-mode objects of the displays. Every 1x timing of a display is offered in each of
// its encodings; a mode's id stays the same for the same timing and encoding. A switch shows
// 0.5 s after it was asked for (`cm.set` delays it or drops it).
class SimColorModes final : public platform::ColorModes {
public:
    explicit SimColorModes(const std::shared_ptr<Core>& core) : core_(core) {}
    std::optional<std::vector<std::shared_ptr<platform::ColorModeDisplay>>> displays() override;

private:
    CoreRef core_;
};

// Under the world mutex, after every change: a chosen encoding whose display left the layout
// or shows another timing is forgotten.
void settleColorModes(World& world, const Layout& layout);

}  // namespace lumaren::sim
