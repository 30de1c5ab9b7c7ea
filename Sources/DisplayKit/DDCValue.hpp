#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumaren::displaykit {

// A monitor setting the engine reads and writes over DDC/CI.
enum class DDCFeature {
    brightness,  // VCP 0x10
    volume,      // VCP 0x62
};

// "brightness", "volume".
std::string_view rawValue(DDCFeature feature);
std::uint8_t vcpCode(DDCFeature feature);

// A setting as the monitor reports it.
struct DDCValue {
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    bool operator==(const DDCValue&) const = default;
};

// {"current": …, "maximum": …}
void to_json(nlohmann::json& j, const DDCValue& v);

}  // namespace lumaren::displaykit
