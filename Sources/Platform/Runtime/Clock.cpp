/*
 * Implements waiting on real and on virtual time with one pattern: the caller tests its predicate
 * with the clock unlocked, and a generation number tells it whether notifyWaiters() ran meanwhile.
 * The system clock then sleeps on a condition variable. The manual clock parks a Waiter in a list
 * and takes a tracked thread out of the Activity count until time, a notification or shutdown()
 * wakes it. The owner thread never parks; it moves virtual time itself.
 */
#include "Platform/Runtime/Clock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Platform/Runtime/Activity.hpp"

namespace lumaren::platform {

namespace {
double secondsSince(std::chrono::steady_clock::time_point tp) {
    return std::chrono::duration<double>(tp.time_since_epoch()).count();
}
}  // namespace

double SystemClock::now() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double SystemClock::monotonic() const {
    return secondsSince(std::chrono::steady_clock::now());
}

double SystemClock::uptime() const {
    return monotonic();
}

bool SystemClock::waitUntil(double deadline, const std::function<bool()>& pred) {
    using namespace std::chrono;
    const auto until =
        steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(deadline)));
    std::unique_lock lock(mutex_);
    for (;;) {
        // Read before pred() runs: a notification that arrives during pred() changes the number
        // and leads to another test instead of a lost wake-up.
        const auto seen = generation_;
        lock.unlock();
        if (pred()) return true;
        lock.lock();
        if (generation_ != seen) continue;
        if (steady_clock::now() >= until) return false;
        // After a time-out the loop goes round again, so pred() gets a last test before false is
        // returned.
        changed_.wait_until(lock, until, [&] { return generation_ != seen; });
    }
}

void SystemClock::notifyWaiters() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

SystemClock& SystemClock::shared() {
    static SystemClock* clock = new SystemClock;
    return *clock;
}

ManualClock::ManualClock(double wallStart)
    : wallStart_(wallStart), owner_(std::this_thread::get_id()) {}

std::int64_t ManualClock::toTicks(double seconds) {
    // Below 9.2e9 seconds the product stays under the int64 maximum of about 9.22e18 nanoseconds.
    if (!(seconds < 9.2e9)) return std::numeric_limits<std::int64_t>::max();  // also NaN
    if (seconds <= -9.2e9) return std::numeric_limits<std::int64_t>::min();
    return std::llround(seconds * 1e9);
}

double ManualClock::now() const {
    return wallStart_ + toSeconds(ticks_.load());
}
double ManualClock::monotonic() const {
    return toSeconds(ticks_.load());
}
double ManualClock::uptime() const {
    return toSeconds(ticks_.load());
}

void ManualClock::wakeLocked(Waiter& w) {
    // A waiter can be reached twice before its thread leaves the list; the flag keeps it from
    // being counted twice.
    if (w.woken) return;
    w.woken = true;
    // Counted as runnable from this moment, before the thread actually wakes up, so that
    // nobody sees the system idle in between.
    if (w.tracked) Activity::begin();
}

bool ManualClock::waitUntil(double deadlineSeconds, const std::function<bool()>& pred) {
    const std::int64_t deadline = toTicks(deadlineSeconds);
    if (isOwnerThread()) return waitAsOwner(deadline, pred);
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto seen = generation_;
        lock.unlock();
        if (pred()) return true;
        lock.lock();
        if (generation_ != seen) continue;
        if (ticks_.load() >= deadline || shutDown_) return false;
        // Lives on this thread's stack while the list holds only a pointer, so it must be removed
        // before the block ends.
        Waiter w{deadline, Activity::currentThreadTracked()};
        waiters_.push_back(&w);
        // Given up only after the waiter is listed and with the lock held, so whoever sees the
        // count reach zero also finds this deadline.
        if (w.tracked) Activity::end();
        changed_.wait(lock, [&] { return w.woken; });
        waiters_.remove(&w);
        if (shutDown_) changed_.notify_all();  // shutdown() waits for the list to empty
    }
}

void ManualClock::shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        for (auto* w : waiters_) wakeLocked(*w);
    }
    changed_.notify_all();
    // Wait for the released threads to leave before the clock's memory goes.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiters_.empty(); });
}

bool ManualClock::waitAsOwner(std::int64_t deadline, const std::function<bool()>& pred) {
    for (;;) {
        if (pred()) return true;
        // Background work may change what pred() reads, so it settles first and pred() is asked
        // again before time moves.
        Activity::waitQuiescent();
        if (pred()) return true;
        if (ticks_.load() >= deadline || shutDown_) return false;
        // Stops at the nearer deadline: with a waiter due at 2 s and an own deadline of 5 s, time
        // goes to 2 s first and that waiter gets its turn.
        advanceToTicks(std::min(nextDeadline(), deadline));
    }
}

void ManualClock::notifyWaiters() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        for (auto* w : waiters_) wakeLocked(*w);
    }
    changed_.notify_all();
}

void ManualClock::advanceToTicks(std::int64_t t) {
    {
        std::lock_guard lock(mutex_);
        if (t > ticks_.load()) ticks_.store(t);
        const auto now = ticks_.load();
        for (auto* w : waiters_)
            if (w->deadline <= now) wakeLocked(*w);
    }
    changed_.notify_all();
}

std::int64_t ManualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    // A woken waiter may still be listed with its old deadline, which no longer matters.
    for (auto* w : waiters_)
        if (!w->woken) next = std::min(next, w->deadline);
    return next;
}

}  // namespace lumaren::platform
