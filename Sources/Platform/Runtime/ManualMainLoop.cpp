/*
 * Runs posted jobs on virtual time, from a queue ordered by due tick. post, postAfter and
 * repeating all go through schedule, which fills queue_ and keys_ together under mutex_ and then
 * bumps the wake counter. runDue pops and runs what is due, and turnUntil steps the clock from one
 * due time to the next. Jobs run and are destroyed with mutex_ free, since either may post or
 * cancel.
 */
#include "Platform/Runtime/ManualMainLoop.hpp"

#include <algorithm>
#include <limits>

#include "Platform/Runtime/Activity.hpp"

namespace lumaren::platform {

ManualMainLoop::ManualMainLoop() : owner_(std::this_thread::get_id()) {}

ManualMainLoop::~ManualMainLoop() {
    // Background work may still wait on our clock or post to us: release it and let it finish
    // while we are still here.
    clock_.shutdown();
    Activity::waitQuiescent(5.0);
    // While the loop still takes the posts and cancels that letting the jobs go may make.
    discardPending();
}

void ManualMainLoop::discardPending() {
    for (;;) {
        std::map<Key, Entry> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(queue_);
            keys_.clear();
        }
        // Letting a job go can post another, so the swap repeats until a pass finds nothing.
        if (left.empty()) return;
        // Outside the lock: a job going may free a task, whose frames may post or cancel.
        left.clear();
    }
}

TimerId ManualMainLoop::schedule(std::int64_t due, std::int64_t interval, Job job) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // The growing sequence number keeps equal due times in posting order: two jobs for tick
        // 500 get {500, 1} and {500, 2}.
        const Key key{due, nextSeq_++};
        queue_.emplace(key, Entry{id, interval, std::move(job)});
        keys_.emplace(id, key);
    }
    // Only once the job is queued, so a thread woken by this finds it there.
    wake();
    return id;
}

void ManualMainLoop::wake() {
    {
        std::lock_guard lock(wakeMutex_);
        ++wakes_;
    }
    woken_.notify_all();
}

std::uint64_t ManualMainLoop::wakes() const {
    std::lock_guard lock(wakeMutex_);
    return wakes_;
}

bool ManualMainLoop::awaitWake(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(wakeMutex_);
    // Comparing counts means a wake that came before this wait returns at once, and a spurious
    // wakeup goes back to waiting.
    return woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; });
}

bool ManualMainLoop::runUntil(const std::function<bool()>& done, double realSecondsLimit) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(realSecondsLimit));
    for (;;) {
        // Taken before the run, so a post made while it runs is not slept through.
        const auto seen = wakes();
        runUntilIdle();
        if (done()) return true;
        if (!awaitWake(seen, deadline)) {
            // A job queued just as the time ran out still gets its run before the final answer.
            runUntilIdle();
            return done();
        }
    }
}

bool ManualMainLoop::awaitPosted(const std::function<bool()>& holds, double realSecondsLimit) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(realSecondsLimit));
    for (;;) {
        const auto seen = wakes();
        if (holds()) return true;
        if (!awaitWake(seen, deadline)) return holds();
    }
}

void ManualMainLoop::post(Job job) {
    schedule(clock_.ticks(), 0, adopt(std::move(job)));
}

TimerId ManualMainLoop::postAfter(double seconds, Job job) {
    return schedule(clock_.ticks() + ManualClock::toTicks(std::max(0.0, seconds)), 0,
                    adopt(std::move(job)));
}

TimerId ManualMainLoop::repeating(double interval, Job job) {
    // The floor keeps the interval above 0, which runDue would take for a one-shot job.
    const std::int64_t ticks = std::max<std::int64_t>(ManualClock::toTicks(interval), 1000);
    return schedule(clock_.ticks() + ticks, ticks, adopt(std::move(job)));
}

void ManualMainLoop::cancel(TimerId id) {
    decltype(queue_)::node_type cancelled;  // goes after the lock: its job may post or cancel
    std::lock_guard lock(mutex_);
    // popDue has already taken the running job out of keys_, so the lookup below misses it; this
    // flag is what keeps runDue from queueing it again.
    if (id == running_) runningCancelled_ = true;
    auto it = keys_.find(id);
    if (it == keys_.end()) return;
    cancelled = queue_.extract(it->second);
    keys_.erase(it);
}

std::optional<std::pair<ManualMainLoop::Key, ManualMainLoop::Entry>> ManualMainLoop::popDue(
    std::int64_t time) {
    std::lock_guard lock(mutex_);
    if (queue_.empty() || queue_.begin()->first.due > time) return std::nullopt;
    auto node = queue_.extract(queue_.begin());
    keys_.erase(node.mapped().id);
    // Set under the same lock as the extraction, so a cancel finds the job either queued or
    // running, with no gap between.
    running_ = node.mapped().id;
    runningCancelled_ = false;
    return std::make_pair(node.key(), std::move(node.mapped()));
}

void ManualMainLoop::runDue(std::int64_t time) {
    for (;;) {
        Activity::waitQuiescent();
        auto item = popDue(time);
        if (!item) return;
        auto& [key, entry] = *item;
        runJob(entry.job);
        std::lock_guard lock(mutex_);
        running_ = 0;
        if (entry.interval > 0 && !runningCancelled_) {
            // Counted from the due time, not from `time`, so no run is lost on a big step: with
            // interval 1000, first due at 1000 and `time` 3500, it runs for 1000, 2000 and 3000,
            // then waits for 4000. The id stays the same, so the caller can still cancel it.
            const Key next{key.due + entry.interval, nextSeq_++};
            keys_.emplace(entry.id, next);
            queue_.emplace(next, std::move(entry));
        }
    }
}

std::int64_t ManualMainLoop::firstDue() const {
    std::lock_guard lock(mutex_);
    // The largest value stands for an empty queue, so the min in turnUntil falls to the clock's
    // own deadline.
    return queue_.empty() ? std::numeric_limits<std::int64_t>::max() : queue_.begin()->first.due;
}

void ManualMainLoop::runUntilIdle() {
    runDue(clock_.ticks());
}

void ManualMainLoop::advance(double seconds) {
    turnUntil([] { return false; }, seconds);
}

bool ManualMainLoop::turnUntil(const std::function<bool()>& done, double seconds) {
    const std::int64_t target = clock_.ticks() + ManualClock::toTicks(std::max(0.0, seconds));
    for (;;) {
        runDue(clock_.ticks());
        if (done()) return true;
        // The clock's deadlines count as stops too: with a target of 5000, a job at 2000 and a
        // deadline at 3000, time goes to 2000, 3000 and then 5000.
        const std::int64_t next = std::min(firstDue(), clock_.nextDeadline());
        if (next > target) break;
        clock_.advanceToTicks(next);
    }
    clock_.advanceToTicks(target);
    runDue(target);
    return done();
}

std::size_t ManualMainLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace lumaren::platform
