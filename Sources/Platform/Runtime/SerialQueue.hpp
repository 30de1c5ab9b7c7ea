#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumaren::platform {

// A named queue with one worker thread: jobs run one at a time, in order, off the main loop.
class SerialQueue {
public:
    using Job = std::function<void()>;

    explicit SerialQueue(std::string name);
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

}  // namespace lumaren::platform
