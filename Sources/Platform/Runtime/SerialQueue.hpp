#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumaren::platform {

class Clock;

// A named queue with one worker thread: jobs run one at a time, in order, off the main loop.
class SerialQueue {
public:
    using Job = std::function<void()>;

    // Whether the way out (BackgroundWork::drain) waits for this queue's jobs. A queue that
    // hosts one long-lived loop (a scheduler waiting for its next item) would never drain: its
    // owner stops it itself and says so.
    enum class Drain { withBackgroundWork, byOwner };

    explicit SerialQueue(std::string name, Drain drain = Drain::withBackgroundWork);
    // Runs what is still queued, then stops the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Job job);
    // Runs the job on the queue and waits for it; runs it inline when already on this queue.
    void sync(const Job& job);

    template <class F>
    auto syncResult(F&& f) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(f));
        } else {
            std::optional<R> result;
            sync([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }

    const std::string& name() const { return name_; }
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    void run();

    const std::string name_;
    const bool drained_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool counted_ = false;  // the queue counts as one runnable unit while it has work
    bool stopping_ = false;
    std::thread worker_;
};

// Short-lived background work on a shared pool of threads that grows as needed, so a blocked
// job never holds up another.
void runInBackground(std::function<void()> job);

// Makes sure at least `count` threads of that pool wait for work (they end when idle, as any
// other), so the jobs handed over next need no new thread. While another thread loads a shared
// library no thread can be started: whoever hands over work then would wait for the load.
void keepBackgroundThreadsReady(int count);

// Background work in flight: every job handed to runInBackground or to a serial queue (but not
// to one its owner stops, Drain::byOwner) counts from the moment it is handed over until it has
// returned and whatever it captured is gone.
namespace BackgroundWork {

// The way out's wait: blocks until no such job is in flight, jobs handed over meanwhile
// included, or until `seconds` of `clock` have passed. True when nothing is left in flight.
// Nothing is interrupted: a job stuck in a platform call is still running when this returns
// false, so whatever it uses has to stay (the process then leaves without tearing it down).
// Called from outside background work (the main thread on the way out): a job that waits for
// itself would only see the bound run out.
bool drain(Clock& clock, double seconds);

// Jobs in flight right now.
std::int64_t inFlight();

}  // namespace BackgroundWork

}  // namespace lumaren::platform
