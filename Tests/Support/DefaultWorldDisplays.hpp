#pragma once

// The simulated machine's default world as tests name it: its displays' numbers and UUIDs.
#include <string>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The built-in panel, the 4K monitor and the 1080p monitor.
inline constexpr platform::DisplayID kBuiltin = 1, kExt4k = 2, kExt1080 = 3;
inline const std::string kUuidBuiltin = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0001";
inline const std::string kUuid4k = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
inline const std::string kUuid1080 = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0003";

}  // namespace lumaren
