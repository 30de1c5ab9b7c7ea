#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

// Ramps a number from a start to a target in a fixed number of timed steps with an ease-out
// curve, calling a handler with each value; the last call carries the exact target with
// `finished` true. One per display and owner, reused: a new ramp replaces the running one.
// Main loop only. Always held by a shared_ptr, so a step that finds its animator gone does
// nothing.
class BrightnessAnimator : public std::enable_shared_from_this<BrightnessAnimator> {
public:
    using StepHandler = std::function<void(double value, bool finished)>;

    explicit BrightnessAnimator(platform::MainLoop& loop) : loop_(loop) {}
    ~BrightnessAnimator();
    BrightnessAnimator(const BrightnessAnimator&) = delete;
    BrightnessAnimator& operator=(const BrightnessAnimator&) = delete;

    // The first value comes one interval (duration / steps) after this call.
    void animate(double from, double to, int steps, double duration, StepHandler handler);
    // Stops the running ramp without calling the handler again.
    void cancel();

    bool isRunning() const { return timer_.has_value(); }
    double targetValue() const { return targetValue_; }

    // The eased value of step `step` of `total`: start + (target − start)·(1 − (1 − t)²).
    static double easedValue(double start, double target, int step, int total);

private:
    void tick();

    platform::MainLoop& loop_;
    std::optional<platform::TimerId> timer_;
    platform::Motion::Token running_;  // a ramp moves the sliders that show it
    int currentStep_ = 0;
    int totalSteps_ = 0;
    double startValue_ = 0;
    double targetValue_ = 0;
    StepHandler stepHandler_;
};

}  // namespace lumaren
