/*
 * Keeps one process-wide count of runnable work behind a mutex, and a per-thread depth that says
 * whether the current thread is tracked. Each begin() needs a matching end(); the end() that
 * brings the count to zero wakes waitQuiescent().
 */
#include "Platform/Runtime/Activity.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumaren::platform::Activity {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::int64_t runnable = 0;
};

State& state() {
    // Leaked on purpose: background threads may still finish after static destruction starts.
    static State* s = new State;
    return *s;
}

// A depth rather than a flag, so nested marks keep the thread tracked until the outermost one
// ends.
thread_local int scopeDepth = 0;

}  // namespace

Mark::Mark() {
    ++scopeDepth;
}
Mark::~Mark() {
    --scopeDepth;
}

Scope::Scope(bool alreadyCounted) {
    if (!alreadyCounted) begin();
}

Scope::~Scope() {
    // Runs before mark_ is destroyed, so the thread is still tracked while the count drops.
    end();
}

bool currentThreadTracked() {
    return scopeDepth > 0;
}

void begin() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.runnable;
}

void end() {
    auto& s = state();
    bool wake = false;
    {
        std::lock_guard lock(s.mutex);
        wake = --s.runnable == 0;
    }
    if (wake) s.idle.notify_all();
}

bool waitQuiescent(double realSecondsLimit) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    return s.idle.wait_for(lock, std::chrono::duration<double>(realSecondsLimit),
                           [&] { return s.runnable <= 0; });
}

std::int64_t runnable() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.runnable;
}

}  // namespace lumaren::platform::Activity
