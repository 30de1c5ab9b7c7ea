#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace lumaren {

struct InstanceLockError {
    enum class Kind {
        held,   // another instance runs
        error,  // the lock file can't be had at all
    };
    Kind kind = Kind::error;
    std::string detail;

    std::string description() const;
    bool operator==(const InstanceLockError&) const = default;
};

// The single-instance lock: an exclusive, non-blocking advisory lock on the whole of
// "lumaren.lock" in the user's private temporary folder. The file stays; the lock decides, so
// a file left by a crashed instance blocks nothing. Held until the object (or the process) goes.
class InstanceLock {
public:
    static constexpr const char* kFileName = "lumaren.lock";

    // "lumaren.lock" in the user's temporary folder.
    static tl::expected<std::filesystem::path, InstanceLockError> defaultFile();
    // Opens (creating it 0600) and locks `file`.
    static tl::expected<InstanceLock, InstanceLockError> acquire(const std::filesystem::path& file);
    static tl::expected<InstanceLock, InstanceLockError> acquire();

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace lumaren
