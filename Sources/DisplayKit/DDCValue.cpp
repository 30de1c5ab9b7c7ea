/*
 * Turns display settings into names, VCP codes and JSON.
 */
#include "DisplayKit/DDCValue.hpp"

namespace lumaren::displaykit {

std::string_view rawValue(DDCFeature feature) {
    return feature == DDCFeature::brightness ? "brightness" : "volume";
}

std::uint8_t vcpCode(DDCFeature feature) {
    // Anything but brightness yields 0x62, so a new feature needs its own case.
    return feature == DDCFeature::brightness ? 0x10 : 0x62;
}

void to_json(nlohmann::json& j, const DDCValue& v) {
    j = nlohmann::json{{"current", v.current}, {"maximum", v.maximum}};
}

}  // namespace lumaren::displaykit
