/*
 * Finds a panel's lowest variable refresh rate by walking the framebuffer services in the
 * registry. A service counts when its EDID UUID, without dashes and in upper case, starts with a
 * prefix built from the vendor and model numbers; its timing elements are then reduced to one
 * minimum.
 */
#include "LumarenApp/displays/VariableRefreshRange.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace lumaren::VariableRefreshRange {

using platform::PropertyValue;

namespace {

// The minimum of every element that gives both rates; nothing when the property is not a list
// of dictionaries.
std::optional<std::optional<int>> minimumOfElements(const PropertyValue& timings) {
    const auto* elements = timings.array();
    if (!elements) return std::nullopt;
    for (const auto& e : *elements)
        if (!e.isDictionary()) return std::nullopt;
    std::optional<int> lowest;
    for (const auto& e : *elements) {
        const auto* max = e.find("MaximumVariableRefreshRate");
        const auto* min = e.find("MinimumVariableRefreshRate");
        if (!max || !min) continue;
        const auto maxValue = max->integer();
        const auto minValue = min->integer();
        // Both rates must be positive, though the maximum serves just as a check and does not
        // enter the result.
        if (!maxValue || !minValue || *maxValue <= 0 || *minValue <= 0) continue;
        // The shift drops the fraction: 3145728 (48 * 65536) gives 48, and 47.95 Hz gives 47.
        const int hz = static_cast<int>(*minValue >> 16);  // 16.16 fixed point
        lowest = lowest ? std::min(*lowest, hz) : hz;
    }
    return lowest;
}

}  // namespace

std::optional<int> minimumRate(platform::Registry& registry, std::uint32_t vendorNumber,
                               std::uint32_t modelNumber) {
    // The EDID UUID starts with the vendor and the model's two bytes, low byte first.
    char prefix[16];
    // Vendor 0x0610 with model 0xA032 gives "061032A0".
    std::snprintf(prefix, sizeof prefix, "%04X%02X%02X", vendorNumber & 0xFFFF, modelNumber & 0xFF,
                  (modelNumber >> 8) & 0xFF);
    const auto services = registry.matching("IOMobileFramebufferShim");
    if (!services) return std::nullopt;
    for (const auto service : *services) {
        const auto uuid = registry.property(service, "EDID UUID");
        if (!uuid || !uuid->string()) continue;
        std::string compact;
        for (char c : *uuid->string())
            if (c != '-')
                compact.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (compact.rfind(prefix, 0) != 0) continue;
        const auto timings = registry.property(service, "TimingElements");
        if (!timings) continue;
        // The outer optional tells an unusable property, which lets the search go on, from a
        // proper list without rates, which ends it with nothing.
        if (auto found = minimumOfElements(*timings)) return *found;
    }
    return std::nullopt;
}

}  // namespace lumaren::VariableRefreshRange
