/*
 * Puts a response on one newline-ended wire line, falling back to the fixed failure line when
 * encoding fails.
 */
#include "ControlProtocol/LumarenControlModel.hpp"

namespace lumaren::control::LumarenControlModel {

std::string encode(const LumarenControlResponse& response) {
    auto text = response.encoded();
    if (!text) return std::string(encodingFailedLine);
    text->push_back('\n');
    return std::move(*text);
}

}  // namespace lumaren::control::LumarenControlModel
