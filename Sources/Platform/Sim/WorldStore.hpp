#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "Platform/Sim/World.hpp"

namespace lumaren::sim {

// Where a machine keeps its world: the state folder $XDG_STATE_HOME/lumaren/sim (0700) with
// world.json (0600), world.lock, sim.sock, events.jsonl and pasteboard.txt. LUMAREN_SIM_WORLD
// names another world file; the lock, socket, event log and pasteboard stay in the state folder.
struct WorldFiles {
    std::filesystem::path folder;
    std::filesystem::path world;

    std::filesystem::path lock() const { return folder / "world.lock"; }
    std::filesystem::path socket() const { return folder / "sim.sock"; }
    std::filesystem::path events() const { return folder / "events.jsonl"; }
    // The pasteboard's text, kept apart from the world: it may be several MiB.
    std::filesystem::path pasteboard() const { return folder / "pasteboard.txt"; }

    static std::filesystem::path stateFolder();
    // The state folder and LUMAREN_SIM_WORLD, or world.json in the folder.
    static WorldFiles resolve();
};

// The exclusive lock on world.lock, held by whoever serves or edits the world.
class WorldLock {
public:
    WorldLock() = default;
    WorldLock(WorldLock&& other) noexcept;
    WorldLock& operator=(WorldLock&& other) noexcept;
    ~WorldLock();

    enum class Failure { busy, error };
    struct Error {
        Failure failure;
        std::string detail;
    };
    // Waits up to `waitSeconds` of real time while another process holds it: a lumaren-sim
    // edit takes milliseconds, and this is a lock between real processes.
    static tl::expected<WorldLock, Error> acquire(const std::filesystem::path& file,
                                                  double waitSeconds);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct LoadedWorld {
    World world;
    bool created = false;  // there was no file: the default world was written
    std::optional<std::filesystem::path> movedAside;  // an unreadable file kept under this name
};

// Changes to durable state within this many seconds of the platform clock reach the world file
// in one write; a process killed meanwhile loses at most that much.
inline constexpr double kWorldSaveWindow = 0.5;

// The largest world file read: far above any world the machine writes.
inline constexpr std::size_t kWorldReadLimit = 16u << 20;

// Reads a world file. A missing file becomes the default world; one that does not parse, or is
// no file the machine could have written (a FIFO, a device, a folder, one over the limit), is
// moved aside (".bad-<time>") and the default world used.
tl::expected<LoadedWorld, std::string> loadWorldFile(const std::filesystem::path& file);

// The appearance a world file holds (dark or light), read as it is, without its lock and
// without changing anything: for a look wanted before the machine is opened, as a program may
// read the system's appearance at any time. The default world's when there is no file; none when
// the file can't be read.
std::optional<bool> peekDarkAppearance(const std::filesystem::path& file);

}  // namespace lumaren::sim
