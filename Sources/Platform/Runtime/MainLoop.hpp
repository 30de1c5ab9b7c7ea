#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "Platform/Runtime/Clock.hpp"

namespace lumaren::platform {

using TimerId = std::uint64_t;

// The one loop that runs services, views and all observable state. post/postAfter/repeating
// may be called from any thread; the jobs run on the loop, in order of their due time and,
// for equal times, of posting.
class MainLoop {
public:
    using Job = std::function<void()>;

    virtual ~MainLoop() = default;

    virtual void post(Job job) = 0;
    virtual TimerId postAfter(double seconds, Job job) = 0;
    // First run one interval from now, then every interval until cancelled.
    virtual TimerId repeating(double interval, Job job) = 0;
    // Cancelling an id that already ran or was cancelled is harmless.
    virtual void cancel(TimerId id) = 0;
    virtual Clock& clock() = 0;
    virtual bool isCurrent() const = 0;
    // Lets go of every job and timer still waiting, without running them, and of those that
    // letting them go posts in turn; a task waiting on one of them is freed with it. For the way
    // out, once the loop will not turn again. Call it on the loop's thread.
    virtual void discardPending() = 0;

    // Runs the loop's work from inside a job of its own until `done()` holds or `seconds` of its
    // clock have passed; whether `done()` held. What was posted before that job comes first, in
    // order. For the way out, which lets work already in flight on the loop finish before what it
    // uses goes. A loop that cannot turn from inside (none here) only looks at `done()`. On the
    // loop only.
    virtual bool turnUntil(const std::function<bool()>& done, double seconds) {
        (void)seconds;
        return done();
    }

    // `hook` runs on the loop each time the loop has run everything it had to do and is about
    // to wait for more. A loop that never waits (the tests' manual loop) never runs it; it then
    // answers 0. Removing an id twice is harmless. On the loop only.
    virtual TimerId addIdleHook(Job hook) {
        (void)hook;
        return 0;
    }
    virtual void removeIdleHook(TimerId) {}

    double now() { return clock().now(); }
    double uptime() { return clock().uptime(); }
};

// Cancels its timer when it goes away.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ScopedTimer(MainLoop& loop, TimerId id) : loop_(&loop), id_(id) {}
    ScopedTimer(ScopedTimer&& other) noexcept
        : loop_(std::exchange(other.loop_, nullptr)), id_(other.id_) {}
    ScopedTimer& operator=(ScopedTimer&& other) noexcept {
        if (this != &other) {
            cancel();
            loop_ = std::exchange(other.loop_, nullptr);
            id_ = other.id_;
        }
        return *this;
    }
    ~ScopedTimer() { cancel(); }

    void cancel() {
        if (loop_) std::exchange(loop_, nullptr)->cancel(id_);
    }
    bool active() const { return loop_ != nullptr; }

private:
    MainLoop* loop_ = nullptr;
    TimerId id_ = 0;
};

}  // namespace lumaren::platform
