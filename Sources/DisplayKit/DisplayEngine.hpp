#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "DisplayKit/DDCValue.hpp"
#include "DisplayKit/DisplayResult.hpp"
#include "DisplayKit/ExtraBrightnessOverlays.hpp"
#include "DisplayKit/Inventory.hpp"
#include "DisplayKit/Journal.hpp"
#include "Platform/AVService.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Screens.hpp"
#include "Platform/SystemInfo.hpp"
#include "Platform/WindowServer.hpp"
#include "Platform/Workspace.hpp"

namespace lumaren::displaykit {

// Makes the app's risky display changes crash-safe. Before such a change the engine takes the
// owner lock and writes the arrangement of every physical display (mode, origin, mirroring) to
// layout.json; it puts that arrangement back, checks it and deletes the journal whenever it
// restores: at creation (so at the launch after a crash), before sleep, after wake and at exit.
//
// A restore that fails is logged and tried again without ever sleeping on the main loop: a
// journal that can never be put back (it can't be read or decoded, records something no window
// server shows, or names a mode its display does not offer, hidden modes included) is moved
// aside (layout.json.bad-<time>) once what can be put back is; one that names a display that
// is not online puts back what it can and waits for that display to come back online; any
// other failure is tried again on main-loop timers, kReplayAttempts in all, kReplayPause apart.
// Screen changes that bring back no awaited display leave it alone. A display the user turned
// a quarter since the journal was written keeps its turn: its modes and mirroring go back, its
// places are left to the window server. Every display a put-back changes is logged and
// announced (putBack); so is a journal written, one found at creation and one removed.
//
// Main loop only. An attempt blocks its caller for its one configuration transaction (nothing
// when there is nothing to change), at most kTransactionLimit, plus the moment a mode set
// through the private switch takes to show; that is what lets it run from the exit path. A
// transaction the window server has not finished by then leaves the journal for a later
// attempt (at the latest the next start's), and no attempt starts another meanwhile.
//
// The engine also offers display operations of its own, which the app's features do not use:
// software dimming through gamma tables, DDC/CI over the display link's audio-video service,
// Extra Brightness through the app's overlays, and an external display's HiDPI sizes through a
// virtual display of the engine's own that the display mirrors. Those block their caller on the
// platform clock; while an engine virtual display lives the engine holds the lock, and the
// journal from before the first of them stays on disk.
class DisplayEngine {
public:
    // The engine's own virtual displays: never recorded, replayed, listed or accepted.
    static constexpr std::uint32_t kVendor = 0x4A5156;
    // The app's own virtual and mirror displays, which the app leaves out of its snapshots.
    static constexpr std::uint32_t kAppVirtualVendor = 0xEEEE;
    // Attempts of one restore whose failure may pass, and the pause between them.
    static constexpr int kReplayAttempts = 5;
    static constexpr double kReplayPause = 0.15;  // seconds, on a main-loop timer
    // How long the exit handler waits for the main loop when exit starts on another thread.
    static constexpr double kExitHopLimit = 2.0;
    // How long a put-back waits for the window server to finish its transaction, and for modes
    // set through the private switch to show afterwards.
    static constexpr double kTransactionLimit = 2.0;
    static constexpr double kPrivateSwitchWait = 1.0;
    // enable(display, mode): looks for the virtual display's HiDPI mode this many times, a
    // kModePoll apart.
    static constexpr int kModeAttempts = 60;
    static constexpr double kModePoll = 0.1;
    // The Extra Brightness the engine raises at most, and a screen that can show it.
    static constexpr double kMaxOverlayFactor = 2.0;
    static constexpr double kXdrHeadroom = 2.0;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::Screens& screens;
        platform::Workspace& workspace;
        platform::SystemInfo& system;
        // The journal folder; empty: defaultFolder().
        std::filesystem::path folder = {};
        // Put the arrangement back from a process exit handler as well (the app's engine).
        bool exitHandler = false;
        // The registry and the links' audio-video services, for DDC/CI; none: no channel.
        platform::Registry* registry = nullptr;
        platform::AVServices* avServices = nullptr;
        // The app's Extra Brightness overlays; none: no overlay can be raised.
        ExtraBrightnessOverlays* overlays = nullptr;
        // How enable() waits for the window server between looks at the virtual display.
        // Empty: the platform clock, without running main-loop jobs (the window server lists
        // modes off the main loop).
        std::function<void(double seconds)> pump = {};
    };

    // One display a put-back changed: what it showed before and what the journal recorded.
    struct PutBack {
        std::string uuid;
        platform::DisplayID display = platform::kNullDisplay;
        std::optional<Mode> shown;  // its mode before; none when it had none
        Mode recorded;
        bool modeChanged = false;
        bool moved = false;
        bool mirroringChanged = false;
        // Put back as the system goes to sleep.
        bool beforeSleep = false;
    };

