/*
 * Opens a Unix socket connection, writes a request and reads back one framed reply, all with
 * blocking calls under time-outs. connectToLumaren hands out an open descriptor that the caller
 * must close; send and receive use it but leave it open, even on failure. System errors travel
 * through errno into systemFailure, so it must run before another call can change errno.
 */
#include "lumarenctl/ControlClient.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "ControlProtocol/LumarenControlFrame.hpp"
#include "ControlProtocol/LumarenControlSocket.hpp"

namespace lumarenctl::ControlClient {

using lumaren::control::LumarenControlFrame;

ClientFailure systemFailure(std::string_view operation) {
    // Saved first, because building the string may change errno.
    const int error = errno;
    return {"control socket " + std::string(operation) + " failed: " + std::strerror(error)};
}

tl::expected<int, ClientFailure> connectToLumaren(const std::string& path,
                                                  int receiveTimeoutSeconds) {
    if (path.size() > longestPath)
        return tl::unexpected(ClientFailure{lumaren::control::LumarenControlSocket::pathTooLong});
    struct stat st {};
    // lstat does not follow links, so a link at this path is refused even if it leads to a socket.
    if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid() || !S_ISSOCK(st.st_mode))
        return tl::unexpected(ClientFailure{untrusted});

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return tl::unexpected(systemFailure("creation"));
    // The failure argument is built before close runs, so close cannot alter the errno it reports.
    auto fail = [fd](ClientFailure failure) {
        close(fd);
        return tl::unexpected(std::move(failure));
    };

    const timeval receive{receiveTimeoutSeconds, 0};
    const timeval send{2, 0};
    // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0)
        return fail(systemFailure("configuration"));

    // Zero-filled, so the byte after the copied path ends it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Linux has no length byte: the family, the path and its zero byte.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return fail(systemFailure("connect"));

    // The check above covers the owner of the socket file; this one covers the process that
    // listens.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
        peerLength != sizeof peer || peer.uid != geteuid())
        return fail(ClientFailure{"control socket peer is untrusted"});
    return fd;
}

tl::expected<void, ClientFailure> send(std::string_view bytes, int fd) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            // A return of zero leaves errno unset, so the message needs a value of its own.
            if (sent == 0) errno = EIO;
            return tl::unexpected(systemFailure("write"));
        }
    }
    return {};
}

tl::expected<std::string, ClientFailure> receive(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t received = recv(fd, chunk, sizeof chunk, 0);
        // Kept because append and parse may change errno.
        const int error = errno;
        if (received > 0) buffer.append(chunk, static_cast<std::size_t>(received));
        // A read of zero bytes is passed on as the end of the stream; parse must then give a frame
        // or a failure, since the loop has no other exit for it.
        auto result = LumarenControlFrame::parse(buffer, longestReply, received == 0);
        if (result.kind == LumarenControlFrame::Result::Kind::frame) return std::move(result.bytes);
        if (result.kind == LumarenControlFrame::Result::Kind::failed)
            return tl::unexpected(ClientFailure{result.message});
        // The receive time-out arrives here as an error; it bounds each wait, not the whole
        // reply.
        if (received < 0 && error != EINTR) {
            errno = error;
            return tl::unexpected(systemFailure("read"));
        }
    }
}

}  // namespace lumarenctl::ControlClient
