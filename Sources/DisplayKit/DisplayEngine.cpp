#include "DisplayKit/DisplayEngine.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

#include "DisplayKit/DisplayQueries.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/JsonText.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace lumaren::displaykit {

using platform::DisplayID;
using Failure = tl::unexpected<HiDPIError>;

namespace {

// Every unfinished journal starts so: the shared atomic write's temporaries
// (".layout.json.tmp-<pid>-…") and those of older versions (".layout.json.XXXXXX").
constexpr const char* kTemporaryPrefix = ".layout.json.";

// The engine the exit handler serves; the handler is registered once per process.
std::atomic<DisplayEngine*> exitEngine{nullptr};
std::once_flag exitHandlerRegistered;

// Releases the lock on every way out of a restore.
struct ReleaseOnExit {
    std::function<void()> release;
    ~ReleaseOnExit() { release(); }
};

const platform::Log& displayEngineLog() {
    static const platform::Log l("displaykit");
    return l;
}

std::string joined(const std::set<std::string>& uuids) {
    std::string out;
    for (const auto& u : uuids) out += (out.empty() ? "" : ", ") + u;
    return out;
}

std::string modeText(const Mode& m) {
    std::ostringstream out;
    out << m.logical.width << "x" << m.logical.height
        << (m.pixels.width > m.logical.width ? " HiDPI" : "") << " @" << m.hz << " Hz";
    return out.str();
}

// The display's rotation as a quarter-turn multiple of degrees: 0, 90, 180 or 270.
std::int32_t quarterTurnDegrees(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    const long turns = ((std::lround(degrees / 90.0) % 4) + 4) % 4;
    return static_cast<std::int32_t>(turns * 90);
}

// A private table entry is the recorded mode when it has its id and sizes; the table keeps the
// refresh rate in whole Hz.
bool isRecordedMode(const platform::WindowServerMode& entry, const Mode& recorded) {
    const Mode m = Mode::from(entry);
    return m.id == recorded.id && m.logical == recorded.logical && m.pixels == recorded.pixels &&
           std::lround(recorded.hz) == std::lround(m.hz);
}

}  // namespace

struct DisplayEngine::Completion {
    std::mutex mutex;
    bool done = false;
    bool ok = false;
    platform::Clock* clock = nullptr;  // told when it is done; none once the engine is gone
};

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
      registry_(d.registry),
      avServices_(d.avServices),
      overlays_(d.overlays),
      pump_(std::move(d.pump)) {
    // A writer killed between creating and renaming its copy leaves it behind; the lock holder
    // removes any, but a start without a journal never takes the lock.
    std::error_code ec;
    if (std::filesystem::symlink_status(folder_, ec).type() ==
        std::filesystem::file_type::directory)
        platform::FileIO::sweepLeftovers(folder_);
    const bool existed = journalExists();
    // What a crash left is put back now; the lines that follow say how.
    if (existed)
        displayEngineLog().notice("Layout journal ", journalURL().string(),
                                  " left by an earlier run: putting it back");
    const auto restored = restore();
    recoveredAtLaunch_ = existed && restored.success;

    if (d.exitHandler) {
        exitHandler_ = true;
        exitEngine.store(this);
        std::call_once(exitHandlerRegistered, [] { std::atexit(&DisplayEngine::runExitHandler); });
    }
    // Registered before the app's own observers, so on will-sleep the arrangement is put back
    // before the app remembers the display modes.
    observers_.push_back(workspace_.observe(platform::WorkspaceEvent::willSleep, loop_, [this] {
        goingToSleep_ = true;
        restore();
        goingToSleep_ = false;
    }));
    observers_.push_back(
        workspace_.observe(platform::WorkspaceEvent::didWake, loop_, [this] { restore(); }));
    observers_.push_back(screens_.observeParameters(loop_, [this] { reconcile(); }));
}