    // "com.orlvane.lumaren/DisplayKit" in the user's application data folder.
    static std::filesystem::path defaultFolder();

    // Sweeps the unfinished journals of killed writers, puts back any journal left by a crash,
    // then watches sleep, wake and screen changes.
    explicit DisplayEngine(Dependencies dependencies);
    // Ends like a process exit: an open session's arrangement is put back.
    ~DisplayEngine();
    DisplayEngine(const DisplayEngine&) = delete;
    DisplayEngine& operator=(const DisplayEngine&) = delete;

    // After a put-back's transaction completed: every display it changed. What it undid was
    // changed after the journal was written, by the user most of the time.
    platform::Signal<const std::vector<PutBack>&> putBack;

    // A journal existed at creation and was put back then.
    bool recoveredAtLaunch() const { return recoveredAtLaunch_; }
    bool externalSession() const { return externalSession_; }
    bool holdsLock() const { return lockFD_ >= 0; }
    std::filesystem::path journalURL() const { return folder_ / "layout.json"; }
    std::filesystem::path lockURL() const { return folder_ / "owner.lock"; }

    // Opens an external session before a risky change: takes the lock, puts back an old journal
    // first, then records the arrangement, leaving out displays of `virtualVendor`. An old
    // journal that only waits for absent displays keeps their records in the new one; one that
    // fails otherwise refuses the session. While a session is open it succeeds at once and keeps
    // the first journal. A change made with permanent scope marks the journal so that its
    // put-back is permanent too.
    DisplayResult<bool> snapshotExternalSession(
        std::uint32_t virtualVendor,
        platform::ConfigScope changeScope = platform::ConfigScope::session);
    // Ends any session: drops the engine's virtual displays, puts the journal back, deletes it
    // when the result checks out, and frees the lock. The result is this attempt's; a failure
    // is logged and tried again as the class comment says.
    DisplayResult<bool> restore();
    // The machine and its physical displays.
    DisplayResult<Inventory> list();

    // The display operations below are the engine's interface for other users: the app's own
    // brightness, DDC/CI and Extra Brightness go through its services, and the engine dims only
    // to put back, at shutdown, what it dimmed.

    // Software dimming: scales the display's gamma tables from before its first dim to
    // `percent` (0…100), checks the result, and forgets them again at 100.
    DisplayResult<int> dim(platform::DisplayID display, int percent);
    // Reads a monitor setting over DDC/CI through the display link, or writes `set` and reads
    // it back. Only with exactly one external display online.
    DisplayResult<DDCValue> ddc(platform::DisplayID display, DDCFeature feature,
                                std::optional<std::uint16_t> set = std::nullopt);
    // A built-in screen with enough extended-range headroom exists.
    DisplayResult<bool> isSupported();
    // The display's overlay at its headroom (2 at most), or none.
    DisplayResult<bool> setExtraBrightness(bool on, platform::DisplayID display);
    // The overlay of the built-in screen with enough headroom at `level`.
    DisplayResult<double> enable(double level);
    // Takes every overlay down.
    DisplayResult<bool> disable();

    // Modes and HiDPI through a virtual display of the engine's: interface too (the app reaches
    // HiDPI through its own services); they share the session's lock, journal and put-back.

    // Every mode of the display, low-resolution duplicates included.
    DisplayResult<std::vector<Mode>> modes(platform::DisplayID display);
    // The direct switch to the display's mode with that id.
    DisplayResult<bool> setMode(platform::DisplayID display, std::int32_t modeID);
    // Gives an external display the HiDPI size `mode` (default: its first) by mirroring it onto
    // a virtual display of the engine's; the value is the size in points. Up to about 6 s.
    DisplayResult<Size> enable(platform::DisplayID display, std::optional<Size> mode);
    // Ends the display's virtual display and puts back its recorded mode and origin; the last
    // one restores everything.
    DisplayResult<bool> disable(platform::DisplayID display);
    // restore().
    DisplayResult<bool> disableAll();
    // The displays with an engine virtual display.
    std::vector<platform::DisplayID> virtualDisplays() const;

    // A screen change: restore when no session is open and a display the journal waits for is
    // back online, or when a display served by an engine virtual display no longer mirrors it.
    void reconcile();
    // The process is ending: puts back an open session's arrangement (and drops the engine's
    // virtual displays), the tables it dimmed, and any overlay it raised. With `within`, the
    // way out has that many seconds left: this put-back and every later one of the engine wait
    // no longer than that for the window server (less than their own limits), and none is
    // begun once the time is up; the journal then waits for the next start.
    void shutdown(std::optional<double> within = std::nullopt);

private:
    // Why a replay did not put the whole journal back.
    struct ReplayFailure {
        enum class Kind {
            // Nothing to try again: the journal was unusable and is moved aside, or another
            // owner's open session holds it.
            noRetry,
            awaiting,  // what could be put back is; the rest waits for displays to come online
            failed,    // a read, a transaction or the check after it failed: worth another try
        };
        Kind kind = Kind::failed;
        HiDPIError error = HiDPIError::restoreFailed;
        std::string reason;             // for the log
        std::set<std::string> awaited;  // awaiting: the UUIDs of the displays it waits for
        Journal journal;                // awaiting: the journal, kept by a session opened now
    };
    struct JournalRead {
        std::optional<Journal> journal;  // none: there is no journal (any more)
        bool movedAside = false;         // it was unusable and is now out of the way
    };

