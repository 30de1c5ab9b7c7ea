#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LumarenApp/color/DisplayColorMode.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "Platform/ColorModes.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

// How an external display is driven at its current timing: encoding, range and bit depth. A
// choice is verified by reading the display back, remembered per display UUID and put back at
// launch, after wake and after the display is connected again. Main loop only.
class DisplayColorModeService final : public ColorModeCalls {
public:
    static constexpr const char* kPreferenceKeyPrefix = "lumaren.DisplayColorMode.preferred.";
    static constexpr const char* kNeedsRefresh = "lumaren.displayColorModeNeedsRefresh";
    static constexpr const char* kUsageAction = vy::ActionName::colorMode;
    // A switch is read back at once, then every kVerifyInterval up to kVerifyRetries more times.
    static constexpr double kVerifyInterval = 0.1;
    static constexpr int kVerifyRetries = 20;
    static constexpr double kLaunchDelay = 1.0;
    static constexpr double kAfterModeRestoreDelay = 0.25;
    // The longest wait for the display-mode restore a wake started.
    static constexpr double kModeRestoreWait = 60.0;

    using ModeRestore = ResolutionService::ModeRestore;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        // None: the platform offers no colour modes, and no display has a context.
        platform::ColorModes* colorModes = nullptr;
        platform::UserDefaults& defaults;
        platform::NotificationCenter& notifications;
        vy::UsageEvents* usage = nullptr;
        ColorModeTexts texts;
        // Puts back the display mode a display had before sleep; none when there is nothing
        // to do. May be empty.
        std::function<std::shared_ptr<ModeRestore>(platform::DisplayID)> restoreDisplayMode;
    };

    explicit DisplayColorModeService(Dependencies dependencies);
    DisplayColorModeService(const DisplayColorModeService&) = delete;
    DisplayColorModeService& operator=(const DisplayColorModeService&) = delete;

    // None for a built-in display or one whose colour modes can't be read.
    std::optional<DisplayColorModeSnapshot> snapshot(const DisplayInfo& display);
    // The stored choice; none when there is none or it does not decode.
    std::optional<SavedColorMode> preferredMode(const std::string& displayUUID) const;

    // Switches to `mode` (one of the snapshot's compatible modes), verifies it and stores it.
    platform::Task<std::optional<DisplayColorModeSnapshot>> selectMode(
        DisplayColorMode mode, std::shared_ptr<DisplayInfo> display);
    // Forgets the choice and goes back to the platform's preferred encoding and depth.
    platform::Task<std::optional<DisplayColorModeSnapshot>> useAutomaticMode(
        std::shared_ptr<DisplayInfo> display);
    // True only when the stored choice was switched to and verified.
    platform::Task<bool> restoreSavedModeIfNeeded(std::shared_ptr<DisplayInfo> display);

    // The triggers; each returns at once.
    void restoreAtLaunchIfNeeded(DisplayManager& manager);
    void restoreAfterWakeIfNeeded(const std::shared_ptr<DisplayInfo>& display);
    void restoreAfterConnectionIfNeeded(const std::shared_ptr<DisplayInfo>& display) override;

    const std::set<std::string>& applyingUUIDs() const { return applyingUUIDs_; }
    const ColorModeTexts& texts() const { return deps_.texts; }

private:
    using ModePair = std::pair<platform::ColorModeObject, DisplayColorMode>;
    struct ModeContext {
        std::shared_ptr<platform::ColorModeDisplay> display;
        DisplayColorMode current;
        std::vector<ModePair> compatibleModes;
    };
    struct DisplayEntry {
        std::shared_ptr<platform::ColorModeDisplay> display;
        bool isExternal = false;
    };

    static std::optional<DisplayColorMode> makeMode(const platform::ColorModeObject& object);
    std::optional<DisplayEntry> displayEntry(platform::DisplayID display);
    std::optional<ModeContext> modeContext(platform::DisplayID display);
    static DisplayColorModeSnapshot snapshotOf(const ModeContext& context);
    bool isCurrentDisplay(const DisplayInfo& display);
    std::optional<DisplayTiming> currentTiming(platform::DisplayID display);
    platform::Task<std::optional<DisplayColorModeSnapshot>> selectCompatibleMode(
        DisplayColorMode mode, std::shared_ptr<DisplayInfo> display);
    platform::Task<std::optional<DisplayColorModeSnapshot>> applyMode(ModePair target,
                                                                      ModeContext context,
                                                                      platform::DisplayID display);

    platform::Task<void> launchRestore(DisplayManager* manager);
    platform::Task<void> wakeRestore(std::shared_ptr<DisplayInfo> display,
                                     std::shared_ptr<ModeRestore> modeRestore);
    platform::Task<void> restoreAndAnnounce(std::shared_ptr<DisplayInfo> display);
    bool wantsRestore(const DisplayInfo& display) const;

    Dependencies deps_;
    std::set<std::string> applyingUUIDs_;
    // The triggers' tasks: they end with the service.
    platform::TaskSet tasks_;
};

}  // namespace lumaren
