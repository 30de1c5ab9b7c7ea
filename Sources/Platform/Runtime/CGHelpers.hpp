#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren::platform::CGHelpers {

// Runs a blocking platform call off the main loop and hands `completion` (on the main loop,
// exactly once) either the call's result or, when `seconds` pass first, the fallback. The call
// is never interrupted: when the time-out wins it runs on to its end and its result is dropped.
// The call runs on `queue` when one is given (so calls that must not overlap stay in order, a
// late one included), else on a short-lived background thread.
template <class T>
void runWithTimeout(MainLoop& loop, double seconds, T fallback, std::function<T()> operation,
                    std::function<void(T)> completion, SerialQueue* queue = nullptr) {
    struct ResumeOnce {
        std::mutex lock;
        bool resumed = false;
        TimerId timer = 0;
    };
    auto once = std::make_shared<ResumeOnce>();
    auto done = std::make_shared<std::function<void(T)>>(std::move(completion));
    {
        // Held while arming, so a fast operation can't race the timer id.
        std::lock_guard lock(once->lock);
        once->timer = loop.postAfter(seconds, [once, done, fallback = std::move(fallback)] {
            {
                std::lock_guard lock(once->lock);
                if (once->resumed) return;
                once->resumed = true;
            }
            (*done)(fallback);
        });
    }
    auto run = [&loop, once, done, operation = std::move(operation)] {
        T result = operation();
        TimerId timer;
        {
            std::lock_guard lock(once->lock);
            if (once->resumed) return;  // too late: the fallback was handed out
            once->resumed = true;
            timer = once->timer;
        }
        loop.post([&loop, timer, done, result = std::move(result)] {
            loop.cancel(timer);
            (*done)(result);
        });
    };
    if (queue)
        queue->async(std::move(run));
    else
        runInBackground(std::move(run));
}

// The same for a task: `bool ok = co_await CGHelpers::runWithTimeout(10.0, false, op);`
template <class T>
struct RunWithTimeout {
    double seconds;
    T fallback;
    std::function<T()> operation;
    SerialQueue* queue = nullptr;
    std::optional<T> result;

    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto context = h.promise().context;
        runWithTimeout<T>(
            *context->loop, seconds, std::move(fallback), std::move(operation),
            [this, pending = std::make_shared<detail::PendingResumption>(context, h)](T value) {
                // Already on the loop; the frame lives until resumed or freed here (or when
                // the loop lets go of both jobs that could call this).
                if (pending->alive()) result.emplace(std::move(value));
                pending->resume();
            },
            queue);
    }
    T await_resume() { return std::move(*result); }
};

template <class T, class F>
RunWithTimeout<T> runWithTimeout(double seconds, T fallback, F operation,
                                 SerialQueue* queue = nullptr) {
    return RunWithTimeout<T>{seconds, std::move(fallback), std::function<T()>(std::move(operation)),
                             queue, std::nullopt};
}

}  // namespace lumaren::platform::CGHelpers
