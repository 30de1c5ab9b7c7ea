#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace lumaren::platform {

// Time as the app sees it, in seconds. Wall time is for timestamps people read; monotonic time
// never goes back and is what every delay and deadline is measured on; uptime is the time
// since the machine started (monotonic on Linux).
class Clock {
public:
    virtual ~Clock() = default;

    virtual double now() const = 0;  // seconds since the Unix epoch
    virtual double monotonic() const = 0;
    virtual double uptime() const = 0;

    // Blocks the calling thread until `pred()` holds or monotonic() reaches `deadline`, and returns
    // pred's last answer. `pred` runs without any lock of the clock held; whoever changes what it
    // reads calls notifyWaiters() afterwards. Simulated delays of the platform layer wait here,
    // so the manual clock can move them along with virtual time.
    virtual bool waitUntil(double deadline, const std::function<bool()>& pred) = 0;
    virtual void notifyWaiters() = 0;

    bool waitFor(double seconds, const std::function<bool()>& pred) {
        return waitUntil(monotonic() + seconds, pred);
    }
    void sleepFor(double seconds) {
        waitUntil(monotonic() + seconds, [] { return false; });
    }
};

// The real clock of the running app.
class SystemClock final : public Clock {
public:
    double now() const override;
    double monotonic() const override;
    double uptime() const override;
    bool waitUntil(double deadline, const std::function<bool()>& pred) override;
    void notifyWaiters() override;

    static SystemClock& shared();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
};

// Virtual time for tests. Nothing moves until advanceTo() is called (the manual main loop does it).
// Time is kept in whole nanoseconds and starts at 0, so sums of delays compare exactly.
// A background thread waiting on this clock counts as idle, so the loop knows when all
// background work has settled. The thread that created the clock (the test's thread) may wait
// on it too: time then jumps straight to the next deadline, as if that thread had been blocked.
class ManualClock final : public Clock {
public:
    static constexpr double kDefaultWallStart = 1767225600.0;  // 2026-01-01 00:00:00 UTC

    explicit ManualClock(double wallStart = kDefaultWallStart);

    static std::int64_t toTicks(double seconds);
    static double toSeconds(std::int64_t ticks) { return static_cast<double>(ticks) / 1e9; }
    std::int64_t ticks() const { return ticks_.load(); }

    double now() const override;
    double monotonic() const override;
    double uptime() const override;
    bool waitUntil(double deadline, const std::function<bool()>& pred) override;
    void notifyWaiters() override;

    // Moves time forward (never back) and wakes the waiters whose deadline has come.
    void advanceTo(double monotonicTime) { advanceToTicks(toTicks(monotonicTime)); }
    void advanceToTicks(std::int64_t ticks);
    // The earliest deadline of a parked waiter, or INT64_MAX.
    std::int64_t nextDeadline() const;
    bool isOwnerThread() const { return std::this_thread::get_id() == owner_; }
    // Releases every waiter, now and later, as if time had run out: used when the test's loop
    // goes away while background work still waits.
    void shutdown();
    ~ManualClock() override { shutdown(); }

private:
    struct Waiter {
        std::int64_t deadline;
        bool tracked;
        bool woken = false;
    };
    bool waitAsOwner(std::int64_t deadline, const std::function<bool()>& pred);
    void wakeLocked(Waiter& w);

    const double wallStart_;
    std::atomic<std::int64_t> ticks_{0};
    const std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::list<Waiter*> waiters_;
    std::atomic<bool> shutDown_{false};
};

}  // namespace lumaren::platform
