#pragma once

#include <string>

#include <tl/expected.hpp>

namespace lumaren::control::LumarenControlSocket {

inline constexpr const char* fileName = "lumarenctl.sock";

// "lumarenctl.sock" in the user's private temporary folder (Paths::userTemporaryDirectory),
// worked out on first use and kept for the life of the process. The app and the tool, run by
// one user, get the same path: both take the same folder by the same rules. The socket is never
// put in a folder others control, where it could be swapped under us; when no private folder
// can be had at all, the error says why.
const tl::expected<std::string, std::string>& path();

// Refusal texts of both ends when the path does not fit a socket address.
inline constexpr const char* pathTooLong = "control socket path is too long";

}  // namespace lumaren::control::LumarenControlSocket
