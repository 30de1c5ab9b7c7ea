#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

using namespace lumaren::platform;

namespace {

// Background work blocked on the test's virtual clock, as a slow or hung platform call is.
struct InFlightCase {
    std::string name;
    // Hands the work over; `block` sleeps the calling thread on the virtual clock.
    std::function<void(SerialQueue& queue, SerialQueue& ownQueue,
                       std::function<void(double)> block)>
        start;
    bool drained;
    double waitEndsAt;
};

}  // namespace

// The way out waits for work in flight (on the pool and on queues, work they hand over
// included) until the bound runs out; it never waits for a queue its owner stops itself.
TEST(BackgroundWork, TheWayOutWaitsForWorkInFlightUpToItsBound) {
    const InFlightCase cases[] = {
        {"a pool job that ends in time",
         [](auto&, auto&, auto block) { runInBackground([block] { block(1.5); }); }, true, 1.5},
        {"a pool job stuck in its call",
         [](auto&, auto&, auto block) { runInBackground([block] { block(30); }); }, false, 2.0},
        {"a queued job behind a running one",
         [](auto& queue, auto&, auto block) {
             queue.async([block] { block(1.0); });
             queue.async([block] { block(0.5); });
         },
         true, 1.5},
        {"a job that hands work to the pool as it ends",
         [](auto& queue, auto&, auto block) {
             queue.async([block] {
                 block(0.5);
                 runInBackground([block] { block(0.5); });
             });
         },
         true, 1.0},
        {"a stuck job on a queue its owner stops",
         [](auto&, auto& ownQueue, auto block) { ownQueue.async([block] { block(30); }); }, true,
         0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Declared before the loop: its jobs wait on the loop's clock, which releases them
            // as it goes.
            SerialQueue queue("test.drained");
            SerialQueue ownQueue("test.owned", SerialQueue::Drain::byOwner);
            ManualMainLoop loop;
            c.start(queue, ownQueue, [&clock = loop.clock()](double s) { clock.sleepFor(s); });

            const double start = loop.clock().monotonic();
            EXPECT_EQ(BackgroundWork::drain(loop.clock(), 2.0), c.drained);
            EXPECT_DOUBLE_EQ(loop.clock().monotonic() - start, c.waitEndsAt);
            EXPECT_EQ(BackgroundWork::inFlight() > 0, !c.drained);
        }
        ASSERT_TRUE(Activity::waitQuiescent());
        EXPECT_EQ(BackgroundWork::inFlight(), 0);
    }
}

// Threads kept ready take the jobs handed over next, even before they first wait for work: no
// thread is started for them (none could be while another thread loads a library).
TEST(BackgroundWork, ThreadsKeptReadyTakeTheNextJobsWithoutANewThread) {
    const auto threadsOfTheProcess = [] {
        const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
        return std::distance(begin(tasks), end(tasks));
    };
    constexpr int kJobs = 3;
    keepBackgroundThreadsReady(kJobs);
    const auto ready = threadsOfTheProcess();

    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool release = false;
    for (int i = 0; i < kJobs; ++i)
        runInBackground([&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            --running;
            changed.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == kJobs; });
    }
    // All of them run at once, on threads that were there (an idle one may have ended).
    EXPECT_LE(threadsOfTheProcess(), ready);
    {
        std::unique_lock lock(mutex);
        release = true;
        changed.notify_all();
        changed.wait(lock, [&] { return running == 0; });
    }
    ASSERT_TRUE(Activity::waitQuiescent());
}
