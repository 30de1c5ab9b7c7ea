/*
 * Takes an advisory file lock with flock and ties it to one file descriptor owned by a move-only
 * object. Acquiring finds the path, opens the file and then asks for the lock without waiting; a
 * failure at any of these steps comes back as an error value. The descriptor is the whole state:
 * closing it releases the lock, and -1 marks an object that owns nothing.
 */
#include "LumarenApp/shell/InstanceLock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "Platform/Runtime/Paths.hpp"

namespace lumaren {

std::string InstanceLockError::description() const {
    switch (kind) {
        case Kind::held:
            return "another instance of Lumaren is running";
        case Kind::error:
            return "can't take the single-instance lock: " + detail;
    }
    return detail;
}

tl::expected<std::filesystem::path, InstanceLockError> InstanceLock::defaultFile() {
    auto folder = platform::Paths::userTemporaryDirectory();
    if (!folder)
        return tl::unexpected(
            InstanceLockError{InstanceLockError::Kind::error, folder.error().description()});
    return *folder / kFileName;
}

tl::expected<InstanceLock, InstanceLockError> InstanceLock::acquire() {
    auto file = defaultFile();
    if (!file) return tl::unexpected(file.error());
    return acquire(*file);
}

tl::expected<InstanceLock, InstanceLockError> InstanceLock::acquire(
    const std::filesystem::path& file) {
    // Not inherited by the programs the app starts, and never through a link.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return tl::unexpected(InstanceLockError{InstanceLockError::Kind::error,
                                                file.string() + ": " + std::strerror(errno)});
    int result;
    // A signal can interrupt the call before it has decided, so EINTR asks again.
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Kept before close, which may overwrite errno and so hide that the lock was merely held.
        const int error = errno;
        ::close(fd);
        // The lock belongs to the opened file, not the process, so a second acquire within the
        // same process also gets `held`.
        if (error == EWOULDBLOCK)
            return tl::unexpected(InstanceLockError{InstanceLockError::Kind::held, {}});
        return tl::unexpected(InstanceLockError{InstanceLockError::Kind::error,
                                                file.string() + ": " + std::strerror(error)});
    }
    return InstanceLock(fd);
}

// The source is left at -1, so its destructor doesn't close the descriptor that has moved here.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // The lock owned so far is released before the other is taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumaren
