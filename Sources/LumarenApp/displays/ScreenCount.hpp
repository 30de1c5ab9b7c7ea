#pragma once

#include <cstdint>
#include <vector>

#include "Platform/DisplayTypes.hpp"

namespace lumaren::ScreenCount {

// One display as the physical-display filter sees it.
struct Entry {
    platform::DisplayID id = platform::kNullDisplay;
    bool isLumarenVirtual = false;  // one of the app's own virtual displays
    bool isBuiltin = false;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    bool operator==(const Entry&) const = default;
};

// The entries that are real screens, order kept: not the app's own, a vendor from 1 to 0xFFFF
// and a model of at most 0xFFFF.
std::vector<Entry> viewable(const std::vector<Entry>& entries);

}  // namespace lumaren::ScreenCount
