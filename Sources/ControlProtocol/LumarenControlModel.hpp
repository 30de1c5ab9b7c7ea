#pragma once

#include <string>
#include <string_view>

#include "ControlProtocol/LumarenControlResponse.hpp"

namespace lumaren::control::LumarenControlModel {

// Sent when a response cannot be written (a number that is not finite): clients read it as an
// ordinary failure.
inline constexpr std::string_view encodingFailedLine =
    "{\"ok\":false,\"error\":\"response encoding failed\"}\n";

// The response as the one line that goes on the wire, newline included. Never fails.
std::string encode(const LumarenControlResponse& response);

}  // namespace lumaren::control::LumarenControlModel
