#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren::platform {

// The main loop of tests: nothing runs until the test says so, and time is virtual.
// advance() runs everything that falls due, in order, letting background work settle before
// each step, in microseconds of real time.
class ManualMainLoop final : public MainLoop {
public:
    ManualMainLoop();
    ~ManualMainLoop() override;

    void post(Job job) override;
    TimerId postAfter(double seconds, Job job) override;
    TimerId repeating(double interval, Job job) override;
    void cancel(TimerId id) override;
    Clock& clock() override { return clock_; }
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
    void discardPending() override;
    // On the virtual clock, as advance() does, stopping as soon as `done()` holds.
    bool turnUntil(const std::function<bool()>& done, double seconds) override;

    ManualClock& manualClock() { return clock_; }

    // Moves virtual time forward by `seconds`, running every job that falls due on the way.
    void advance(double seconds);
    // Runs the jobs due now (and those they post) until nothing is left to run now.
    void runUntilIdle();
    // Jobs and timers still waiting, due now or later.
    std::size_t pendingCount() const;

    // For a test whose other threads need the loop to turn (a thread that posts a question and
    // waits for the answer): runs what is due each time a job is posted or wake() is called,
    // until `done()` holds, blocking in between. False when `realSecondsLimit` of real time
    // passes first: a thread that never gets there would otherwise hang the test.
    bool runUntil(const std::function<bool()>& done, double realSecondsLimit = 20.0);
    // The same without running anything: blocks until `holds()`, looked at again each time a
    // job is posted or wake() is called.
    bool awaitPosted(const std::function<bool()>& holds, double realSecondsLimit = 20.0);
    // Has runUntil() and awaitPosted() look at their condition again: for a thread whose work
    // ended without posting. Any thread.
    void wake();

private:
    struct Key {
        std::int64_t due;  // clock ticks
        std::uint64_t seq;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
    };
    struct Entry {
        TimerId id;
        std::int64_t interval;  // ticks; 0 for one-shot jobs
        Job job;
    };

    TimerId schedule(std::int64_t due, std::int64_t interval, Job job);
    std::optional<std::pair<Key, Entry>> popDue(std::int64_t time);
    void runDue(std::int64_t time);
    std::int64_t firstDue() const;

    // Blocks until a post or wake() after `seen`, or until `deadline`; false at the deadline.
    bool awaitWake(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);
    std::uint64_t wakes() const;

    ManualClock clock_;
    const std::thread::id owner_;
    mutable std::mutex wakeMutex_;
    std::condition_variable woken_;
    std::uint64_t wakes_ = 0;  // posts and wake() calls so far
    mutable std::mutex mutex_;
    std::map<Key, Entry> queue_;
    std::unordered_map<TimerId, Key> keys_;
    std::uint64_t nextSeq_ = 1;
    TimerId nextId_ = 1;
    TimerId running_ = 0;  // the repeating timer being run, so a cancel from inside sticks
    bool runningCancelled_ = false;
};

}  // namespace lumaren::platform
