#pragma once

#include <functional>

#include "LumarenApp/views/foundation/SpringCurve.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

// Moves one value along a spring, stepped by a repeating main-loop timer (so tests drive it on
// the virtual clock). A new target during a flight keeps the current velocity. The timer runs
// only during a flight. Main loop only.
class SpringAnimator {
public:
    static constexpr double kFrameInterval = 1.0 / 120;

    // `tolerance`: how close (in the value's units, and per 1/ω second of speed) the value must
    // come before the flight settles on the target exactly.
    explicit SpringAnimator(platform::MainLoop& loop, SpringCurve curve = kPanelResize,
                            double tolerance = 0.01);

    double value() const { return value_; }
    double target() const { return target_; }
    double velocity() const { return velocity_; }
    bool active() const { return timer_.active(); }

    // Starts (or redirects) a flight from the current value and velocity. Asking for the value
    // already held at rest does nothing.
    void animateTo(double target);
    // Takes the value at once, without a flight.
    void jumpTo(double value);
    // Ends a flight where it is; no settle callback.
    void stop();

    // Each new value, the target included; and the end of a flight.
    std::function<void(double)> onValue;
    std::function<void()> onSettle;

private:
    void tick();

    platform::MainLoop& loop_;
    SpringCurve curve_;
    double tolerance_;
    double value_ = 0;
    double target_ = 0;
    double velocity_ = 0;
    double from_ = 0;
    double v0_ = 0;
    double start_ = 0;
    platform::AnimationTimer timer_;
};

// A fade from one value to another over a fixed time, eased out, stepped like the spring.
class EaseOutFade {
public:
    explicit EaseOutFade(platform::MainLoop& loop) : loop_(loop) {}

    // A duration of 0 or less delivers `to` and ends at once. A new run replaces the current one
    // (which then never reports its end).
    void run(double from, double to, double duration, std::function<void(double)> onValue,
             std::function<void()> onDone = {});
    void cancel() { timer_.cancel(); }
    bool active() const { return timer_.active(); }
    double value() const { return value_; }

private:
    void tick();

    platform::MainLoop& loop_;
    double from_ = 0, to_ = 0, duration_ = 0, start_ = 0, value_ = 0;
    std::function<void(double)> onValue_;
    std::function<void()> onDone_;
    platform::AnimationTimer timer_;
};

}  // namespace lumaren