DisplayEngine::~DisplayEngine() {
    observers_.clear();
    retry_.cancel();
    if (completion_) {
        std::lock_guard lock(completion_->mutex);
        completion_->clock = nullptr;
    }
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

tl::expected<DisplayEngine::JournalRead, std::string> DisplayEngine::readJournal() {
    // A journal that is no file we could have written (a FIFO, a device, a huge file) or does
    // not decode can never be put back: it goes out of the way, kept for inspection.
    const auto setAside = [&](const std::string& why) -> tl::expected<JournalRead, std::string> {
        auto moved = platform::FileIO::moveAside(journalURL());
        if (!moved) return tl::unexpected(why + ", and it can't be moved aside: " + moved.error());
        displayEngineLog().error("Layout journal ", journalURL().string(), " can't be put back (",
                                 why, "): moved aside to ", moved->string());
        return JournalRead{std::nullopt, true};
    };
    auto text = platform::FileIO::read(journalURL());
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory) return JournalRead{};
        if (platform::FileIO::isUnusableFile(text.error())) return setAside(text.error().message());
        return tl::unexpected("can't read it: " + text.error().message());
    }
    Journal journal;
    try {
        journal = platform::JsonText::parseBounded(*text).get<Journal>();
    } catch (const nlohmann::json::exception& e) {
        return setAside(std::string("it does not decode: ") + e.what());
    }
    if (auto why = journal.problem()) return setAside(*why);
    return JournalRead{std::move(journal), false};
}

tl::expected<void, HiDPIError> DisplayEngine::writeJournal(const Journal& journal) {
    if (auto written =
            platform::FileIO::writeAtomically(journalURL(), nlohmann::json(journal).dump(), 0600);
        !written) {
        displayEngineLog().error("Can't write the layout journal ", journalURL().string(), ": ",
                                 written.error());
        return Failure(HiDPIError::restoreFailed);
    }
    return {};
}

