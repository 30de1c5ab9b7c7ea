#include "Scheduler.hpp"

namespace lumaren::sim {

Scheduler::Scheduler(platform::Clock& clock)
    : clock_(clock), worker_("lumaren.sim.scheduler", platform::SerialQueue::Drain::byOwner) {
    worker_.async([this] { run(); });
}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::stop() {
    std::map<Key, std::pair<std::uint64_t, Job>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(items_);
    }
    clock_.notifyWaiters();
    // The worker's one long job returns once it sees the stop; this waits for that.
    worker_.sync([] {});
    // What the dropped items hold goes here, outside the lock and off the worker.
    dropped.clear();
}

std::uint64_t Scheduler::after(double seconds, Job job) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            id = nextSeq_++;
            items_.emplace(Key{clock_.monotonic() + std::max(0.0, seconds), id},
                           std::make_pair(id, std::move(job)));
        }
    }
    // A dropped job goes at the return, outside the lock.
    if (id != 0) clock_.notifyWaiters();
    return id;
}

void Scheduler::cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->second.first == id) {
            items_.erase(it);
            return;
        }
}

std::size_t Scheduler::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size();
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
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                if (items_.empty() || items_.begin()->first.due > now) break;
                job = std::move(items_.begin()->second.second);
                items_.erase(items_.begin());
            }
            job();
        }
    }
}

}  // namespace lumaren::sim
