/*
 * Two animators step a value from a repeating timer and report it through callbacks. Each tick
 * computes the value from the time elapsed since the start, not from the previous step, so late
 * ticks add no drift.
 */
#include "LumarenApp/views/foundation/SpringAnimator.hpp"

#include <cmath>

#include "LumarenApp/osd/BezierCurve.hpp"

namespace lumaren {

SpringAnimator::SpringAnimator(platform::MainLoop& loop, SpringCurve curve, double tolerance)
    : loop_(loop), curve_(curve), tolerance_(tolerance) {}

void SpringAnimator::animateTo(double target) {
    // Mid-flight the value may equal the new target while still moving, so only a resting one
    // returns early. The target is still stored, since stop() can leave an older one behind.
    if (!active() && target == value_) {
        target_ = target;
        return;
    }
    from_ = value_;
    v0_ = velocity_;
    target_ = target;
    start_ = loop_.uptime();
    if (!active())
        timer_ =
            platform::AnimationTimer(loop_, loop_.repeating(kFrameInterval, [this] { tick(); }));
}

void SpringAnimator::jumpTo(double value) {
    // Reports the value even if unchanged, but never calls onSettle.
    timer_.cancel();
    value_ = target_ = value;
    velocity_ = 0;
    if (onValue) onValue(value_);
}

void SpringAnimator::stop() {
    timer_.cancel();
    velocity_ = 0;
}

void SpringAnimator::tick() {
    const auto s = curve_.at(loop_.uptime() - start_, from_, target_, v0_);
    // Nearness alone would end an overshooting spring as it crosses the target at speed.
    if (std::abs(s.value - target_) < tolerance_ &&
        std::abs(s.velocity) < tolerance_ * curve_.omega) {
        timer_.cancel();
        value_ = target_;
        velocity_ = 0;
        if (onValue) onValue(value_);
        if (onSettle) onSettle();
        return;
    }
    value_ = s.value;
    velocity_ = s.velocity;
    if (onValue) onValue(value_);
}

void EaseOutFade::run(double from, double to, double duration, std::function<void(double)> onValue,
                      std::function<void()> onDone) {
    timer_.cancel();
    onValue_ = std::move(onValue);
    onDone_ = std::move(onDone);
    from_ = from;
    to_ = to;
    duration_ = duration;
    start_ = loop_.uptime();
    // Returning here also keeps tick() from dividing by zero.
    if (duration <= 0) {
        value_ = to;
        if (onValue_) onValue_(to);
        // Moved out before the call, so a callback that starts another run does not overwrite
        // itself while executing.
        if (auto done = std::move(onDone_)) done();
        return;
    }
    // The starting value is not reported; the first onValue comes with the first tick.
    value_ = from;
    timer_ = platform::AnimationTimer(
        loop_, loop_.repeating(SpringAnimator::kFrameInterval, [this] { tick(); }));
}

void EaseOutFade::tick() {
    const double progress = (loop_.uptime() - start_) / duration_;
    if (progress >= 1) {
        timer_.cancel();
        value_ = to_;
        if (onValue_) onValue_(to_);
        if (auto done = std::move(onDone_)) done();
        return;
    }
    value_ = from_ + (to_ - from_) * BezierCurve::easeOut().valueAt(progress);
    if (onValue_) onValue_(value_);
}

}  // namespace lumaren
