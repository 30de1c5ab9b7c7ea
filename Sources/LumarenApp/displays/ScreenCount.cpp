/*
 * Copies the entries that pass the virtual, vendor and model checks into a new list, leaving the
 * input as it was.
 */
#include "LumarenApp/displays/ScreenCount.hpp"

namespace lumaren::ScreenCount {

std::vector<Entry> viewable(const std::vector<Entry>& entries) {
    std::vector<Entry> out;
    for (const auto& e : entries)
        if (!e.isLumarenVirtual && e.vendor >= 1 && e.vendor <= 0xFFFF && e.model <= 0xFFFF)
            out.push_back(e);
    return out;
}

}  // namespace lumaren::ScreenCount
