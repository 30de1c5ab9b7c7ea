#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/brightness/BrightnessBoostNeighbours.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The user's own virtual displays: the stored records, the displays made from them (each lives
// exactly as long as the service holds its object), and the answers the rest of the app asks
// for (is this one of ours, which record, which rate, which UUID presets store). Main loop only.
//
// Its asynchronous operations run one at a time in the order they were asked for, so two quick
// edits, or an edit and a switch, never interleave at their waits. A creation that ends after
// its record was removed, or after destroyAll(), lets its display go again. The creation of the
// records marked for launch comes first of all: it holds the turn from the start, waits its
// 0.8 s and then makes the records as they stand at that moment, so an operation asked for
// meanwhile acts on the displays it made.
class VirtualDisplayService final : public VirtualDisplayCalls {
public:
    using VirtualDisplayConfig = lumaren::VirtualDisplayConfig;

    static constexpr const char* kConfigsKey = "lumaren.VirtualDisplayConfigs";
    // Where a stored list that did not fully decode is kept, unchanged, before the first save.
    static constexpr const char* kUnreadableKey = "lumaren.VirtualDisplayConfigs.unreadable";
    static constexpr std::uint32_t kVendor = VirtualDisplayConfig::kVendor;
    static constexpr double kLaunchDelay = 0.8;
    static constexpr double kGuardRelease = 1.5;
    static constexpr double kApplyTimeout = 10.0;
    static constexpr int kModePasses = 10;
    static constexpr double kModeSettle = 0.3;
    static constexpr int kOnlinePolls = 30;
    static constexpr double kOnlinePoll = 0.1;
    static constexpr double kOfflineWait = 1.5;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::UserDefaults& defaults;
        ReconfigEvents& reconfigEvents;
        // The mode switches (session scope) go through its transaction.
        ResolutionService& resolution;
        PanelOpenGuard& panelGuard;
        // The layout journal's snapshot, the app's own displays left out: false when it is not
        // in place. Taken before a HiDPI display is made.
        std::function<bool()> takeLayoutSnapshot;
        vy::UsageEvents* usage = nullptr;
        // The name of a display whose record has none ("Lumaren Virtual").
        std::string defaultName;
        // The demonstration mode: one sample record, nothing read, stored or created at launch.
        bool demoMode = false;
    };

    explicit VirtualDisplayService(Dependencies dependencies);
    ~VirtualDisplayService() override;
    VirtualDisplayService(const VirtualDisplayService&) = delete;
    VirtualDisplayService& operator=(const VirtualDisplayService&) = delete;

    // The records, in stored order, and the ids whose display the service holds.
    platform::Published<std::vector<VirtualDisplayConfig>> configs;
    platform::Published<std::set<std::string>> activeConfigIDs;  // canonical id strings

    // Creates the record's display and stores a record that is not stored yet once that
    // succeeded. Reports "virtual_create".
    platform::Task<bool> addAndCreate(VirtualDisplayConfig config);
    // Creates a record's display without touching the records; the caller reports.
    platform::Task<bool> performCreateAction(VirtualDisplayConfig config);
    // Stores the edited record and brings its live display in line: a new size, HiDPI flag or
    // rate makes it again (reported as "virtual_create"), a new startsHiDPI only switches mode.
    platform::Task<bool> performUpdateConfigAction(VirtualDisplayConfig config);
    // Switches a stored record's display on (creating it, reported) or off, and waits until the
    // window server shows the change. The only active display is never switched off.
    platform::Task<bool> setActive(bool on, platform::Uuid configID);
    // Moves a virtual display to its record's rate, keeping its pixel size and HiDPI state.
    platform::Task<void> applyConfiguredRefreshRate(platform::DisplayID display);
    // Resumes once the launch creation has run (at once when none is due), so that what is
    // read next is not about to be replaced by it.
    platform::Task<void> launchCreationDone();

    // Lets the record's display go at once; false when it had none.
    bool destroy(const platform::Uuid& configID);
    // Lets every display go; the app's way out calls it.
    void destroyAll();
    // Lets the display go, deletes the record and stores the list. Reports "virtual_delete".
    void removeConfig(const platform::Uuid& id);

    // The app's own vendor, or a display this service holds.
    bool isVirtualDisplay(platform::DisplayID display) override;
    std::optional<platform::DisplayID> displayID(const platform::Uuid& configID) const;
    // The record's UUID for a display of ours made from a record; else the display's own.
    std::string presetUUID(const DisplayInfo& display);
    std::optional<double> configuredRefreshRate(platform::DisplayID display);

    // "2560 × 1440 · 60Hz · HiDPI"
    static std::string summary(const VirtualDisplayConfig& config);

private:
    platform::Task<bool> createNow(VirtualDisplayConfig config);
    platform::Task<bool> createAttempt(VirtualDisplayConfig config);
    platform::Task<bool> createReported(VirtualDisplayConfig config);
    platform::Task<bool> addNow(VirtualDisplayConfig config);
    platform::Task<bool> updateNow(VirtualDisplayConfig config);
    platform::Task<bool> refreshRateNow(platform::DisplayID display);
    platform::Task<bool> setActiveNow(bool on, platform::Uuid configID);
    platform::Task<void> applyConfiguredResolution(platform::DisplayID display,
                                                   VirtualDisplayConfig config);
    platform::Task<void> waitForDisplayOffline(platform::DisplayID display);
    platform::Task<bool> createAtLaunch();
    void launchCreationEnded();
    template <class T>
    platform::Task<T> queued(std::function<platform::Task<T>()> operation);

    void loadConfigs();
    void saveConfigs();
    const VirtualDisplayConfig* find(const platform::Uuid& id) const;
    bool alreadyExists(const VirtualDisplayConfig& config);
    void report(const char* action, bool success, double since);

    platform::MainLoop& loop_;
    platform::WindowServer& ws_;
    platform::UserDefaults& defaults_;
    ReconfigEvents& reconfigEvents_;
    ResolutionService& resolution_;
    PanelOpenGuard& guard_;
    const std::function<bool()> takeLayoutSnapshot_;
    vy::UsageEvents* const usage_;
    const std::string defaultName_;
    const bool demoMode_;

    // The live displays by canonical id; dropping an object releases its display.
    std::map<std::string, std::shared_ptr<platform::VirtualDisplay>> activeDisplayObjects_;
    // The stored value as it was, when it did not decode whole: kept aside at the first save.
    std::optional<std::vector<std::uint8_t>> unreadable_;
    // Counted up by destroyAll() and per id by removeConfig(): a creation that sees a change
    // lets its display go.
    std::uint64_t releaseAllEpoch_ = 0;
    std::map<std::string, std::uint64_t> removals_;
    // The launch creation is due or running; who waits for its end.
    bool launchPending_ = false;
    std::vector<std::function<void(bool)>> launchWaiters_;

    DisplayConnectionQueue chain_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    platform::TaskSet tasks_;
};

}  // namespace lumaren
