#include "DisplayEngine.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "DisplayQueries.hpp"
#include "FileIO.hpp"
#include "Paths.hpp"

namespace lumaren::displaykit {

using platform::DisplayID;
using Failure = tl::unexpected<HiDPIError>;

namespace {

constexpr const char* kTemporaryPrefix = ".layout.json.";

// The engine the exit handler serves; the handler is registered once per process.
std::atomic<DisplayEngine*> exitEngine{nullptr};
std::once_flag exitHandlerRegistered;

// Releases the lock on every way out of a restore.
struct ReleaseOnExit {
    std::function<void()> release;
    ~ReleaseOnExit() { release(); }
};

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path DisplayEngine::defaultFolder() {
    return platform::Paths::dataHome() / "com.orlvane.lumaren" / "DisplayKit";
}

DisplayEngine::DisplayEngine(Dependencies d)
    : loop_(d.loop),
      ws_(d.windowServer),
      screens_(d.screens),
      workspace_(d.workspace),
      system_(d.system),
      folder_(d.folder.empty() ? defaultFolder() : d.folder),
      beforeJournalRename_(std::move(d.beforeJournalRename)) {
    const bool existed = journalExists();
    const auto restored = restore();
    recoveredAtLaunch_ = existed && restored.success;

    if (d.exitHandler) {
        exitHandler_ = true;
        exitEngine.store(this);
        std::call_once(exitHandlerRegistered, [] { std::atexit(&DisplayEngine::runExitHandler); });
    }
    // Registered before the app's own observers, so on will-sleep the arrangement is put back
    // before the app remembers the display modes.
    observers_.push_back(
        workspace_.observe(platform::WorkspaceEvent::willSleep, loop_, [this] { restore(); }));
    observers_.push_back(
        workspace_.observe(platform::WorkspaceEvent::didWake, loop_, [this] { restore(); }));
    observers_.push_back(screens_.observeParameters(loop_, [this] { reconcile(); }));
}

DisplayEngine::~DisplayEngine() {
    observers_.clear();
    if (exitHandler_) {
        DisplayEngine* self = this;
        exitEngine.compare_exchange_strong(self, nullptr);
    }
    shutdown();
    virtuals_.clear();
    release();
}

void DisplayEngine::runExitHandler() {
    DisplayEngine* engine = exitEngine.load();
    if (!engine) return;
    if (engine->loop_.isCurrent()) {
        engine->shutdown();
        return;
    }
    // Exit began on another thread: the engine belongs to the main loop, so hop there, but
    // never wait for it without a bound. A main loop that is stuck (or is the one waiting
    // for this thread) leaves the journal on disk, and the next launch puts it back.
    struct Hop {
        std::atomic<bool> done{false};
        std::atomic<bool> abandoned{false};
    };
    auto hop = std::make_shared<Hop>();
    auto& clock = engine->loop_.clock();
    engine->loop_.post([engine, hop, &clock] {
        if (!hop->abandoned && exitEngine.load() == engine) engine->shutdown();
        hop->done = true;
        clock.notifyWaiters();
    });
    if (!clock.waitFor(kExitHopLimit, [&] { return hop->done.load(); })) hop->abandoned = true;
}

bool DisplayEngine::journalExists() const {
    std::error_code ec;
    return std::filesystem::exists(journalURL(), ec);
}

tl::expected<void, HiDPIError> DisplayEngine::acquire() {
    if (lockFD_ >= 0) return {};
    // Created private; an existing one must be a real folder of ours, never a link.
    if (!platform::Paths::ensurePrivateDirectory(folder_, false))
        return Failure(HiDPIError::restoreFailed);
    const int fd = ::open(lockURL().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Failure(HiDPIError::restoreFailed);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Failure(HiDPIError::busy);
    }
    lockFD_ = fd;
    removeUnfinishedJournals();
    return {};
}

void DisplayEngine::release() {
    if (lockFD_ < 0) return;
    ::close(lockFD_);
    lockFD_ = -1;
}

// A process killed while writing its journal leaves the unfinished copy beside the old one.
// Only the lock holder writes, so with the lock held no copy can still be in progress.
void DisplayEngine::removeUnfinishedJournals() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        if (entry.path().filename().string().starts_with(kTemporaryPrefix))
            std::filesystem::remove(entry.path(), ec);
    }
}

tl::expected<std::optional<Journal>, HiDPIError> DisplayEngine::readJournal() {
    auto text = platform::FileIO::read(journalURL());
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return Failure(HiDPIError::restoreFailed);
    }
    try {
        return nlohmann::json::parse(*text).get<Journal>();
    } catch (const nlohmann::json::exception&) {
        return Failure(HiDPIError::restoreFailed);
    }
}

