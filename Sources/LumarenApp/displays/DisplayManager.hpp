#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/displays/DisplayRotation.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// The one live list of connected displays, kept in step with the window server: rebuilt when
// displays are added, removed or moved, main flags and current modes refreshed when the main
// display or a mode changes, names refreshed when the screen parameters change. On every
// rebuild it tells the neighbouring services which displays came and went. Main loop only.
class DisplayManager {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::Screens& screens;
        platform::Registry& registry;
        platform::NativeBrightness& nativeBrightness;
        platform::UserDefaults& defaults;
        ReconfigEvents& reconfigEvents;
        DisplayManagerAccessor& accessor;
        DisplayNeighbours neighbours = {};
        // Two demonstration displays, never rebuilt; no window-server observation.
        bool demoMode = false;
    };

    // The app's own mirror display: vendor 0xEEEE, serial "MIRR".
    static constexpr std::uint32_t kMirrorVendor = 0xEEEE;
    static constexpr std::uint32_t kMirrorSerial = 0x4D495252;
    // Reports acted on carry one of these and not the begin flag; of those, these rebuild.
    static constexpr std::uint32_t kHandledFlags = 0x3E;
    static constexpr std::uint32_t kRebuildFlags = 0x32;
    // After a failed read of the online list, the list is rebuilt this much later (seconds).
    static constexpr double kFailedReadRetry = 1.0;

    // Builds the list, then registers for reconfiguration reports and screen-parameter changes.
    explicit DisplayManager(Dependencies dependencies);
    // Unregisters; tasks it started stop at their next step.
    ~DisplayManager();
    DisplayManager(const DisplayManager&) = delete;
    DisplayManager& operator=(const DisplayManager&) = delete;

    // The online displays in the window server's order, without the app's own mirror display.
    platform::Published<DisplayList> displays;
    // The display whose screen shows the menu-bar panel; the panel's own.
    platform::Published<std::optional<platform::DisplayID>> activePanelDisplayID;
    // The display whose resolution section the rebuilt panel shows expanded.
    platform::Published<std::optional<std::string>> pendingResolutionExpandUUID;

    // Rebuilds `displays` from the window server, reusing each display's object by number.
    // Synchronous; the per-display follow-ups run later as tasks on the main loop.
    void refreshDisplays();
    // Main flags at once, current modes once read off the main loop.
    void refreshExistingDisplayModes();
    // Rotates through the mode-switching service; reports "rotation"; always rebuilds.
    platform::Task<bool> rotate(std::shared_ptr<DisplayInfo> display, DisplayRotation rotation);

    // The channel fingerprint of every online external display at the last rebuild.
    const ChannelFingerprints& externalChannelFingerprints() const {
        return externalChannelFingerprints_;
    }
    // The context the reconfiguration callback was registered with; null when none was.
    void* callbackContext() const { return callbackContext_.get(); }

    static bool isOwnMirrorDisplay(platform::WindowServer& ws, platform::DisplayID display);
    // The function registered with the window server; `userInfo` is the manager's bridge.
    static void displayReconfigCallback(platform::DisplayID display, std::uint32_t flags,
                                        void* userInfo);

private:
    struct CallbackBridge;

    void handleReconfiguration(platform::DisplayID display, std::uint32_t flags);
    void refreshDisplayNames();
    void invalidateDDCTopologyForChangedChannels(const std::set<platform::DisplayID>& online);
    std::string externalChannelFingerprint(platform::DisplayID display);
    void startFollowUps(const std::shared_ptr<DisplayInfo>& display);
    void reapplyActiveAdjustment(platform::DisplayID display);
    void start(platform::Task<void> task);

    platform::MainLoop& loop_;
    platform::WindowServer& windowServer_;
    platform::Screens& screens_;
    ReconfigEvents& reconfigEvents_;
    DisplayManagerAccessor& accessor_;
    const DisplayNeighbours neighbours_;
    const bool demoMode_;
    std::shared_ptr<const DisplayInfo::Context> context_;

    ChannelFingerprints externalChannelFingerprints_;
    std::shared_ptr<CallbackBridge> callbackContext_;
    platform::Connection screenParamsObserver_;
    // A rebuild after a failed read of the online list is waiting.
    bool retryPending_ = false;
    // Posted jobs hold it weakly and do nothing once the manager is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so it goes first: the follow-ups still under way are freed with the manager.
    platform::TaskSet tasks_;
};

}  // namespace lumaren
