#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumaren::displaykit {

// Why an engine operation failed. The name is the whole message: it is what the result's JSON
// carries and what people see.
enum class HiDPIError {
    notAppleSilicon,
    displayNotFound,
    builtinDisplay,
    unsupportedResolution,
    virtualDisplayFailed,
    mirrorFailed,
    restoreFailed,
    timeout,
    hdrUnsupported,
    unsupported,
    invalidArgument,
    busy,
    displayUnavailable,
};

// The case name, "restoreFailed".
std::string_view rawValue(HiDPIError error);
// The same, as the error's text for people.
std::string description(HiDPIError error);
std::optional<HiDPIError> hiDPIErrorFromRawValue(std::string_view raw);

void to_json(nlohmann::json& j, HiDPIError error);
// Throws nlohmann::json::type_error for a string that names no case.
void from_json(const nlohmann::json& j, HiDPIError& error);

}  // namespace lumaren::displaykit
