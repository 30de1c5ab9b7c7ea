#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren {

// Work a window's owner does on the main loop for a caller on another thread, which waits for
// the result: the way a window's picture and element list reach the system's tools, taken when
// asked for from the views as they are then, not kept in between. On the loop itself the work
// runs at once. A caller gets its fallback when the loop drops the work (it is ending), when
// the owner goes first, or after `seconds` without an answer. Any thread.
class LoopCall {
public:
    explicit LoopCall(platform::MainLoop& loop) : loop_(loop) {}
    ~LoopCall() { close(); }
    LoopCall(const LoopCall&) = delete;
    LoopCall& operator=(const LoopCall&) = delete;

    // The owner goes (on the loop): every caller still waiting wakes with its fallback, work
    // not yet run is never run, and later calls get their fallback at once.
    void close() {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->changed.notify_all();
    }

    template <class T>
    T run(std::function<T()> work, T fallback, double seconds = 20) {
        const auto state = state_;
        if (loop_.isCurrent()) {
            if (closed(*state)) return fallback;
            return work();
        }
        if (closed(*state)) return fallback;
        struct Slot {
            std::optional<T> value;
            bool done = false;
        };
        auto slot = std::make_shared<Slot>();
        // Marks the slot done when the job goes, run or dropped unrun.
        struct Done {
            Done(std::shared_ptr<State> s, std::shared_ptr<Slot> sl)
                : state(std::move(s)), slot(std::move(sl)) {}
            Done(const Done&) = delete;
            Done& operator=(const Done&) = delete;
            ~Done() {
                std::lock_guard lock(state->mutex);
                slot->done = true;
                state->changed.notify_all();
            }
            std::shared_ptr<State> state;
            std::shared_ptr<Slot> slot;
        };
        auto done = std::make_shared<Done>(state, slot);
        loop_.post([done, work = std::move(work)] {
            {
                // The owner went on this same loop: nothing of it is left to ask.
                std::lock_guard lock(done->state->mutex);
                if (done->state->closed) return;
            }
            T value = work();
            std::lock_guard lock(done->state->mutex);
            done->slot->value = std::move(value);
        });
        done.reset();
        std::unique_lock lock(state->mutex);
        state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return slot->done || state->closed; });
        return slot->value ? std::move(*slot->value) : std::move(fallback);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };

    static bool closed(State& state) {
        std::lock_guard lock(state.mutex);
        return state.closed;
    }

    platform::MainLoop& loop_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lumaren
