#pragma once

#include <functional>
#include <memory>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

// One frame of a display link: when it fired and when the next frame is due, in seconds of
// media time (the clock's uptime).
struct FrameTimes {
    double timestamp = 0;
    double targetTimestamp = 0;
};

// A display link: a main-loop timer at a screen's refresh rate. It can be paused; a paused link
// delivers nothing. Main loop only.
class FrameLink {
public:
    FrameLink(platform::MainLoop& loop, double framesPerSecond,
              std::function<void(const FrameTimes&)> tick);
    ~FrameLink();
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    void setPaused(bool paused);
    bool isPaused() const { return paused_; }
    double framesPerSecond() const { return fps_; }
    double period() const { return 1.0 / fps_; }

private:
    void fire();

    platform::MainLoop& loop_;
    const double fps_;
    std::function<void(const FrameTimes&)> tick_;
    platform::ScopedTimer timer_;
    bool paused_ = false;
};

// The panel's one animation clock: a critically damped spring stepped by the display link of
// the screen the panel is on. It moves one value from a start towards a target, hands every
// intermediate value to `onTick` and says once, through `onSettle`, when it has arrived.
// Media time is the clock's uptime. Main loop only.
class FrameSpring {
public:
    // The spring is the foundation's `kPanelResize` (12.5 π per second, critically damped): it
    // comes to rest in about a sixth of a second.
    // A late frame advances the simulation by this much at most.
    static constexpr double kMaxStep = 0.021;
    // The value counts as arrived within this distance of the target.
    static constexpr double kSettleDistance = 0.25;
    // The period assumed when the link's own one is implausible.
    static constexpr double kFallbackPeriodMs = 8.3;

    explicit FrameSpring(platform::MainLoop& loop);

    // Makes the link at `framesPerSecond` when there is none yet.
    void warm(double framesPerSecond);
    // Drops the link and makes a new one (the panel moved to a screen of another refresh rate).
    void retarget(double framesPerSecond);
    // Begins a flight; the current velocity carries over into it.
    void start(double from, double to);
    // Ends a flight without a callback.
    void stop();
    // The link's callback.
    void tick(const FrameTimes& frame);

    FrameLink* link() { return link_.get(); }
    bool active() const { return active_; }
    double velocity() const { return velocity_; }
    double from() const { return from_; }
    double target() const { return target_; }
    // Simulated time since the flight's start.
    double t() const { return t_; }

    // The closed-form position and velocity of the spring `t` seconds after it left `from`
    // with velocity `v0` towards `target`.
    static double position(double from, double target, double v0, double t);
    static double velocityAt(double from, double target, double v0, double t);

    std::function<void(double)> onTick;
    std::function<void()> onSettle;

private:
    double mediaTime() { return loop_.uptime(); }

    platform::MainLoop& loop_;
    std::unique_ptr<FrameLink> link_;
    bool active_ = false;
    platform::Motion::Token flying_;  // held during a flight
    double lastTick_ = 0;
    double t_ = 0;
    double from_ = 0;
    double target_ = 0;
    double v0_ = 0;
    double velocity_ = 0;
};

}  // namespace lumaren
