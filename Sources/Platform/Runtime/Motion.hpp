#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren::platform {

// Counts the animations on screen right now (a spring in flight, a fade, a spinner turning) and
// the work still out that the app was asked for (a write paced for later, one on another thread,
// a transaction the window server has yet to answer) or that the machine set off (a display's
// picture to put back once it has joined or woken). The app is at rest when none runs and its
// loop has nothing left to do; the system's tools wait for that moment before they look at or
// click the app's windows. Any thread.
namespace Motion {

std::int64_t running();
bool idle();

// Held for as long as one animation runs; a default-made token holds nothing.
class Token {
public:
    Token() = default;
    static Token start();
    Token(Token&& other) noexcept : held_(other.held_) { other.held_ = false; }
    Token& operator=(Token&& other) noexcept;
    ~Token() { release(); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    void release();
    bool held() const { return held_; }

private:
    bool held_ = false;
};

// Lets go of `token` on `loop`, behind what is posted there already: for work that ends on another
// thread. Let go there, the loop could sleep on with nothing to make it look for rest again.
void releaseOn(MainLoop& loop, Token token);

}  // namespace Motion

// The timer that steps an animation: the animation counts as running (Motion) for as long as the
// timer is set. A drop-in for ScopedTimer.
class AnimationTimer {
public:
    AnimationTimer() = default;
    AnimationTimer(MainLoop& loop, TimerId id)
        : timer_(loop, id), running_(Motion::Token::start()) {}
    AnimationTimer(AnimationTimer&&) noexcept = default;
    AnimationTimer& operator=(AnimationTimer&& other) noexcept {
        if (this != &other) {
            cancel();
            timer_ = std::move(other.timer_);
            running_ = std::move(other.running_);
        }
        return *this;
    }

    void cancel() {
        timer_.cancel();
        running_.release();
    }
    bool active() const { return timer_.active(); }

private:
    ScopedTimer timer_;
    Motion::Token running_;
};

// Holds the app from rest while work off the loop that has no time-out of its own runs (a read of
// the disk or of the window server), until released and for at most `seconds` of `loop`: a wait
// covers what the work shows once it is back, and a read that never ends keeps no wait for ever.
// The work itself goes on past the bound. Main loop only; a default-made one holds nothing.
class BoundedHold {
public:
    BoundedHold() = default;
    BoundedHold(MainLoop& loop, double seconds);
    BoundedHold(BoundedHold&&) noexcept = default;
    BoundedHold& operator=(BoundedHold&& other) noexcept {
        if (this != &other) {
            release();
            held_ = std::move(other.held_);
        }
        return *this;
    }
    ~BoundedHold() { release(); }
    BoundedHold(const BoundedHold&) = delete;
    BoundedHold& operator=(const BoundedHold&) = delete;

    void release();

private:
    // Shared with the bound's timer, which lets go of it when it fires.
    std::shared_ptr<AnimationTimer> held_;
};

}  // namespace lumaren::platform
