#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

// Shared by every frame of one running task chain (a detached task and the tasks it awaits).
struct TaskContext {
    MainLoop* loop = nullptr;
    std::weak_ptr<const void> owner;
    bool hasOwner = false;
    std::atomic<bool> cancelled{false};
    std::coroutine_handle<> root;  // the detached frame, freed when the chain can't go on
    bool running = false;          // between a resumption from the loop and the next suspension

    bool alive() const { return !cancelled && (!hasOwner || !owner.expired()); }
};

// Lets the starter of a task cancel it: the next resumption frees the task instead of
// running it.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskContext> context) : context_(std::move(context)) {}
    void cancel() {
        if (context_) context_->cancelled = true;
    }
    bool isCancelled() const { return context_ && context_->cancelled; }
    bool valid() const { return context_ != nullptr; }
    const std::shared_ptr<TaskContext>& context() const { return context_; }

private:
    std::shared_ptr<TaskContext> context_;
};

namespace detail {

// Resumes `h` on the loop if its chain may go on; otherwise frees the whole chain.
inline void resumeChain(const std::shared_ptr<TaskContext>& context, std::coroutine_handle<> h) {
    if (!context->alive()) {
        if (auto root = std::exchange(context->root, {})) root.destroy();
        return;
    }
    context->running = true;
    h.resume();
    context->running = false;
}

// Frees a chain that can never go on: its frames, and everything they hold.
inline void releaseChain(const std::shared_ptr<TaskContext>& context) {
    context->cancelled = true;
    if (context->running) return;  // it stops at its next step
    if (auto root = std::exchange(context->root, {})) root.destroy();
}

// A resumption handed to the loop as a job. A loop that lets the job go without running it (it
// is torn down, or lets go of what waits on the way out) leaves a chain that can never go on:
// its frames would stay in a cycle with their context, holding what they hold. Such a chain is
// freed when the job goes. Held by shared pointer, so jobs stay copyable; its last holder is
// the job on the loop.
class PendingResumption {
public:
    PendingResumption(std::shared_ptr<TaskContext> context, std::coroutine_handle<> h)
        : context_(std::move(context)), h_(h) {}
    PendingResumption(const PendingResumption&) = delete;
    PendingResumption& operator=(const PendingResumption&) = delete;
    ~PendingResumption() {
        if (context_) releaseChain(context_);
    }

    bool alive() const { return context_ && context_->alive(); }
    // Resumes the chain, or frees it when it may not go on. Once only.
    void resume() {
        if (auto context = std::move(context_)) resumeChain(context, h_);
    }

private:
    std::shared_ptr<TaskContext> context_;
    std::coroutine_handle<> h_;
};

inline void resumeChainLater(std::shared_ptr<TaskContext> context, std::coroutine_handle<> h) {
    MainLoop* loop = context->loop;
    loop->post([pending = std::make_shared<PendingResumption>(std::move(context), h)] {
        pending->resume();
    });
}

struct PromiseBase {
    std::shared_ptr<TaskContext> context;
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    bool detached = false;
    bool finished = false;

    ~PromiseBase() {
        if (!context) return;
        // A frame freed before it finished takes its chain with it: any pending resumption
        // must find the chain dead.
        if (!finished) context->cancelled = true;
        if (detached) context->root = {};
    }

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto& promise = h.promise();
            promise.finished = true;
            if (promise.continuation) return promise.continuation;
            if (promise.detached) {
                if (promise.exception) std::terminate();  // nobody is left to hear about it
                h.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { exception = std::current_exception(); }
};

template <class T>
struct Promise;

}  // namespace detail

// A coroutine that runs on the main loop. It starts when awaited by another task or when
// detached; every resumption happens on the main loop and first checks that the chain's owner
// is still alive and that it was not cancelled.
template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    struct Awaiter {
        Handle h;
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            h.promise().context = parent.promise().context;
            h.promise().continuation = parent;
            return h;
        }
        T await_resume() {
            auto& promise = h.promise();
            if (promise.exception) std::rethrow_exception(promise.exception);
            if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
        }
    };
    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

    // Starts the task on `loop` (at the loop's next turn) as a chain of its own; it frees
    // itself when it ends. With an owner, the chain stops at the first resumption after the
    // owner is gone.
    TaskHandle detach(MainLoop& loop) { return start(loop, {}, false); }
    TaskHandle detach(MainLoop& loop, std::weak_ptr<const void> owner) {
        return start(loop, std::move(owner), true);
    }

private:
    TaskHandle start(MainLoop& loop, std::weak_ptr<const void> owner, bool hasOwner) {
        auto context = std::make_shared<TaskContext>();
        context->loop = &loop;
        context->owner = std::move(owner);
        context->hasOwner = hasOwner;
        auto h = std::exchange(handle_, {});
        h.promise().context = context;
        h.promise().detached = true;
        context->root = h;
        detail::resumeChainLater(context, h);
        return TaskHandle(context);
    }

    Handle handle_;
};

