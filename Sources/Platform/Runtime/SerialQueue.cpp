#include "Platform/Runtime/SerialQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/Clock.hpp"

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
    // Leaked on purpose: the pool's workers may outlive static destruction.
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
    int starting = 0;  // made, and not yet waiting for work: each takes the next job
    // Every worker's thread, joinable; a worker that ends moves its own to `finished`, and the
    // next worker to end, the next spawn or the process's exit joins it. No thread of the pool is
    // still on its way out while the process ends (the leak checker at exit stops every thread
    // and must not meet one that is vanishing).
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread> finished;
    bool exiting = false;  // the process is ending: idle workers stay parked

    // Under the lock: the threads that ended, to join after it.
    std::vector<std::thread> takeFinished() { return std::exchange(finished, {}); }
    static void join(std::vector<std::thread> ended) {
        for (auto& t : ended) t.join();
    }

    void worker() {
        nameThread("lumaren.background");
        std::unique_lock lock(mutex);
        --starting;
        for (;;) {
            ++idle;
            const bool got =
                ready.wait_for(lock, kIdleLifetime, [&] { return exiting || !jobs.empty(); });
            --idle;
            if (!got) {
                // Idle for its whole lifetime: it ends, its thread handed over to be joined.
                auto ended = takeFinished();
                const auto self = threads.find(std::this_thread::get_id());
                finished.push_back(std::move(self->second));
                threads.erase(self);
                lock.unlock();
                join(std::move(ended));
                return;
            }
            if (jobs.empty()) {
                // Exiting: park for good.
                ready.wait(lock, [&] { return !jobs.empty(); });
            }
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

    // Under the lock. Made under it, so the worker finds its own entry when it ends.
    void spawn() {
        ++starting;
        std::thread worker([this] { this->worker(); });
        const auto id = worker.get_id();
        threads.emplace(id, std::move(worker));
    }

    // At exit: no worker ends any more, and those that ended are joined.
    void prepareForExit() {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex);
            exiting = true;
            ended = takeFinished();
        }
        ready.notify_all();
        join(std::move(ended));
    }
};

Pool& pool() {
    // Leaked on purpose: workers may outlive static destruction.
    static Pool* p = [] {
        auto* made = new Pool;
        std::atexit([] { pool().prepareForExit(); });
        return made;
    }();
    return *p;
}

}  // namespace

void runInBackground(std::function<void()> job) {
    auto& p = pool();
    inFlightState().begin();
    Activity::begin();
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(p.mutex);
        p.jobs.push_back(std::move(job));
        if (p.idle + p.starting < static_cast<int>(p.jobs.size())) {
            p.spawn();
        } else {
            p.ready.notify_one();
        }
        ended = p.takeFinished();
    }
    Pool::join(std::move(ended));
}

void keepBackgroundThreadsReady(int count) {
    auto& p = pool();
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(p.mutex);
        const int waiting = p.idle + p.starting - static_cast<int>(p.jobs.size());
        for (int i = std::max(waiting, 0); i < count; ++i) p.spawn();
        ended = p.takeFinished();
    }
    Pool::join(std::move(ended));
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