tl::expected<void, HiDPIError> DisplayEngine::writeJournal(const Journal& journal) {
    const std::string bytes = nlohmann::json(journal).dump();
    std::string name = (folder_ / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Failure(HiDPIError::restoreFailed);
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(name.c_str());
        return Failure(HiDPIError::restoreFailed);
    }
    if (beforeJournalRename_) beforeJournalRename_();
    if (::rename(name.c_str(), journalURL().c_str()) != 0) {
        ::unlink(name.c_str());
        return Failure(HiDPIError::restoreFailed);
    }
    if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

tl::expected<void, HiDPIError> DisplayEngine::snapshot(std::optional<std::uint32_t> excludingVendor,
                                                       bool permanent) {
    auto online = DisplayQueries::online(ws_);
    if (!online) return Failure(online.error());
    Journal journal;
    journal.permanent = permanent;
    for (const DisplayID d : *online) {
        const auto vendor = ws_.vendorNumber(d);
        if (vendor == kVendor || (excludingVendor && vendor == *excludingVendor)) continue;
        const auto current = ws_.currentMode(d);
        if (!current) return Failure(HiDPIError::restoreFailed);
        const auto bounds = ws_.bounds(d);
        const DisplayID master = ws_.mirrorMaster(d);
        const auto uuid = ws_.uuid(d);
        if (!uuid) return Failure(HiDPIError::displayUnavailable);
        Placement p;
        p.uuid = uuid->toString();
        p.mode = Mode::from(*current);
        p.x = static_cast<std::int32_t>(bounds.origin.x);
        p.y = static_cast<std::int32_t>(bounds.origin.y);
        if (master != platform::kNullDisplay) {
            const auto masterUuid = ws_.uuid(master);
            if (!masterUuid) return Failure(HiDPIError::displayUnavailable);
            p.mirror = masterUuid->toString();
            const auto masterVendor = ws_.vendorNumber(master);
            p.mirrorVirtual = masterVendor == kVendor || masterVendor == kAppVirtualVendor;
        }
        journal.layout.push_back(std::move(p));
    }
    return writeJournal(journal);
}

tl::expected<void, HiDPIError> DisplayEngine::replay() {
    auto read = readJournal();
    if (!read) return Failure(read.error());
    if (!*read) return {};
    const Journal& journal = **read;

    auto online = DisplayQueries::online(ws_);
    if (!online) return Failure(online.error());
    std::map<std::string, DisplayID> byUUID;
    for (const DisplayID d : *online) {
        if (ws_.vendorNumber(d) == kVendor) continue;
        const auto uuid = ws_.uuid(d);
        if (!uuid) return Failure(HiDPIError::displayUnavailable);
        byUUID[uuid->toString()] = d;
    }
    const auto lookUp = [&](const std::string& uuid) -> std::optional<DisplayID> {
        auto it = byUUID.find(uuid);
        if (it == byUUID.end()) return std::nullopt;
        return it->second;
    };
    // The master a placement is put back with; none when it can't be.
    const auto masterOf = [&](const Placement& p) -> std::optional<DisplayID> {
        if (!p.mirror) return platform::kNullDisplay;
        if (auto m = lookUp(*p.mirror)) return *m;
        // A virtual display of the app or the engine died with its process: not mirrored.
        if (p.mirrorVirtual) return platform::kNullDisplay;
        return std::nullopt;
    };

    const auto config = ws_.beginConfig();
    if (!config) return Failure(HiDPIError::mirrorFailed);
    const auto cancel = [&](HiDPIError e) {
        ws_.cancelConfig(*config);
        return Failure(e);
    };
    bool missing = false;
    for (const auto& p : journal.layout) {
        const auto d = lookUp(p.uuid);
        const auto master = d ? masterOf(p) : std::nullopt;
        if (!d || !master) {
            missing = true;
            continue;
        }
        if (ws_.mirrorMaster(*d) != *master && !ws_.configMirror(*config, *d, *master))
            return cancel(HiDPIError::restoreFailed);
        const auto current = ws_.currentMode(*d);
        if (!current || Mode::from(*current) != p.mode) {
            const auto modes = DisplayQueries::systemModes(ws_, *d);
            auto equal = std::find_if(modes.begin(), modes.end(),
                                      [&](const auto& m) { return Mode::from(m) == p.mode; });
            if (equal == modes.end() || !ws_.configMode(*config, *d, *equal))
                return cancel(HiDPIError::restoreFailed);
        }
        const auto origin = ws_.bounds(*d).origin;
        if (!p.mirror && (origin.x != p.x || origin.y != p.y) &&
            !ws_.configOrigin(*config, *d, p.x, p.y))
            return cancel(HiDPIError::restoreFailed);
    }
    const auto scope =
        journal.permanent ? platform::ConfigScope::permanent : platform::ConfigScope::session;
    if (!ws_.completeConfig(*config, scope)) return Failure(HiDPIError::mirrorFailed);
    if (missing) return Failure(HiDPIError::restoreFailed);

    for (const auto& p : journal.layout) {
        const auto d = lookUp(p.uuid);
        if (!d) return Failure(HiDPIError::restoreFailed);
        const auto current = ws_.currentMode(*d);
        if (!current || Mode::from(*current) != p.mode) return Failure(HiDPIError::restoreFailed);
        const auto recordedMaster = p.mirror ? lookUp(*p.mirror) : std::nullopt;
        if (ws_.mirrorMaster(*d) != recordedMaster.value_or(platform::kNullDisplay))
            return Failure(HiDPIError::restoreFailed);
        // A mirror member was recorded at its master's place: when that master was a virtual
        // display that is gone, the display stands where the window server put it back.
        if (p.mirror && !recordedMaster) continue;
        const auto origin = ws_.bounds(*d).origin;
        if (origin.x != p.x || origin.y != p.y) return Failure(HiDPIError::restoreFailed);
    }
    std::error_code ec;
    std::filesystem::remove(journalURL(), ec);
    if (ec) return Failure(HiDPIError::restoreFailed);
    return {};
}

DisplayResult<bool> DisplayEngine::snapshotExternalSession(std::uint32_t virtualVendor,
                                                           platform::ConfigScope changeScope) {
    const bool permanent = changeScope == platform::ConfigScope::permanent;
    return DisplayResult<bool>::timed(loop_.clock(), [&]() -> tl::expected<bool, HiDPIError> {
        if (externalSession_) {
            if (!permanent) return true;
            // The journal keeps the arrangement from before the session's first change; only
            // the way it is put back changes.
            auto journal = readJournal();
            if (!journal) return Failure(journal.error());
            if (!*journal) return Failure(HiDPIError::restoreFailed);
            if ((*journal)->permanent) return true;
            (*journal)->permanent = true;
            if (auto written = writeJournal(**journal); !written) return Failure(written.error());
            return true;
        }
        if (auto locked = acquire(); !locked) return Failure(locked.error());
        auto recorded = replay().and_then([&] { return snapshot(virtualVendor, permanent); });
        if (!recorded) {
            release();
            return Failure(recorded.error());
        }
        externalSession_ = true;
        return true;
    });
}

DisplayResult<bool> DisplayEngine::restore() {
    return DisplayResult<bool>::timed(loop_.clock(), [&]() -> tl::expected<bool, HiDPIError> {
        externalSession_ = false;
        if (!journalExists() && virtuals_.empty()) {
            release();
            return true;
        }
        if (auto locked = acquire(); !locked) return Failure(locked.error());
        ReleaseOnExit releasing{[this] { release(); }};
        if (!journalExists()) return Failure(HiDPIError::restoreFailed);
        virtuals_.clear();
        for (int attempt = 1;; ++attempt) {
            if (replay()) return true;
            if (attempt == kReplayAttempts) return Failure(HiDPIError::restoreFailed);
            loop_.clock().sleepFor(kReplayPause);
        }
    });
}

DisplayResult<Inventory> DisplayEngine::list() {
    return DisplayResult<Inventory>::timed(
        loop_.clock(), [&]() -> tl::expected<Inventory, HiDPIError> {
            auto online = DisplayQueries::online(ws_);
            if (!online) return Failure(HiDPIError::displayUnavailable);
            Inventory inventory;
            inventory.chip = DisplayQueries::sysString(system_, "machdep.cpu.brand_string");
            inventory.appleSilicon = inventory.chip.starts_with("Apple");
            inventory.macOS = system_.operatingSystemVersionString();
            for (const DisplayID d : *online)
                if (ws_.vendorNumber(d) != kVendor)
                    inventory.displays.push_back(DisplayQueries::panel(ws_, d));
            return inventory;
        });
}

void DisplayEngine::reconcile() {
    if (externalSession_) return;
    auto online = DisplayQueries::online(ws_);
    if (!online) return;
    for (const auto& [physical, virtualDisplay] : virtuals_) {
        const bool present = std::find(online->begin(), online->end(), physical) != online->end();
        if (!present || ws_.mirrorMaster(physical) != virtualDisplay->displayID()) {
            restore();
            return;
        }
    }
    if (virtuals_.empty() && journalExists()) restore();
}

void DisplayEngine::shutdown() {
    if (lockFD_ >= 0) restore();
}

}  // namespace lumaren::displaykit
