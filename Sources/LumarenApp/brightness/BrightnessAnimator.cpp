/*
 * Drives a ramp from one repeating loop timer: animate() stores the ends and the handler, each
 * tick moves on one step, and the last tick stops the timer before it hands out the exact target.
 */
#include "LumarenApp/brightness/BrightnessAnimator.hpp"

#include <algorithm>

namespace lumaren {

BrightnessAnimator::~BrightnessAnimator() {
    cancel();
}

double BrightnessAnimator::easedValue(double start, double target, int step, int total) {
    // A total of 0 counts as finished. Halfway, t = 0.5 gives 1 − 0.25 = 0.75, so a ramp from 0 to
    // 100 already stands at 75.
    const double t = total > 0 ? static_cast<double>(step) / total : 1.0;
    return start + (target - start) * (1 - (1 - t) * (1 - t));
}

void BrightnessAnimator::animate(double from, double to, int steps, double duration,
                                 StepHandler handler) {
    cancel();
    currentStep_ = 0;
    totalSteps_ = std::max(1, steps);
    startValue_ = from;
    targetValue_ = to;
    stepHandler_ = std::move(handler);
    const double interval = std::max(0.0, duration) / totalSteps_;
    timer_ = loop_.repeating(interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
    running_ = platform::Motion::Token::start();
}

void BrightnessAnimator::cancel() {
    if (timer_) loop_.cancel(*std::exchange(timer_, std::nullopt));
    running_.release();
}

void BrightnessAnimator::tick() {
    if (!timer_) return;
    ++currentStep_;
    if (currentStep_ < totalSteps_) {
        if (stepHandler_)
            stepHandler_(easedValue(startValue_, targetValue_, currentStep_, totalSteps_), false);
        return;
    }
    // Stopped before the final call, so a ramp started by the handler is not cancelled afterwards.
    cancel();
    // The handler may start a new ramp: take it out first.
    auto handler = std::move(stepHandler_);
    stepHandler_ = nullptr;
    if (handler) handler(targetValue_, true);
}

}  // namespace lumaren
