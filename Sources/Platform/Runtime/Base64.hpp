#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaren::platform {

using Data = std::vector<std::uint8_t>;

std::string base64Encode(const Data& data);
// Standard alphabet with padding; anything else (stray characters, bad padding) is refused.
std::optional<Data> base64Decode(std::string_view text);

}  // namespace lumaren::platform
