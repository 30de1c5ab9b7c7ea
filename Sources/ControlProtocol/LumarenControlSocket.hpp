#pragma once

#include <string>

#include <tl/expected.hpp>

namespace lumaren::control::LumarenControlSocket {

inline constexpr const char* fileName = "lumarenctl.sock";

// "lumarenctl.sock" in the user's private temporary folder, worked out on first use and kept
// for the life of the process. The app and the tool, run by one user, get the same path. When
// no safe private folder can be had the error says why; there is no fallback location, since
// a socket in a folder others control could be swapped under us.
const tl::expected<std::string, std::string>& path();

// Refusal texts of both ends when the path does not fit a socket address.
inline constexpr const char* pathTooLong = "control socket path is too long";

}  // namespace lumaren::control::LumarenControlSocket
