#pragma once

#include <cstdint>

namespace lumaren::platform {

// Counts background work that is runnable right now: queued or running jobs of the serial
// queues and the background pool, minus those parked on the virtual clock. The manual main loop
// waits for this count to reach zero before it moves virtual time on, so background threads
// behave as deterministically as the main loop does. In the running app it is only a counter.
namespace Activity {

void begin();
void end();

// Blocks until no tracked work is runnable. Gives up after `realSecondsLimit` of real time and
// returns false: a job blocked on something other than the clock would otherwise hang the test.
bool waitQuiescent(double realSecondsLimit = 20.0);

std::int64_t runnable();

// Whether the calling thread is inside a Scope: only such threads are parked and woken by the
// manual clock's bookkeeping.
bool currentThreadTracked();

// Marks the calling thread as tracked without counting anything: whoever owns the thread keeps
// its count (a serial queue counts itself once while it has work).
class Mark {
public:
    Mark();
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
};

// RAII guard for one unit of tracked work on the calling thread. `alreadyCounted` takes over a
// begin() made earlier (when the job was queued) instead of counting again.
class Scope {
public:
    explicit Scope(bool alreadyCounted = false);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Mark mark_;
};

}  // namespace Activity
}  // namespace lumaren::platform
