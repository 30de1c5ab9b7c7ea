/*
 * Locates the simulated machine's world file, guards it with a flock and turns its JSON into a
 * World. A caller resolves the paths, acquires the lock and then loads: loadWorldFile takes no
 * lock itself, though it may rename the file. It does not write the default world either, only
 * reports it through `created`. peekDarkAppearance stands apart from that order, since it only
 * reads.
 */
#include "Platform/Sim/WorldStore.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/JsonText.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/DefaultWorld.hpp"

namespace lumaren::sim {

namespace {
const platform::Log& worldStoreLog() {
    static const platform::Log l("sim");
    return l;
}
}  // namespace

std::filesystem::path WorldFiles::stateFolder() {
    return platform::Paths::stateHome() / "lumaren" / "sim";
}

WorldFiles WorldFiles::resolve() {
    WorldFiles files;
    files.folder = stateFolder();
    const char* custom = std::getenv("LUMAREN_SIM_WORLD");
    // An empty variable counts as unset. A relative path is fixed against the working directory
    // here, so a later change of directory does not move the world.
    if (custom && *custom)
        files.world = std::filesystem::absolute(custom);
    else
        files.world = files.folder / "world.json";
    return files;
}

// The source is left at -1, so just one of the two destructors closes the descriptor.
WorldLock::WorldLock(WorldLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WorldLock& WorldLock::operator=(WorldLock&& other) noexcept {
    if (this != &other) {
        // Closing releases the lock held until now; overwriting fd_ alone would leak the
        // descriptor and keep that file locked.
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

WorldLock::~WorldLock() {
    if (fd_ >= 0) close(fd_);
}

tl::expected<WorldLock, WorldLock::Error> WorldLock::acquire(const std::filesystem::path& file,
                                                             double waitSeconds) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return tl::unexpected(Error{Failure::error, file.string() + ": " + std::strerror(errno)});
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    // The lock is tried before the deadline is checked, so a wait of 0 still makes one attempt.
    // With 0.05 the attempts fall at about 0, 20, 40 and 60 ms, and the last one ends the wait as
    // busy.
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            WorldLock lock;
            lock.fd_ = fd;
            return lock;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // Taken before close, which may change errno.
            const std::string reason = std::strerror(errno);
            close(fd);
            return tl::unexpected(Error{Failure::error, file.string() + ": " + reason});
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            close(fd);
            return tl::unexpected(Error{Failure::busy, "another process holds " + file.string()});
        }
        poll(nullptr, 0, 20);
    }
}

std::optional<bool> peekDarkAppearance(const std::filesystem::path& file) {
    auto text = platform::FileIO::read(file, kWorldReadLimit);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory)
            return defaultWorld().effects.dark;
        return std::nullopt;
    }
    try {
        return worldFromJson(nlohmann::json::parse(*text)).effects.dark;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

tl::expected<LoadedWorld, std::string> loadWorldFile(const std::filesystem::path& file) {
    LoadedWorld loaded;
    // Never waits on a FIFO nor reads without end from a device or a huge file.
    auto text = platform::FileIO::read(file, kWorldReadLimit);
    std::string unusable;
    if (text) {
        try {
            loaded.world = worldFromJson(platform::JsonText::parseBounded(*text));
            return loaded;
        } catch (const nlohmann::json::exception& e) {
            unusable = e.what();
        }
    } else if (platform::FileIO::isUnusableFile(text.error())) {
        unusable = text.error().message();
    } else if (text.error() == std::errc::no_such_file_or_directory) {
        loaded.world = defaultWorld();
        loaded.created = true;
        return loaded;
    } else {
        // The contents may still be good, so the file stays in place and the load fails.
        return tl::unexpected(file.string() + ": " + text.error().message());
    }
    worldStoreLog().error("the world file ", file.string(), " is unreadable (", unusable,
                          "): starting from the default world");
    // Moved before the default world is handed out, so that saving it to this path cannot
    // overwrite the old contents. If the move fails, so does the load.
    auto aside = platform::FileIO::moveAside(file);
    if (!aside) return tl::unexpected("can't move the unreadable world aside: " + aside.error());
    loaded.movedAside = *aside;
    loaded.world = defaultWorld();
    loaded.created = true;
    return loaded;
}

}  // namespace lumaren::sim