// Owns the chains started through it. Going away, it frees at once every chain that is parked
// (asleep, or waiting for background work), so nothing it started outlives it, even when the
// loop never turns again. A chain that is running at that moment stops at its next step.
// Main loop only.
class TaskSet {
public:
    TaskSet() = default;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() {
        for (const auto& weak : contexts_) {
            auto context = weak.lock();
            if (!context) continue;
            context->cancelled = true;
            if (context->running) continue;
            if (auto root = std::exchange(context->root, {})) root.destroy();
        }
    }

    template <class T>
    TaskHandle start(MainLoop& loop, Task<T> task) {
        std::erase_if(contexts_, [](const auto& weak) { return weak.expired(); });
        TaskHandle handle = task.detach(loop);
        contexts_.push_back(handle.context());
        return handle;
    }

private:
    std::vector<std::weak_ptr<TaskContext>> contexts_;
};

namespace detail {

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() {
        return Task<T>(std::coroutine_handle<Promise>::from_promise(*this));
    }
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() {
        return Task<void>(std::coroutine_handle<Promise>::from_promise(*this));
    }
    void return_void() {}
};

}  // namespace detail

// ---- Awaitables. Each resumes its task on the main loop, never inline. ----

// Suspends the task for `seconds` of the loop's clock.
struct SleepFor {
    double seconds;
    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto context = h.promise().context;
        MainLoop* loop = context->loop;
        loop->postAfter(seconds, [pending = std::make_shared<detail::PendingResumption>(
                                      context, h)] { pending->resume(); });
    }
    void await_resume() noexcept {}
};
inline SleepFor sleepFor(double seconds) {
    return SleepFor{seconds};
}

// The main loop the awaiting task runs on.
struct CurrentLoop {
    MainLoop* loop = nullptr;
    bool await_ready() noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        loop = h.promise().context->loop;
        return false;
    }
    MainLoop& await_resume() noexcept { return *loop; }
};
inline CurrentLoop currentLoop() {
    return {};
}

// Bridges a callback API: `start` receives a function to call once with the result, from any
// thread. Later calls are ignored.
template <class T>
struct WithCallback {
    std::function<void(std::function<void(T)>)> start;
    std::optional<T> result;

    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto context = h.promise().context;
        auto once = std::make_shared<std::atomic<bool>>(false);
        start([this, context, h, once](T value) {
            if (once->exchange(true)) return;
            context->loop->post([this,
                                 pending = std::make_shared<detail::PendingResumption>(context, h),
                                 value = std::move(value)]() mutable {
                // The frame (and this awaiter in it) lives until the chain is resumed or
                // freed, which only happens here.
                if (pending->alive()) result.emplace(std::move(value));
                pending->resume();
            });
        });
    }
    T await_resume() { return std::move(*result); }
};
template <class T>
WithCallback<T> withCallback(std::function<void(std::function<void(T)>)> start) {
    return WithCallback<T>{std::move(start), std::nullopt};
}

// Waits for the next emission of `signal` that passes `accept`, for at most `seconds`.
// Resumes with the emitted values, or nothing on time-out.
template <class... Args>
struct WaitForSignal {
    using Values = std::tuple<std::decay_t<Args>...>;
    Signal<Args...>& signal;
    double seconds;
    std::function<bool(const std::decay_t<Args>&...)> accept;
    std::optional<Values> result;

    struct Shared {
        std::mutex mutex;
        bool done = false;
        Connection connection;
        TimerId timer = 0;
    };

    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto context = h.promise().context;
        auto shared = std::make_shared<Shared>();
        MainLoop* loop = context->loop;
        auto finish = [this, context, h, shared, loop](std::optional<Values> values) {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->done) return;
                shared->done = true;
            }
            loop->post([this, pending = std::make_shared<detail::PendingResumption>(context, h),
                        shared, loop, values = std::move(values)]() mutable {
                shared->connection.disconnect();
                loop->cancel(shared->timer);
                if (pending->alive()) result = std::move(values);
                pending->resume();
            });
        };
        shared->connection = signal.connect([finish, accept = accept](Args... args) {
            if (accept && !accept(args...)) return;
            finish(Values(args...));
        });
        shared->timer = loop->postAfter(seconds, [finish] { finish(std::nullopt); });
    }
    std::optional<Values> await_resume() { return std::move(result); }
};
template <class... Args>
WaitForSignal<Args...> waitFor(Signal<Args...>& signal, double seconds,
                               std::function<bool(const std::decay_t<Args>&...)> accept = {}) {
    return WaitForSignal<Args...>{signal, seconds, std::move(accept), std::nullopt};
}

}  // namespace lumaren::platform
