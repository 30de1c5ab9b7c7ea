/*
 * Tells a click on the slider from a drag by counting the changes between begin() and end(): none
 * or one is a click, two or more a drag. It also decides when the slider may follow the shown
 * brightness.
 */
#include "LumarenApp/views/brightness/BrightnessEditState.hpp"

#include <cmath>

namespace lumaren {

void BrightnessEditState::begin() {
    isDragging_ = true;
    dragConfirmed_ = false;
    deferredFirstChange_ = false;
}

BrightnessEditState::Change BrightnessEditState::change() {
    if (!isDragging_) return Change::ignored;
    if (dragConfirmed_) return Change::write;
    if (deferredFirstChange_) {
        dragConfirmed_ = true;
        return Change::write;
    }
    deferredFirstChange_ = true;
    return Change::held;
}

BrightnessEditState::Release BrightnessEditState::end(std::function<void()> glideEnded) {
    isDragging_ = false;
    if (dragConfirmed_) return Release::drag;
    clickGliding_ = true;
    glideTimer_ = platform::AnimationTimer(
        loop_, loop_.postAfter(kGlideHold, [this, glideEnded = std::move(glideEnded)] {
            glideTimer_ = {};
            clickGliding_ = false;
            if (glideEnded) glideEnded();
        }));
    return Release::click;
}

bool BrightnessEditState::follow(double shown, double slider, double threshold) {
    if (clickGliding_) {
        // Coming close ends the glide early, but the timer still runs out and calls glideEnded.
        // This call answers false even so; the next one is the first to use the threshold.
        if (std::abs(shown - slider) < kCloseEnough) clickGliding_ = false;
        return false;
    }
    if (isDragging_) return false;
    return std::abs(shown - slider) >= threshold;
}

}  // namespace lumaren
