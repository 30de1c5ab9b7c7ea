#pragma once

#include <map>
#include <memory>
#include <optional>

#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class SettingsService;

// Lets the external displays follow the built-in panel's brightness, which the system moves
// with the room's light and the user's keys. While on, it reads the panel every 2 s and on every
// change the system reports, maps the reading to a brightness per external display and moves
// each there in a 0.4 s ramp through the brightness service, as an automatic change.
//   relative (default): each display keeps the offset the user set against the panel;
//   absolute: each display takes the panel's value scaled by the sensitivity, or, with
//             "Match brightness by luminance", the share of its own peak that gives the same
//             light as the panel.
// Manual changes re-anchor the offsets (relative) or hold the following off for 30 s (absolute).
//
// Main loop. The panel is read off the main loop under the brightness service's time-out.
// Create it with create().
class AutoBrightnessService {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::Registry& registry;
        platform::NativeBrightness& nativeBrightness;
        platform::UserDefaults& defaults;
        platform::NotificationCenter& notifications;
        DisplayManagerAccessor& displays;
        BrightnessService& brightness;
        // "Match brightness by luminance" and the built-in factor; without it neither applies.
        SettingsService* settings = nullptr;
        vy::UsageEvents* usage = nullptr;
        // The demonstration mode: nothing stored is read, and following stays off.
        bool demoMode = false;
    };

    static constexpr const char* kEnabledKey = "lumaren.AutoBrightnessEnabled";
    static constexpr const char* kSensitivityKey = "lumaren.AutoBrightnessSensitivity";
    static constexpr const char* kRelativeKey = "lumaren.AutoBrightnessRelative";

    static constexpr double kPollInterval = 2.0;       // seconds
    static constexpr double kBuiltinThreshold = 0.02;  // of the panel's 0…1
    static constexpr double kMinimumChange = 2.0;      // brightness points
    static constexpr double kManualHold = 30.0;        // seconds, absolute mapping
    static constexpr double kRampDuration = 0.4;       // seconds

    // Made, with the stored preferences loaded (and following resumed when it was on).
    static std::shared_ptr<AutoBrightnessService> create(Dependencies dependencies);
    explicit AutoBrightnessService(Dependencies dependencies);
    ~AutoBrightnessService();
    AutoBrightnessService(const AutoBrightnessService&) = delete;
    AutoBrightnessService& operator=(const AutoBrightnessService&) = delete;

    const platform::Published<bool>& isEnabled() const { return isEnabled_; }
    const platform::Published<double>& sensitivity() const { return sensitivity_; }
    const platform::Published<bool>& relativeMode() const { return relativeMode_; }
    // The panel's last reading 0…1, 0 when it could not be read.
    const platform::Published<double>& builtinBrightness() const { return builtinBrightness_; }
    const platform::Published<bool>& hasPolled() const { return hasPolled_; }

    void setEnabled(bool on);
    void setSensitivity(double value);
    void setRelativeMode(bool on);

    // The offset kept for a display (relative mapping), in brightness points.
    std::optional<double> offset(platform::DisplayID display) const;

    // The built-in panel's brightness 0…1: the first active built-in display through the
    // system's brightness function, else its user brightness, else the first connect entry of
    // the registry with a "brightness" above 0 that belongs to no online external display.
    // Blocking; any thread.
    static std::optional<double> readBuiltinBrightness(platform::WindowServer& windowServer,
                                                       platform::NativeBrightness& native,
                                                       platform::Registry& registry);

private:
    struct Reading {
        std::optional<double> builtin;
        std::optional<double> linear;
    };

    void loadPrefs();
    void savePrefs();
    void startPolling();
    void stopPolling();
    platform::Task<void> pollLoop();
    // One pass with a fresh reading, taken off the main loop.
    platform::Task<void> pass(bool force);
    void applyBrightness(const Reading& reading, bool force);
    double luminanceMatched(const DisplayInfo& builtin, const DisplayInfo& display,
                            double linear) const;

    platform::MainLoop& loop_;
    platform::WindowServer& windowServer_;
    platform::Registry& registry_;
    platform::NativeBrightness& nativeBrightness_;
    platform::UserDefaults& defaults_;
    platform::NotificationCenter& notifications_;
    DisplayManagerAccessor& displays_;
    BrightnessService& brightness_;
    SettingsService* const settings_;
    vy::UsageEvents* const usage_;
    const bool demoMode_;

    platform::Published<bool> isEnabled_{false};
    platform::Published<double> sensitivity_{1.0};
    platform::Published<bool> relativeMode_{true};
    platform::Published<double> builtinBrightness_{0.0};
    double lastAppliedBrightness_ = -1.0;
    std::map<platform::DisplayID, double> offsets_;
    bool needsRebaseline_ = false;
    std::optional<double> lastExternalManualAdjust_;  // monotonic seconds
    platform::Published<bool> hasPolled_{false};
    platform::TaskHandle pollingTask_;
    platform::Connection builtinChangeObserver_;
    platform::Connection externalAdjustObserver_;
    platform::Connection builtinAdjustObserver_;
    bool isLoadingPrefs_ = false;
    // Last: going first, it frees every pass and the polling loop, parked or not yet run.
    platform::TaskSet tasks_;
};

}  // namespace lumaren
