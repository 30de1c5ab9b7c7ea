#pragma once

#include <array>
#include <memory>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// What the wake restore does to the displays and the app, step by step.
class WakeSteps {
public:
    virtual ~WakeSteps() = default;
    virtual void refreshDisplays() = 0;
    // The display list as it is now.
    virtual DisplayList displays() = 0;
    // The software dimmer of a display without native brightness, when its factor is below 1.
    virtual void reapplySoftwareBrightness(const std::shared_ptr<DisplayInfo>& display) = 0;
    // The saved image adjustment, unless paused.
    virtual void reapplyGamma(const std::shared_ptr<DisplayInfo>& display) = 0;
    // The remembered mode, then the saved colour mode of an external display.
    virtual void restoreColorModeAfterWake(const std::shared_ptr<DisplayInfo>& display) = 0;
    // True when True Tone was switched off and on again.
    virtual bool reassertTrueTone() = 0;
    virtual void reapplyExtraBrightness() = 0;
    // The three passes are over: what they were to bring back is judged.
    virtual void passesEnded() {}
    // The hidden panel gets a fresh window surface; nothing while it is shown or absent.
    virtual void renewPanelSurface() = 0;
};

// Puts the display state back after the system or the screens wake: 2 s after the wake the
// display list is refreshed, 0.5 s later three passes over the displays follow, 0, 4 and 8 s
// apart, so a display that comes back late is still served. After a full system wake True
// Tone is re-asserted once an external display is there. One restore at a time; a wake during
// a restore starts nothing (a system wake still raises `fullWakePending`). Main loop only.
class WakeRestore {
public:
    static constexpr double kRefreshDelay = 2.0;
    static constexpr double kSettleDelay = 0.5;
    static constexpr std::array<double, 3> kWakeDelays = {0.0, 4.0, 8.0};

    WakeRestore(platform::MainLoop& loop, WakeSteps& steps);
    ~WakeRestore();
    WakeRestore(const WakeRestore&) = delete;
    WakeRestore& operator=(const WakeRestore&) = delete;

    // The system (not only the screens) woke: True Tone is due once an external is back.
    void markFullWake() { fullWakePending_ = true; }
    // The restore; nothing while one runs.
    void onWake();
    // The way out: a restore under way runs none of its steps still due.
    void stop() { wakeTask_.cancel(); }

    bool running() const { return wakeTask_.valid(); }
    bool fullWakePending() const { return fullWakePending_; }

private:
    platform::Task<void> restore();
    void finished();

    platform::MainLoop& loop_;
    WakeSteps& steps_;
    platform::TaskHandle wakeTask_;
    platform::Motion::Token restoring_;
    bool fullWakePending_ = false;
    platform::TaskSet tasks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
