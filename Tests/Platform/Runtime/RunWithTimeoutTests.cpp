#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <optional>
#include <vector>

#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/QtMainLoop.hpp"

using namespace lumaren::platform;

namespace {

struct Outcome {
    std::vector<std::pair<bool, double>> resumptions;  // value, time since start
};

// An operation that blocks its thread for `seconds` of the loop's clock, then answers true.
std::function<bool()> blockingFor(ManualMainLoop& loop, double seconds) {
    return [&loop, seconds] {
        loop.clock().sleepFor(seconds);
        return true;
    };
}

}  // namespace

TEST(RunWithTimeout, FasterOperationYieldsItsResultAndTheTimeoutDoesNothingLater) {
    ManualMainLoop loop;
    const double start = loop.uptime();
    Outcome out;
    CGHelpers::runWithTimeout<bool>(loop, 10.0, false, blockingFor(loop, 2.0), [&](bool v) {
        out.resumptions.emplace_back(v, loop.uptime() - start);
    });
    loop.advance(1.9);
    EXPECT_TRUE(out.resumptions.empty());
    loop.advance(0.1);
    ASSERT_EQ(out.resumptions.size(), 1u);
    EXPECT_TRUE(out.resumptions[0].first);
    EXPECT_DOUBLE_EQ(out.resumptions[0].second, 2.0);
    loop.advance(20);
    EXPECT_EQ(out.resumptions.size(), 1u);
}

TEST(RunWithTimeout, OnAQueueALateOperationHoldsBackTheNextOne) {
    ManualMainLoop loop;
    SerialQueue queue("bounded calls");
    const double start = loop.uptime();
    Outcome out;
    const auto record = [&](bool v) { out.resumptions.emplace_back(v, loop.uptime() - start); };
    CGHelpers::runWithTimeout<bool>(loop, 10.0, false, blockingFor(loop, 30.0), record, &queue);
    CGHelpers::runWithTimeout<bool>(loop, 40.0, false, blockingFor(loop, 1.0), record, &queue);
    loop.advance(10);
    ASSERT_EQ(out.resumptions.size(), 1u);  // the first one's fallback
    loop.advance(20.5);
    EXPECT_EQ(out.resumptions.size(), 1u);  // the second waits for the late first one to end
    loop.advance(0.5);
    ASSERT_EQ(out.resumptions.size(), 2u);
    EXPECT_EQ(out.resumptions[0], std::make_pair(false, 10.0));
    EXPECT_EQ(out.resumptions[1], std::make_pair(true, 31.0));
}

TEST(RunWithTimeout, SlowerOperationYieldsTheFallbackAndItsLateResultIsDropped) {
    ManualMainLoop loop;
    const double start = loop.uptime();
    Outcome out;
    std::atomic<bool> operationEnded{false};
    CGHelpers::runWithTimeout<bool>(
        loop, 10.0, false,
        [&] {
            loop.clock().sleepFor(30.0);
            operationEnded = true;
            return true;
        },
        [&](bool v) { out.resumptions.emplace_back(v, loop.uptime() - start); });
    loop.advance(10);
    ASSERT_EQ(out.resumptions.size(), 1u);
    EXPECT_FALSE(out.resumptions[0].first);
    EXPECT_DOUBLE_EQ(out.resumptions[0].second, 10.0);
    loop.advance(25);
    EXPECT_TRUE(operationEnded);            // it ran on to its end...
    EXPECT_EQ(out.resumptions.size(), 1u);  // ...and nobody heard of it
}

TEST(RunWithTimeout, HangingOperationYieldsTheFallbackOnTime) {
    ManualMainLoop loop;
    std::atomic<bool> release{false};
    std::optional<bool> got;
    CGHelpers::runWithTimeout<bool>(
        loop, 10.0, false,
        [&] {
            loop.clock().waitUntil(1e18, [&] { return release.load(); });
            return true;
        },
        [&](bool v) { got = v; });
    loop.advance(9.99);
    EXPECT_FALSE(got);
    loop.advance(0.01);
    EXPECT_EQ(got, false);
    release = true;
    loop.clock().notifyWaiters();
    loop.advance(1);
    EXPECT_EQ(got, false);
}

TEST(RunWithTimeout, AwaitedFromATask) {
    ManualMainLoop loop;
    std::vector<bool> results;
    [](ManualMainLoop& loop, std::vector<bool>& results) -> Task<> {
        results.push_back(co_await CGHelpers::runWithTimeout(10.0, false, blockingFor(loop, 1.0)));
        results.push_back(co_await CGHelpers::runWithTimeout(10.0, false, blockingFor(loop, 11.0)));
    }(loop, results)
                                                                .detach(loop);
    loop.advance(1);
    EXPECT_EQ(results, (std::vector<bool>{true}));
    loop.advance(10);
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

// Real threads, real timers: the operation and the time-out finish at about the same moment,
// many times over. Each call must resume exactly once, whichever side wins.
TEST(RunWithTimeout, RacingOutcomesResumeExactlyOnceOnRealThreads) {
    int argc = 1;
    char name[] = "race";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainLoop loop;

    constexpr int kCalls = 2000;
    std::vector<int> resumed(kCalls, 0);
    int completed = 0, fallbacks = 0;
    for (int i = 0; i < kCalls; ++i) {
        CGHelpers::runWithTimeout<int>(
            loop, 0.0, -1, [i] { return i; },
            [&, i](int v) {
                ++resumed[i];
                ++completed;
                if (v == -1) ++fallbacks;
            });
    }
    while (completed < kCalls) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A second resumption would come from an operation's result or from a time-out. Once every
    // operation has returned, both are on the loop, ahead of a job posted and a timer armed now.
    ASSERT_TRUE(Activity::waitQuiescent());
    bool posted = false, timed = false;
    loop.post([&] { posted = true; });
    loop.postAfter(0.0, [&] { timed = true; });
    while (!posted || !timed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(completed, kCalls);
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(resumed[i], 1) << "call " << i;
    RecordProperty("fallbacks", fallbacks);
}
