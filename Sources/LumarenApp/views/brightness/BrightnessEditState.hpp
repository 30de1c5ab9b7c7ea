#pragma once

#include <functional>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

// How a brightness slider tells a click from a drag and keeps from fighting the values the
// service writes back. The first value change of an edit is held back; from the second on,
// every value goes out at once (a drag). A release after at most one change is a click: the
// display glides to the slider's value and the slider holds still until the display comes
// within 0.75 of it or 600 ms have passed. Outside an edit and a glide the slider follows.
// Main loop.
class BrightnessEditState {
public:
    static constexpr double kGlideHold = 0.6;     // seconds
    static constexpr double kCloseEnough = 0.75;  // brightness points

    enum class Change { ignored, held, write };
    enum class Release { drag, click };

    explicit BrightnessEditState(platform::MainLoop& loop) : loop_(loop) {}

    bool isDragging() const { return isDragging_; }
    bool clickGliding() const { return clickGliding_; }

    // Editing starts: a new edit, whatever came before (a running glide goes on).
    void begin();
    // A value change: ignored outside an edit, held for the first, written from the second on.
    Change change();
    // Editing ends. For a click the glide hold starts; its own 600 ms timer ends it (a newer
    // glide replaces the timer, so an older timer never ends a newer glide) and then runs
    // `glideEnded`.
    Release end(std::function<void()> glideEnded);
    // The shown value moved to `shown` while the slider holds `slider`: true when the slider
    // should take it. A glide ends early once within 0.75 (the slider stays); an edit holds the
    // slider; otherwise a move of at least `threshold` is followed.
    bool follow(double shown, double slider, double threshold);

private:
    platform::MainLoop& loop_;
    bool isDragging_ = false;
    bool dragConfirmed_ = false;
    bool deferredFirstChange_ = false;
    bool clickGliding_ = false;
    // The slider may still take the display's value when the hold ends: no rest before.
    platform::AnimationTimer glideTimer_;
};

}  // namespace lumaren
