/*
 * Builds and normalises the UUIDs by which the app's virtual displays are recognised, product
 * number first, then serial number.
 */
#include "LumarenApp/hidpi/LumarenVirtualDisplayIdentity.hpp"

#include <cstdio>

#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"

namespace lumaren::LumarenVirtualDisplayIdentity {

std::string uuid(std::uint32_t productID, std::uint32_t serialNumber) {
    char text[40];
    // Product 0x12345678 with serial 1 gives "0000EEEE-1234-5678-0000-000100000000", 36 characters
    // plus the terminator.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X00000000", 0xEEEEu, productID >> 16,
                  productID & 0xFFFFu, serialNumber >> 16, serialNumber & 0xFFFFu);
    return text;
}

std::string canonicalUUID(const std::string& text) {
    const auto parsed = VirtualDisplayConfig::parseID(text);
    if (!parsed) return text;
    const std::string upper = parsed->toString();
    if (!upper.starts_with("0000EEEE-")) return text;
    return upper.substr(0, 28) + "00000000";
}

}  // namespace lumaren::LumarenVirtualDisplayIdentity
