#include "Platform/Sim/Scheduler.hpp"

#include <algorithm>

namespace lumaren::sim {

Scheduler::Scheduler(platform::Clock& clock)
    : clock_(clock), worker_("lumaren.sim.scheduler", platform::SerialQueue::Drain::byOwner) {
    worker_.async([this] { run(); });
}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::stop() {
    std::map<Key, Item> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(items_);
        for (const auto& [key, item] : dropped)
            if (item.kind == Kind::delivery) --owed_;
    }
    owedChanged_.notify_all();
    clock_.notifyWaiters();
    // The worker's one long job returns once it sees the stop; this waits for that.
    worker_.sync([] {});
    // What the dropped items hold goes here, outside the lock and off the worker.
    dropped.clear();
}

std::uint64_t Scheduler::after(double seconds, Job job, Kind kind) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            id = nextSeq_++;
            items_.emplace(Key{clock_.monotonic() + std::max(0.0, seconds), id},
                           Item{id, kind, std::move(job)});
            if (kind == Kind::delivery) ++owed_;
        }
    }
    // A dropped job goes at the return, outside the lock.
    if (id != 0) clock_.notifyWaiters();
    return id;
}

void Scheduler::cancel(std::uint64_t id) {
    Job cancelled;  // goes after the lock
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(items_.begin(), items_.end(),
                               [id](const auto& entry) { return entry.second.id == id; });
        if (it == items_.end()) return;
        cancelled = std::move(it->second.job);
        if (it->second.kind == Kind::delivery) --owed_;
        items_.erase(it);
    }
    owedChanged_.notify_all();
}

std::size_t Scheduler::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t Scheduler::deliveriesOwed() const {
    std::lock_guard lock(mutex_);
    return owed_;
}

bool Scheduler::awaitDeliveries(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return owedChanged_.wait_until(lock, deadline, [this] {
        return owed_ == 0 || waitsReleased_;
    }) && owed_ == 0;
}

void Scheduler::releaseWaits() {
    {
        std::lock_guard lock(mutex_);
        waitsReleased_ = true;
    }
    owedChanged_.notify_all();
}

bool Scheduler::waitsReleased() const {
    std::lock_guard lock(mutex_);
    return waitsReleased_;
}

void Scheduler::settleDelivery() {
    {
        std::lock_guard lock(mutex_);
        --owed_;
    }
    owedChanged_.notify_all();
}

void Scheduler::run() {
    // Without items the worker still waits on a finite deadline: far enough never to come,
    // near enough for every clock's arithmetic.
    constexpr double kIdleWait = 1e9;
    for (;;) {
        double deadline;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            deadline = items_.empty() ? clock_.monotonic() + kIdleWait : items_.begin()->first.due;
        }
        // Wakes at the deadline, or earlier when an earlier item or the stop arrives.
        const bool woken = clock_.waitUntil(deadline, [&] {
            std::lock_guard lock(mutex_);
            return stopping_ || (!items_.empty() && items_.begin()->first.due < deadline);
        });
        // Released well before the deadline with nothing new: the clock is shutting down.
        if (!woken && clock_.monotonic() < deadline - 1e-3) return;
        // A clock that says the deadline passed is believed, whatever the rounding of its
        // seconds: the items due by then run.
        const double now = woken ? clock_.monotonic() : std::max(clock_.monotonic(), deadline);
        for (;;) {
            Job job;
            Kind kind = Kind::housekeeping;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                if (items_.empty() || items_.begin()->first.due > now) break;
                job = std::move(items_.begin()->second.job);
                kind = items_.begin()->second.kind;
                items_.erase(items_.begin());
            }
            job();
            // What it handed on (to the notifier, to a loop) is on its way before it counts as
            // delivered.
            job = nullptr;
            if (kind == Kind::delivery) settleDelivery();
        }
    }
}

}  // namespace lumaren::sim
