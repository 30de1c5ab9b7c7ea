#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DisplayKit/DisplayEngine.hpp"
#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// The one place where the app changes a display's mode and rotation. A switch goes to the
// display that really drives the picture (the master of a mirror set), lasts for the session or
// for good depending on the display, runs its transaction off the main loop under a 10 s
// time-out and falls back to the private mode switch, whose late effect it waits for. A HiDPI
// mode on an external display is only put on after the layout journal took its snapshot. The
// service also remembers every display's mode at sleep and puts a changed one back after wake.
// The journal puts its arrangement back before the system sleeps: what is remembered then is
// the mode the user chose, not the one the journal put back, and such a mode coming back after
// the wake is journaled again first, as when it was chosen. A put-back that leaves the displays
// elsewhere counts as a change of them, so the active preset is no longer marked; one the wake
// passes undo (the modes put back as the system went to sleep, which come back after the wake)
// leaves the mark alone. Main loop only.
class ResolutionService final : public ResolutionCalls {
public:
    // Dropped when the service starts; modes are remembered in memory only.
    static constexpr const char* kLegacySavedModesKey =
        "lumaren.ResolutionService.savedModesByUUID";
    static constexpr double kTransactionTimeout = 10.0;
    static constexpr double kPrivateSwitchWait = 3.0;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::UserDefaults& defaults;
        ReconfigEvents& reconfigEvents;
        // The layout journal, asked for its snapshot before a risky change.
        displaykit::DisplayEngine& layoutJournal;
        // The preset service: the display state was changed by hand. May be empty.
        std::function<void()> noteManualChange;
        // The virtual-display service: the display belongs to one of its live virtual displays
        // (the app's own vendor 0xEEEE counts without it). May be empty.
        std::function<bool(platform::DisplayID)> isVirtualDisplay;
        // The mirrored-HiDPI service shows the display through a mirror display. May be empty.
        std::function<bool(platform::DisplayID)> isShownThroughMirror;
    };

    // A mode remembered at sleep.
    struct SavedMode {
        int width = 0;  // points
        int height = 0;
        double refresh = 0;  // Hz; 0 when the window server reports none
        bool hidpi = false;
        bool operator==(const SavedMode&) const = default;
    };

    // A wake restore that was started: its result once it has one, and a signal when it ends.
    struct ModeRestore {
        std::optional<bool> result;
        platform::Signal<bool> finished;
    };

    explicit ResolutionService(Dependencies dependencies);
    ~ResolutionService() override;
    ResolutionService(const ResolutionService&) = delete;
    ResolutionService& operator=(const ResolutionService&) = delete;

    // Every user-chosen or preset mode: true when the display ended up in it. A HiDPI mode on a
    // display that is not built in is refused (false, nothing changed) when the layout journal
    // refuses its snapshot.
    platform::Task<bool> performSetDisplayModeAction(DisplayMode mode, platform::DisplayID display);
    // One configuration transaction for `mode`, under the 10 s time-out: true when it completed.
    // Transactions of this service run one after another, so one that completes after its
    // time-out never races the fallback that followed it.
    platform::Task<bool> applyModeSync(platform::WindowServerMode mode, platform::DisplayID display,
                                       platform::ConfigScope scope);
    // A mirror master's mode for `mode`: same size and HiDPI-ness and usable, else same size and
    // usable.
    static std::optional<platform::WindowServerMode> bestMatchingMode(
        const std::vector<platform::WindowServerMode>& modes, const DisplayMode& mode);

    // True when the window server took the rotation.
    platform::Task<bool> performSetRotationAction(DisplayRotation rotation,
                                                  platform::DisplayID display) override;

    // The system or the screens go to sleep: remember every display's mode by UUID.
    void snapshotModesForSleep();
    // After wake: none when the display needs no restore; otherwise the started restore.
    std::shared_ptr<ModeRestore> restoreModeAfterWakeIfNeeded(platform::DisplayID display);
    // The wake's restore passes are over: a display the journal put back as the system went to
    // sleep that is not in its chosen mode again (once the restores still running have ended)
    // leaves the active preset unmarked.
    void wakePassesEnded();
    // Switches to the first available mode that satisfies `matches`, session-only; none when
    // no mode does.
    platform::Task<std::optional<bool>> reapply(platform::DisplayID display,
                                                std::function<bool(const DisplayMode&)> matches);

    // The queue every display transaction runs on, one at a time; other services that configure
    // the layout share it.
    platform::SerialQueue& transactionQueue() { return transactions_; }

    const std::optional<std::map<std::string, SavedMode>>& sleepModes() const {
        return sleepModes_;
    }

private:
    platform::Task<bool> applyDisplayMode(DisplayMode mode, platform::DisplayID display);
    platform::Task<bool> cgsFallback(std::int32_t modeID, platform::DisplayID display,
                                     platform::ConfigScope scope);
    // Runs one blocking transaction on the transaction queue and resumes with its outcome.
    platform::Task<bool> runTransaction(std::function<bool()> transaction,
                                        std::optional<double> timeout);
    std::pair<platform::DisplayID, bool> resolvedTargetDisplayID(platform::DisplayID display);
    platform::ConfigScope scopeFor(platform::DisplayID target, bool mirrored);
    std::vector<platform::DisplayID> onlineDisplayIDs();

    platform::MainLoop& loop_;
    platform::WindowServer& ws_;
    ReconfigEvents& reconfigEvents_;
    displaykit::DisplayEngine& layoutJournal_;
    const std::function<void()> noteManualChange_;
    const std::function<bool(platform::DisplayID)> isVirtualDisplay_;
    const std::function<bool(platform::DisplayID)> isShownThroughMirror_;

    // The journal put a display back from the mode the user chose.
    struct Displaced {
        SavedMode chosen;
        SavedMode putBack;
    };
    void notePutBack(const std::vector<displaykit::DisplayEngine::PutBack>& changes);
    // A mode is being applied to the display: what the journal displaced no longer counts.
    void forgetDisplaced(platform::DisplayID display);
    // The displays no longer show what the active preset applied.
    void unmarkPreset();
    // The displays put back at sleep each show their chosen mode again; otherwise unmarks.
    void checkPutBackAtSleep();

    std::optional<std::map<std::string, SavedMode>> sleepModes_;
    // By display UUID, until the app sets the display's mode again.
    std::map<std::string, Displaced> displaced_;
    // The displays whose remembered mode is one the journal displaced.
    std::set<std::string> displacedAtSleep_;
    // The displays whose mode a put-back changed as the system went to sleep; the wake passes
    // are to bring their chosen modes back.
    std::set<std::string> putBackAtSleep_;
    // Wake restores started and not yet ended, and whether the passes ended meanwhile.
    int restoresRunning_ = 0;
    bool passesEnded_ = false;
    platform::Connection putBackConnection_;
    // Wake restores still running; they go with the service.
    platform::TaskSet tasks_;
    // Every transaction of the service, one at a time. Its jobs use only the window server, so
    // one still running when the service goes finishes safely. Last: it drains first.
    platform::SerialQueue transactions_{"display transactions"};
};

}  // namespace lumaren
