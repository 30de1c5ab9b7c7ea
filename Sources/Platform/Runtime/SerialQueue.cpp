#include "SerialQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Activity.hpp"
#include "Clock.hpp"

namespace lumaren::platform {

namespace {

void nameThread(const std::string& name) {
    // Linux keeps 15 characters; the tail of a reverse-DNS name is the telling part.
    const std::string shortName = name.size() > 15 ? name.substr(name.size() - 15) : name;
    pthread_setname_np(pthread_self(), shortName.c_str());
}

// The count behind BackgroundWork, and the clocks drains wait on.
struct InFlight {
    std::mutex mutex;
    std::int64_t count = 0;
    std::vector<Clock*> drainClocks;
    int notifying = 0;  // notifications of drain clocks under way
    std::condition_variable notified;

    void begin() {
        std::lock_guard lock(mutex);
        ++count;
    }

    void end() {
        std::vector<Clock*> clocks;
        {
            std::lock_guard lock(mutex);
            if (--count == 0 && !drainClocks.empty()) {
                clocks = drainClocks;
                ++notifying;
            }
        }
        if (clocks.empty()) return;
        // Outside the lock: the clock runs the waiter's predicate, which takes it.
        for (auto* clock : clocks) clock->notifyWaiters();
        bool last = false;
        {
            std::lock_guard lock(mutex);
            last = --notifying == 0;
        }
        if (last) notified.notify_all();
    }
};

InFlight& inFlightState() {
    // Leaked on purpose: detached workers may outlive static destruction.
    static InFlight* s = new InFlight;
    return *s;
}

}  // namespace

SerialQueue::SerialQueue(std::string name, Drain drain)
    : name_(std::move(name)), drained_(drain == Drain::withBackgroundWork) {
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    // Tracked work letting a queue go waits on that queue's jobs, which count for themselves:
    // while it joins, it must not also count as runnable, or a job parked on the virtual clock
    // would keep a test's loop waiting for a quiet that never comes.
    const bool tracked = Activity::currentThreadTracked();
    if (tracked) Activity::end();
    worker_.join();
    if (tracked) Activity::begin();
}

void SerialQueue::async(Job job) {
    if (drained_) inFlightState().begin();
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Runnable from the moment work is queued. Jobs behind a running one can't run before
        // it, so the queue counts once, not per job: when its job parks on the virtual clock,
        // the queue is idle as far as time is concerned.
        if (!counted_) {
            counted_ = true;
            Activity::begin();
        }
    }
    ready_.notify_one();
}

void SerialQueue::sync(const Job& job) {
    if (isCurrent()) {
        job();
        return;
    }
    // Shared with the job: the caller may return (and its frame go) as soon as it sees the
    // flag, while the worker is still inside notify.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    async([&job, done] {
        job();
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->cv.notify_one();
    });
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&] { return done->done; });
}

void SerialQueue::run() {
    nameThread(name_);
    Activity::Mark tracked;
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // whatever it captured goes before the queue may count as idle
        if (drained_) inFlightState().end();
        lock.lock();
        if (jobs_.empty()) {
            counted_ = false;
            Activity::end();
        }
    }
}

namespace {

// Threads wait this long for more work before they end.
constexpr auto kIdleLifetime = std::chrono::seconds(10);

struct Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    int idle = 0;

    void worker() {
        nameThread("lumaren.background");
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            const bool got = ready.wait_for(lock, kIdleLifetime, [&] { return !jobs.empty(); });
            --idle;
            if (!got) return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            {
                Activity::Scope scope(/*alreadyCounted=*/true);
                job();
                // What it captured goes before the job counts as done, and outside the lock:
                // a destructor may hand over more work. Done before the thread counts as idle,
                // so whoever waits for quiet on the virtual clock sees the count already down.
                job = nullptr;
                inFlightState().end();
            }
            lock.lock();
        }
    }
};

Pool& pool() {
    // Leaked on purpose: detached workers may outlive static destruction.
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

void runInBackground(std::function<void()> job) {
    auto& p = pool();
    inFlightState().begin();
    Activity::begin();
    bool spawn = false;
    {
        std::lock_guard lock(p.mutex);
        p.jobs.push_back(std::move(job));
        spawn = p.idle < static_cast<int>(p.jobs.size());
    }
    if (spawn)
        std::thread([&p] { p.worker(); }).detach();
    else
        p.ready.notify_one();
}

namespace BackgroundWork {

bool drain(Clock& clock, double seconds) {
    auto& s = inFlightState();
    {
        std::lock_guard lock(s.mutex);
        s.drainClocks.push_back(&clock);
    }
    const bool drained = clock.waitFor(seconds, [&s] {
        std::lock_guard lock(s.mutex);
        return s.count == 0;
    });
    // The clock may belong to the caller: no job may still be notifying it once we return.
    std::unique_lock lock(s.mutex);
    s.drainClocks.erase(std::find(s.drainClocks.begin(), s.drainClocks.end(), &clock));
    s.notified.wait(lock, [&s] { return s.notifying == 0; });
    return drained;
}

std::int64_t inFlight() {
    auto& s = inFlightState();
    std::lock_guard lock(s.mutex);
    return s.count;
}

}  // namespace BackgroundWork

}  // namespace lumaren::platform