    tl::expected<void, HiDPIError> acquire();
    void release();
    tl::expected<void, HiDPIError> snapshot(std::optional<std::uint32_t> excludingVendor,
                                            bool permanent, const Journal* awaiting);
    tl::expected<void, ReplayFailure> replay();
    // Completes a put-back's transaction off the main loop, waiting kTransactionLimit at most:
    // none when it is still running then.
    std::optional<bool> completeBounded(platform::ConfigRef config, platform::ConfigScope scope);
    // A put-back's transaction from an earlier attempt is still running.
    bool transactionStillRunning();
    // Waits, kPrivateSwitchWait at most, for `shows` to hold.
    void waitForPrivateSwitches(const std::function<bool()>& shows);
    void announce(const std::vector<PutBack>& changes);
    tl::expected<JournalRead, std::string> readJournal();
    tl::expected<void, HiDPIError> writeJournal(const Journal& journal);
    bool journalExists() const;
    void removeUnfinishedJournals();
    // One attempt of a restore; a failure that may pass schedules attempt + 1.
    DisplayResult<bool> attemptRestore(int attempt);
    static void runExitHandler();
    // Online and none of the engine's own.
    tl::expected<void, HiDPIError> requireDisplay(platform::DisplayID display);
    // The display's gamma tables, and scaled ones written and checked.
    tl::expected<platform::GammaTable, HiDPIError> readGamma(platform::DisplayID display);
    tl::expected<void, HiDPIError> applyGamma(platform::DisplayID display,
                                              const platform::GammaTable& table, float factor);
    tl::expected<int, HiDPIError> dimNow(platform::DisplayID display, int percent);
    // The one external display's link.
    tl::expected<std::shared_ptr<platform::AVService>, HiDPIError> channel(
        platform::DisplayID display);
    tl::expected<void, HiDPIError> send(const std::vector<std::uint8_t>& message,
                                        platform::AVService& service);
    tl::expected<DDCValue, HiDPIError> read(DDCFeature feature, platform::AVService& service);
    // The first built-in screen with kXdrHeadroom or more.
    std::optional<platform::ScreenDescription> xdrScreen();
    tl::expected<Size, HiDPIError> enableNow(platform::DisplayID display, std::optional<Size> mode);
    tl::expected<Size, HiDPIError> mirrorOntoVirtual(platform::DisplayID display, Size size);
    tl::expected<bool, HiDPIError> disableNow(platform::DisplayID display);
    void pump(double seconds);

    platform::MainLoop& loop_;
    platform::WindowServer& ws_;
    platform::Screens& screens_;
    platform::Workspace& workspace_;
    platform::SystemInfo& system_;
    const std::filesystem::path folder_;

    // The engine's HiDPI virtual displays by the physical display each serves; dropping one
    // destroys it.
    std::map<platform::DisplayID, std::shared_ptr<platform::VirtualDisplay>> virtuals_;
    bool externalSession_ = false;
    bool recoveredAtLaunch_ = false;
    int lockFD_ = -1;
    std::vector<platform::Connection> observers_;
    bool exitHandler_ = false;
    // A put-back runs for the system going to sleep.
    bool goingToSleep_ = false;
    // The displays (UUIDs) a pending journal waits for; the timer of its next attempt.
    std::set<std::string> awaited_;
    platform::ScopedTimer retry_;

    platform::Registry* registry_ = nullptr;
    platform::AVServices* avServices_ = nullptr;
    ExtraBrightnessOverlays* overlays_ = nullptr;
    std::function<void(double)> pump_;
    // The undimmed tables of the displays dim() changed.
    std::map<platform::DisplayID, platform::GammaTable> gamma_;
    // The display whose overlay enable(level) raised.
    std::optional<platform::DisplayID> boosted_;
    // The display enable() is giving a virtual display: screen changes meanwhile leave it be.
    std::optional<platform::DisplayID> settingUp_;
    // A put-back's transaction that outlived kTransactionLimit, until it is seen finished.
    struct Completion;
    std::shared_ptr<Completion> completion_;
    // The end of the process's way out, once shutdown() was given one (monotonic seconds).
    std::optional<double> exitDeadline_;
    // `limit`, or what is left of the way out when that is less.
    double withinExitDeadline(double limit) const;
};

}  // namespace lumaren::displaykit