tl::expected<void, HiDPIError> DisplayEngine::snapshot(std::optional<std::uint32_t> excludingVendor,
                                                       bool permanent, const Journal* awaiting) {
    auto online = DisplayQueries::online(ws_);
    if (!online) return Failure(online.error());
    Journal journal;
    journal.permanent = permanent;
    // The records of an old journal that waits for displays stay as they are: the displays
    // that are here were just put back to them, the others are still to come back.
    std::set<std::string> recorded;
    if (awaiting) {
        journal.layout = awaiting->layout;
        journal.permanent = permanent || awaiting->permanent;
        for (const auto& p : awaiting->layout) recorded.insert(p.uuid);
    }
    for (const DisplayID d : *online) {
        const auto vendor = ws_.vendorNumber(d);
        if (vendor == kVendor || (excludingVendor && vendor == *excludingVendor)) continue;
        const auto uuid = ws_.uuid(d);
        if (!uuid) return Failure(HiDPIError::displayUnavailable);
        if (recorded.count(uuid->toString())) continue;
        const auto current = ws_.currentMode(d);
        if (!current) return Failure(HiDPIError::restoreFailed);
        const auto bounds = ws_.bounds(d);
        const DisplayID master = ws_.mirrorMaster(d);
        Placement p;
        p.uuid = uuid->toString();
        p.mode = Mode::from(*current);
        p.x = static_cast<std::int32_t>(bounds.origin.x);
        p.y = static_cast<std::int32_t>(bounds.origin.y);
        p.rotation = quarterTurnDegrees(ws_.rotation(d));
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

tl::expected<void, DisplayEngine::ReplayFailure> DisplayEngine::replay() {
    using Kind = ReplayFailure::Kind;
    const auto fail = [](Kind kind, HiDPIError error, std::string reason) {
        ReplayFailure f;
        f.kind = kind;
        f.error = error;
        f.reason = std::move(reason);
        return tl::unexpected(std::move(f));
    };
    auto read = readJournal();
    if (!read) return fail(Kind::failed, HiDPIError::restoreFailed, read.error());
    if (read->movedAside)
        return fail(Kind::noRetry, HiDPIError::restoreFailed, "the journal was unusable");
    if (!read->journal) return {};
    const Journal& journal = *read->journal;
    // One transaction at a time: a put-back the window server is still working on may yet
    // land, and another one beside it would only queue behind it.
    if (transactionStillRunning())
        return fail(Kind::failed, HiDPIError::mirrorFailed,
                    "the window server has not finished the last put-back yet");

    auto online = DisplayQueries::online(ws_);
    if (!online) return fail(Kind::failed, online.error(), "no display list");
    std::map<std::string, DisplayID> byUUID;
    for (const DisplayID d : *online) {
        if (ws_.vendorNumber(d) == kVendor) continue;
        const auto uuid = ws_.uuid(d);
        if (!uuid)
            return fail(Kind::failed, HiDPIError::displayUnavailable, "a display has no UUID");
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

    // The displays that must come back before the rest can be put back: a recorded display, or
    // the physical master a recorded mirror member showed.
    std::set<std::string> awaited;
    std::set<std::string> skipped;
    for (const auto& p : journal.layout) {
        if (!lookUp(p.uuid)) {
            awaited.insert(p.uuid);
            skipped.insert(p.uuid);
        } else if (!masterOf(p)) {
            awaited.insert(*p.mirror);
            skipped.insert(p.uuid);
        }
    }

    // Displays turned a quarter since the journal was written have another shape: the window
    // server moves the displays around them off the recorded places (it keeps them touching),
    // so those places can't be had while the turn stands, and the turn was the user's own.
    // Modes and mirroring still go back; the places are left to the window server.
    std::set<std::string> turned;
    for (const auto& p : journal.layout) {
        if (skipped.count(p.uuid)) continue;
        const auto now = quarterTurnDegrees(ws_.rotation(*lookUp(p.uuid)));
        if ((now - p.rotation) % 180 != 0) turned.insert(p.uuid);
    }

    const auto config = ws_.beginConfig();
    if (!config)
        return fail(Kind::failed, HiDPIError::mirrorFailed, "no configuration transaction");
    const auto cancel = [&](std::string why) {
        ws_.cancelConfig(*config);
        return fail(Kind::failed, HiDPIError::restoreFailed, std::move(why));
    };
    std::vector<PutBack> changes;
    // Displays whose recorded mode they do not offer at all: that part can never go back.
    std::set<std::string> neverOffered;
    // Displays given a mode through the private switch, which shows a moment after completion.
    std::set<std::string> privateSwitched;
    for (const auto& p : journal.layout) {
        if (skipped.count(p.uuid)) continue;
        const auto d = *lookUp(p.uuid);
        const auto master = *masterOf(p);
        const auto current = ws_.currentMode(d);
        PutBack change;
        change.uuid = p.uuid;
        change.display = d;
        change.beforeSleep = goingToSleep_;
        if (current) change.shown = Mode::from(*current);
        change.recorded = p.mode;
        if (ws_.mirrorMaster(d) != master) {
            if (!ws_.configMirror(*config, d, master))
                return cancel("mirroring refused for " + p.uuid);
            change.mirroringChanged = true;
        }
        if (!current || Mode::from(*current) != p.mode) {
            const auto modes = DisplayQueries::systemModes(ws_, d);
            auto equal = std::find_if(modes.begin(), modes.end(),
                                      [&](const auto& m) { return Mode::from(m) == p.mode; });
            if (equal != modes.end()) {
                if (!ws_.configMode(*config, d, *equal))
                    return cancel("mode refused for " + p.uuid);
                change.modeChanged = true;
            } else {
                // A hidden mode is switched to by its id, as the app switched to it.
                const auto table = DisplayQueries::tableModes(ws_, d);
                if (!table || modes.empty())
                    return cancel("the modes of " + p.uuid + " can't be read");
                if (std::any_of(table->begin(), table->end(),
                                [&](const auto& m) { return isRecordedMode(m, p.mode); })) {
                    if (!ws_.configModeById(*config, d, p.mode.id))
                        return cancel("mode refused for " + p.uuid);
                    change.modeChanged = true;
                    privateSwitched.insert(p.uuid);
                } else {
                    neverOffered.insert(p.uuid);
                }
            }
        }
        const auto origin = ws_.bounds(d).origin;
        if (!p.mirror && !turned.count(p.uuid) && (origin.x != p.x || origin.y != p.y)) {
            if (!ws_.configOrigin(*config, d, p.x, p.y))
                return cancel("origin refused for " + p.uuid);
            change.moved = true;
        }
        if (change.modeChanged || change.moved || change.mirroringChanged)
            changes.push_back(std::move(change));
    }
    // A completion blocks its caller even when it changes nothing, so nothing is completed
    // when everything already is as recorded.
    if (changes.empty()) {
        ws_.cancelConfig(*config);
    } else {
        const auto scope =
            journal.permanent ? platform::ConfigScope::permanent : platform::ConfigScope::session;
        const double limit = withinExitDeadline(kTransactionLimit);
        // One completed with no time left to finish would land after the process is gone.
        if (exitDeadline_ && limit <= 0) {
            ws_.cancelConfig(*config);
            return fail(Kind::failed, HiDPIError::mirrorFailed,
                        "no time is left on the way out; the next start puts it back");
        }
        const auto completed = completeBounded(*config, scope);
        if (!completed) {
            std::ostringstream why;
            why << "the window server did not finish the transaction within " << limit << " s";
            return fail(Kind::failed, HiDPIError::mirrorFailed, why.str());
        }
        if (!*completed)
            return fail(Kind::failed, HiDPIError::mirrorFailed, "the transaction failed");
        announce(changes);
    }

    const auto showsRecordedMode = [&](const Placement& p) {
        const auto current = ws_.currentMode(*lookUp(p.uuid));
        return current && Mode::from(*current) == p.mode;
    };
    if (!privateSwitched.empty())
        waitForPrivateSwitches([&] {
            for (const auto& p : journal.layout)
                if (privateSwitched.count(p.uuid) && !showsRecordedMode(p)) return false;
            return true;
        });

    for (const auto& p : journal.layout) {
        if (skipped.count(p.uuid)) continue;
        const auto d = *lookUp(p.uuid);
        const auto checkFailed = [&](const char* what) {
            return fail(Kind::failed, HiDPIError::restoreFailed,
                        std::string(what) + " of " + p.uuid + " is not as recorded afterwards");
        };
        if (!neverOffered.count(p.uuid) && !showsRecordedMode(p)) return checkFailed("the mode");
        const auto recordedMaster = p.mirror ? lookUp(*p.mirror) : std::nullopt;
        if (ws_.mirrorMaster(d) != recordedMaster.value_or(platform::kNullDisplay))
            return checkFailed("the mirroring");
        // A mirror member was recorded at its master's place: when that master was a virtual
        // display that is gone, the display stands where the window server put it back.
        if (p.mirror && !recordedMaster) continue;
        if (!turned.empty()) continue;
        const auto origin = ws_.bounds(d).origin;
        if (origin.x != p.x || origin.y != p.y) return checkFailed("the origin");
    }
    if (!neverOffered.empty()) {
        // Everything else is back; waiting would block every later display change for good.
        std::string modes;
        for (const auto& p : journal.layout)
            if (neverOffered.count(p.uuid))
                modes += (modes.empty() ? "" : ", ") + p.uuid + " in " + modeText(p.mode);
        const std::string why =
            "it records display " + modes + ", a mode the display does not offer";
        auto moved = platform::FileIO::moveAside(journalURL());
        if (!moved)
            return fail(Kind::failed, HiDPIError::restoreFailed,
                        why + ", and it can't be moved aside: " + moved.error());
        displayEngineLog().error("Layout journal ", journalURL().string(), " can't be put back (",
                                 why, "): moved aside to ", moved->string(),
                                 " with the rest put back");
        return fail(Kind::noRetry, HiDPIError::restoreFailed, "the journal was unusable");
    }
    if (!awaited.empty()) {
        auto f = fail(Kind::awaiting, HiDPIError::restoreFailed,
                      "waiting for display " + joined(awaited) + " to come back online");
        f.value().awaited = std::move(awaited);
        f.value().journal = journal;
        return f;
    }
    std::error_code ec;
    std::filesystem::remove(journalURL(), ec);
    if (ec)
        return fail(Kind::failed, HiDPIError::restoreFailed, "can't remove it: " + ec.message());
    std::string how = changes.empty() ? ": the displays already stood as it records" : "";
    if (!turned.empty())
        how += "; display " + joined(turned) +
               " is turned otherwise than it records, so the displays stand where the window "
               "server placed them around it";
    displayEngineLog().notice("Layout journal put back and removed", how);
    return {};
}

std::optional<bool> DisplayEngine::completeBounded(platform::ConfigRef config,
                                                   platform::ConfigScope scope) {
    auto completion = std::make_shared<Completion>();
    completion->clock = &loop_.clock();
    platform::runInBackground([&ws = ws_, completion, config, scope] {
        const bool ok = ws.completeConfig(config, scope).has_value();
        std::lock_guard lock(completion->mutex);
        completion->ok = ok;
        completion->done = true;
        if (completion->clock) completion->clock->notifyWaiters();
    });
    const bool finished = loop_.clock().waitFor(withinExitDeadline(kTransactionLimit), [&] {
        std::lock_guard lock(completion->mutex);
        return completion->done;
    });
    if (!finished) {
        completion_ = std::move(completion);
        return std::nullopt;
    }
    std::lock_guard lock(completion->mutex);
    return completion->ok;
}

bool DisplayEngine::transactionStillRunning() {
    if (!completion_) return false;
    {
        std::lock_guard lock(completion_->mutex);
        if (!completion_->done) return true;
    }
    completion_.reset();
    return false;
}

void DisplayEngine::waitForPrivateSwitches(const std::function<bool()>& shows) {
    // The window server announces the switch with a report, not to the clock: look again in
    // short steps.
    constexpr double kStep = 0.02;
    auto& clock = loop_.clock();
    const double deadline = clock.monotonic() + withinExitDeadline(kPrivateSwitchWait);
    while (!shows() && clock.monotonic() < deadline)
        clock.waitUntil(std::min(deadline, clock.monotonic() + kStep), shows);
}

void DisplayEngine::announce(const std::vector<PutBack>& changes) {
    for (const auto& c : changes) {
        std::ostringstream what;
        if (c.modeChanged)
            what << " mode " << (c.shown ? modeText(*c.shown) : std::string("none")) << " -> "
                 << modeText(c.recorded) << ";";
        if (c.moved) what << " origin;";
        if (c.mirroringChanged) what << " mirroring;";
        std::string text = what.str();
        text.pop_back();
        displayEngineLog().notice("Layout journal put back display ", c.display, " (", c.uuid,
                                  "):", text);
    }
    putBack.emit(changes);
}

DisplayResult<bool> DisplayEngine::snapshotExternalSession(std::uint32_t virtualVendor,
                                                           platform::ConfigScope changeScope) {
    const bool permanent = changeScope == platform::ConfigScope::permanent;
    return DisplayResult<bool>::timed(loop_.clock(), [&]() -> tl::expected<bool, HiDPIError> {
        if (externalSession_) {
            if (!permanent) return true;
            // The journal keeps the arrangement from before the session's first change; only
            // the way it is put back changes.
            auto read = readJournal();
            if (!read || !read->journal) return Failure(HiDPIError::restoreFailed);
            Journal& journal = *read->journal;
            if (journal.permanent) return true;
            journal.permanent = true;
            if (auto written = writeJournal(journal); !written) return Failure(written.error());
            return true;
        }
        if (auto locked = acquire(); !locked) return Failure(locked.error());
        // An old journal goes back first. One that waits for displays that are not here does
        // not hold the session up: its records go into the new journal.
        const auto replayed = replay();
        std::optional<Journal> awaiting;
        if (!replayed) {
            const auto& failure = replayed.error();
            displayEngineLog().error("Layout journal not put back before a display change: ",
                                     failure.reason);
            if (failure.kind == ReplayFailure::Kind::failed) {
                if (virtuals_.empty()) release();
                return Failure(failure.error);
            }
            if (failure.kind == ReplayFailure::Kind::awaiting) awaiting = failure.journal;
        }
        if (auto recorded = snapshot(virtualVendor, permanent, awaiting ? &*awaiting : nullptr);
            !recorded) {
            if (virtuals_.empty()) release();
            return Failure(recorded.error());
        }
        displayEngineLog().notice("Layout journal ", journalURL().string(),
                                  " written before a display change");
        // The session's own restore takes over from any attempt still to come.
        retry_.cancel();
        awaited_.clear();
        externalSession_ = true;
        return true;
    });
}

DisplayResult<bool> DisplayEngine::restore() {
    return attemptRestore(1);
}

DisplayResult<bool> DisplayEngine::attemptRestore(int attempt) {
    using Kind = ReplayFailure::Kind;
    retry_.cancel();
    awaited_.clear();
    std::optional<ReplayFailure> failure;
    const auto failWith = [&](Kind kind, HiDPIError error, std::string reason) {
        failure = ReplayFailure{kind, error, std::move(reason), {}, {}};
        return Failure(error);
    };
    auto result =
        DisplayResult<bool>::timed(loop_.clock(), [&]() -> tl::expected<bool, HiDPIError> {
            externalSession_ = false;
            if (!journalExists() && virtuals_.empty()) {
                release();
                return true;
            }
            // Another owner's open session puts its own journal back.
            if (auto locked = acquire(); !locked)
                return failWith(Kind::noRetry, locked.error(),
                                "the journal's lock is not ours: " + description(locked.error()));
            // The engine's virtual displays hold the lock for as long as they live.
            ReleaseOnExit releasing{[this] {
                if (virtuals_.empty()) release();
            }};
            if (!journalExists())
                return failWith(Kind::noRetry, HiDPIError::restoreFailed, "there is no journal");
            virtuals_.clear();
            if (auto replayed = replay(); !replayed) {
                failure = std::move(replayed.error());
                return Failure(failure->error);
            }
            return true;
        });

    if (!failure) {
        if (attempt > 1) displayEngineLog().notice("Layout journal put back at attempt ", attempt);
        return result;
    }
    const bool again = failure->kind == Kind::failed && attempt < kReplayAttempts;
    const char* next = again                           ? "; trying again shortly"
                       : failure->kind == Kind::failed ? "; trying again at the next sleep or wake"
                                                       : "";
    displayEngineLog().error("Layout journal not put back (attempt ", attempt,
                             "): ", failure->reason, next);
    if (failure->kind == Kind::awaiting) awaited_ = std::move(failure->awaited);
    if (again)
        retry_ = platform::ScopedTimer(loop_, loop_.postAfter(kReplayPause, [this, attempt] {
            if (!externalSession_) attemptRestore(attempt + 1);
        }));
    return result;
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
        // The display enable() is setting up is not mirrored yet: that is no broken mirror.
        if (settingUp_ == physical) continue;
        const bool present = std::find(online->begin(), online->end(), physical) != online->end();
        if (!present || ws_.mirrorMaster(physical) != virtualDisplay->displayID()) {
            restore();
            return;
        }
    }
    // Only a display the journal waits for can change its outcome; any other change would
    // just repeat the failure.
    if (!virtuals_.empty() || awaited_.empty()) return;
    for (const DisplayID d : *online) {
        const auto uuid = ws_.uuid(d);
        if (uuid && awaited_.count(uuid->toString())) {
            restore();
            return;
        }
    }
}

double DisplayEngine::withinExitDeadline(double limit) const {
    if (!exitDeadline_) return limit;
    return std::clamp(*exitDeadline_ - loop_.clock().monotonic(), 0.0, limit);
}

void DisplayEngine::shutdown(std::optional<double> within) {
    if (within) {
        const double end = loop_.clock().monotonic() + std::max(0.0, *within);
        exitDeadline_ = exitDeadline_ ? std::min(*exitDeadline_, end) : end;
    }
    if (lockFD_ >= 0) restore();
    std::vector<DisplayID> dimmed;
    for (const auto& [d, table] : gamma_) dimmed.push_back(d);
    for (const DisplayID d : dimmed) dim(d, 100);
    if (boosted_) {
        if (overlays_) overlays_->removeAll();
        boosted_.reset();
    }
}

}  // namespace lumaren::displaykit
