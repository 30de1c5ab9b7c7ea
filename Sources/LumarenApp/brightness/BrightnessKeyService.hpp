#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/KeyNeighbours.hpp"
#include "LumarenApp/brightness/VolumeService.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Screens.hpp"
#include "Platform/Workspace.hpp"

namespace lumaren {

class SettingsService;

// Makes the keyboard's brightness and volume keys act on external monitors: a session event
// tap sees every such key, decides at once whether the app takes it, and if so swallows it and
// steps the chosen displays' brightness (through the brightness service) or speaker volume
// (through the volume service) afterwards, on the main loop. Keys the app does not take reach
// the system unchanged. The tap needs the Accessibility trust: the service arms as soon as it
// exists, re-arms after the system switched the tap off, and tears down when the trust goes.
// Main loop only.
class BrightnessKeyService {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::Input& input;
        platform::Screens& screens;
        platform::Workspace& workspace;
        BrightnessService& brightness;
        VolumeService* volume = nullptr;
        SettingsService* settings = nullptr;
        platform::UserDefaults& defaults;
        DisplayManagerAccessor& displays;
        OnScreenDisplayCalls* osd = nullptr;
    };

    static constexpr std::uint64_t kEventMask = 0x4400;  // key down and system-defined
    static constexpr double kRetryInterval = 2.0;
    static constexpr double kSettleDelay = 3.0;
    static constexpr double kTrustWatchInterval = 0.5;
    static constexpr double kStepDuration = 0.2;
    static constexpr std::uint64_t kFineModifiers = platform::kFlagShift | platform::kFlagOption;
    static constexpr const char* kFineKeysKey = "lumaren.fineKeys";
    static constexpr const char* kAccessibilityPage =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

    explicit BrightnessKeyService(Dependencies dependencies);
    ~BrightnessKeyService();
    BrightnessKeyService(const BrightnessKeyService&) = delete;
    BrightnessKeyService& operator=(const BrightnessKeyService&) = delete;

    // Arms the tap; nothing when armed already. Without the trust it keeps retrying.
    void start();
    // Removes the tap; a retry under way goes on.
    void stop();
    // Arms (or starts retrying), has the system ask for the trust and opens its settings page.
    void requestAccess();
    // One brightness step from a global shortcut (also for the built-in display under the
    // pointer).
    void adjustFromShortcut(bool up);
    // One synthetic press and release of a media key: 0 volume up, 1 down, 7 mute.
    void postMediaKey(int keyType);

    bool isArmed() const { return eventTap_ != nullptr; }
    bool isRetrying() const { return pollTimer_.active(); }

    // The tap's callback: the event to let it pass, none to swallow it.
    std::optional<platform::InputEvent> handleEventFromCallback(std::uint32_t type,
                                                                const platform::InputEvent& event);

private:
    std::optional<platform::InputEvent> routeBrightnessPress(bool up,
                                                             const platform::InputEvent& event);
    std::optional<platform::InputEvent> routeVolumePress(int keyType,
                                                         const platform::InputEvent& event);
    // Displays named by the setting, or none for "under the pointer".
    std::optional<DisplayList> explicitTargets() const;
    // The display of the screen under the pointer, built in or not.
    std::shared_ptr<DisplayInfo> displayUnderPointer() const;
    std::shared_ptr<DisplayInfo> listed(platform::DisplayID id) const;
    void adjustDisplays(const DisplayList& displays, bool up, bool fine);
    void retryUntilArmed();
    void stopRetrying();
    void startTrustWatchdog();
    void retryTick();
    bool hasScreen(platform::DisplayID id) const;

    platform::MainLoop& loop_;
    platform::Input& input_;
    platform::Screens& screens_;
    platform::Workspace& workspace_;
    BrightnessService& brightness_;
    VolumeService* const volume_;
    SettingsService* const settings_;
    platform::UserDefaults& defaults_;
    DisplayManagerAccessor& displays_;
    OnScreenDisplayCalls* const osd_;

    std::shared_ptr<platform::EventTap> eventTap_;
    // The tap's weak hold on the service: it exists while the tap does.
    std::shared_ptr<int> tapOwner_;
    double disabledAt_ = 0;
    platform::ScopedTimer pollTimer_;
    platform::Connection activationObserver_;
    platform::ScopedTimer trustWatchdog_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
