#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Registry.hpp"

namespace lumaren::VariableRefreshRange {

// The lowest variable refresh rate of the panel with these EDID numbers, in whole Hz, from the
// timing elements of its framebuffer in the registry; nothing when the registry does not say.
std::optional<int> minimumRate(platform::Registry& registry, std::uint32_t vendorNumber,
                               std::uint32_t modelNumber);

}  // namespace lumaren::VariableRefreshRange
