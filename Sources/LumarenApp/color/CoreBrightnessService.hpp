#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/ScreenEffects.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// Night Shift, True Tone and the dark appearance: reads the three system-wide screen effects,
// switches them, and publishes their state for the panel, the settings window and the shell.
// Main loop; the reads run on a serial queue of their own.
class CoreBrightnessService {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::ScreenEffects& effects;
        // Usage statistics: "nightShift", "trueTone" and "darkMode" setting changes.
        vy::UsageEvents* usage = nullptr;
    };

    // A read of the appearance this soon after our own switch is ignored: the system may not
    // show the change yet.
    static constexpr double kDarkModeMask = 3.0;
    // The appearance switch waits this long, so the control that asked can finish drawing.
    static constexpr double kDarkModeSwitchDelay = 0.12;
    static constexpr double kTrueToneReenableDelay = 0.3;

    // Creates the clients, reads the state once and follows the system's changes from then on.
    explicit CoreBrightnessService(Dependencies dependencies);
    ~CoreBrightnessService();
    CoreBrightnessService(const CoreBrightnessService&) = delete;
    CoreBrightnessService& operator=(const CoreBrightnessService&) = delete;

    // Reads the three states off the main loop and publishes the known ones. Returns at once;
    // readings publish in the order they were asked for.
    void refresh();
    void setNightShift(bool on);
    void setTrueTone(bool on);
    // Published at once; the system follows in the background.
    void setDarkMode(bool dark);
    // When True Tone is supported, available and on: switches it off, and on again 0.3 s
    // later, so a panel that stopped applying it after a wake picks it up again.
    bool reassertTrueTone();

    platform::Published<bool> nightShiftEnabled{false};
    platform::Published<bool> trueToneEnabled{false};
    platform::Published<bool> darkModeEnabled{false};
    // True Tone is supported and available right now.
    platform::Published<bool> trueToneAvailable{false};
    // A Night Shift client exists.
    bool nightShiftAvailable() const { return blueLightClient_; }

private:
    struct Reading {
        std::optional<bool> nightShift;
        bool trueToneKnown = false;
        std::optional<bool> trueTone;
        std::optional<bool> dark;
    };
    struct Alive {};

    static Reading read(platform::ScreenEffects& effects, bool blueLightClient,
                        bool trueToneClient);
    void publish(const Reading& reading);

    platform::MainLoop& loop_;
    platform::ScreenEffects& effects_;
    vy::UsageEvents* const usage_;
    bool blueLightClient_ = false;
    bool trueToneClient_ = false;
    // When this service last switched the appearance (monotonic); none before the first time.
    std::optional<double> lastDarkModeSetAt_;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    std::vector<platform::Connection> observers_;
    // Last: its reads finish before the rest goes.
    platform::SerialQueue reads_{"com.lumaren.screen-effects"};
};

}  // namespace lumaren
