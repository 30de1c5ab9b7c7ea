#pragma once

#include <cstdint>
#include <string>

namespace lumaren {

// The identity of the app's own virtual displays on the window server.
namespace LumarenVirtualDisplayIdentity {
// "0000EEEE-pppp-pppp-ssss-ssss00000000" from the product and serial numbers.
std::string uuid(std::uint32_t productID, std::uint32_t serialNumber);
// A UUID (either case) beginning "0000EEEE-": upper case with its last eight digits zeroed, so
// whatever the window server reports matches uuid(). Any other text comes back unchanged.
std::string canonicalUUID(const std::string& text);
}  // namespace LumarenVirtualDisplayIdentity

}  // namespace lumaren
