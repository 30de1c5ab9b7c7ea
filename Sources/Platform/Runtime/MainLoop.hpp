#pragma once

#include <atomic>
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

    // A person's input for the app, as the platform hands it over: a press of its menu-bar
    // item, a click or a key in one of its windows, a hot key, an event its taps or monitors
    // see. Posted like any job. Once the loop takes input no more (stopTakingInput), input still
    // waiting is let go unrun, and so is the work input set off on the loop: the jobs an input
    // job posts, the timers it sets (each of their runs), and what those post and set in turn.
    // What comes back from another thread is the work's own, not input's. Any thread.
    void postInput(Job job) { post(asInput(std::move(job))); }
    // For the way out: from now on nothing a person does, or did, sets anything more off. The
    // job running now (a quit a press asked for) goes on, and what it posts from here on is not
    // input. On the loop only.
    void stopTakingInput() {
        takesInput_ = false;
        inInput_ = false;
    }
    // Input is taken again, for what the loop runs from now on (another app's start on a loop
    // that outlived the last one's way out). On the loop only.
    void resumeTakingInput() { takesInput_ = true; }
    bool takesInput() const { return takesInput_.load(); }

    double now() { return clock().now(); }
    double uptime() { return clock().uptime(); }

protected:
    // What the implementations do with every job handed to post, postAfter and repeating: one
    // handed over on the loop by work input set off is input's too.
    Job adopt(Job job) {
        // The loop's own flag, read on the loop only.
        if (isCurrent() && inInput_) return asInput(std::move(job));
        return job;
    }
    // Where the implementations run a job: it is input's only when asInput() made it so.
    void runJob(const Job& job) {
        const bool outer = std::exchange(inInput_, false);
        job();
        inInput_ = outer && takesInput();
    }

private:
    Job asInput(Job job) {
        return [this, job = std::move(job)] {
            if (!takesInput()) return;
            const bool outer = std::exchange(inInput_, true);
            job();
            inInput_ = outer && takesInput();
        };
    }

    std::atomic<bool> takesInput_{true};
    // On the loop: the job running now is input's, or was set off by it.
    bool inInput_ = false;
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
