#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Runtime/MainLoop.hpp"

class QObject;
class QSocketNotifier;
class QTimer;

namespace lumaren::platform {

// The main loop of the running app: Qt's event loop on the thread that created the
// QCoreApplication. Create it after the application object and on its thread.
class QtMainLoop final : public MainLoop {
public:
    explicit QtMainLoop(Clock& clock = SystemClock::shared());
    ~QtMainLoop() override;

    void post(Job job) override;
    TimerId postAfter(double seconds, Job job) override;
    TimerId repeating(double interval, Job job) override;
    void cancel(TimerId id) override;
    Clock& clock() override { return clock_; }
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
    TimerId addIdleHook(Job hook) override;
    void removeIdleHook(TimerId id) override;
    void discardPending() override;
    bool turnUntil(const std::function<bool()>& done, double seconds) override;

private:
    struct TimerEntry {
        QTimer* timer = nullptr;  // nullptr while it is still being created on the loop
        // Shared with a run in progress, so a cancel from inside it does not take the job away
        // mid-run, and a repeating job keeps what it holds from one run to the next.
        std::shared_ptr<Job> job;
    };

    // post() without adopting the job: for the loop's own bookkeeping.
    void enqueue(Job job);
    TimerId start(double seconds, bool repeat, Job job);
    void fire(TimerId id, bool repeat);
    void removeTimer(QTimer* timer);
    void runPosted();
    // Runs the jobs of the batch taken last, in order, until none is left.
    void runBatch();
    // Has the loop take the posted queue at its next turn. Any thread.
    void wake();
    // Runs the idle hooks if the loop has nothing left to do.
    void aboutToWait();

    Clock& clock_;
    const std::thread::id owner_;
    std::unique_ptr<QObject> context_;
    // Posted jobs wait in our own queue and only a wake-up goes through the event loop (an
    // eventfd it watches), so a job and what it captured pass between threads under our lock
    // and are always destroyed on the loop, never by whichever thread posted them.
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> wake_;
    std::mutex mutex_;
    std::deque<Job> posted_;
    // Taken from posted_ and not run yet; on the loop only. A loop turned from inside one of
    // them (the way out's, an alert's) runs the rest first: they were posted before what it
    // waits for.
    std::deque<Job> batch_;
    TimerId nextId_ = 1;
    // Live timers and their jobs.
    std::unordered_map<TimerId, TimerEntry> timers_;
    // Run on the loop only, in the order they were added.
    std::vector<std::pair<TimerId, std::shared_ptr<Job>>> idleHooks_;
};

}  // namespace lumaren::platform
