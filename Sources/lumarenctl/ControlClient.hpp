#pragma once

// The tool's end of the control socket: one blocking connection, one request, one reply line.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace lumarenctl {

struct ClientFailure {
    std::string message;
    const std::string& description() const { return message; }
    bool operator==(const ClientFailure&) const = default;
};

namespace ControlClient {

inline constexpr std::size_t longestPath = 103;     // UTF-8 bytes, without the zero byte
inline constexpr std::size_t longestReply = 65536;  // bytes, newline included
inline constexpr const char* untrusted = "Lumaren control socket is unavailable or untrusted";

// "control socket <operation> failed: <the system's message for errno>".
ClientFailure systemFailure(std::string_view operation);

// Checks that the socket at `path` is ours and a socket, connects, and checks that the peer
// runs as us. Refuses before connecting when anything is off.
tl::expected<int, ClientFailure> connectToLumaren(const std::string& path,
                                                  int receiveTimeoutSeconds);
tl::expected<void, ClientFailure> send(std::string_view bytes, int fd);
// One reply line, its newline included.
tl::expected<std::string, ClientFailure> receive(int fd);

}  // namespace ControlClient
}  // namespace lumarenctl
