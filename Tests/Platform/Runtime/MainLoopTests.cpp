#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/QtMainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Task.hpp"

using namespace lumaren::platform;

TEST(ManualMainLoop, RunsJobsInDueOrderAndPostingOrderOnTies) {
    ManualMainLoop loop;
    std::vector<std::string> ran;
    loop.postAfter(2.0, [&] { ran.push_back("b@2"); });
    loop.postAfter(1.0, [&] { ran.push_back("a@1"); });
    loop.postAfter(2.0, [&] { ran.push_back("c@2"); });
    loop.post([&] {
        ran.push_back("now");
        loop.post([&] { ran.push_back("posted by now"); });
    });

    loop.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "posted by now"}));
    loop.advance(1.5);
    EXPECT_EQ(ran.back(), "a@1");
    loop.advance(0.5);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "posted by now", "a@1", "b@2", "c@2"}));
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(ManualMainLoop, JobsSeeTheirOwnDueTime) {
    ManualMainLoop loop;
    const double start = loop.uptime();
    std::vector<double> seen;
    loop.postAfter(0.3, [&] {
        seen.push_back(loop.uptime() - start);
        loop.postAfter(0.3, [&] { seen.push_back(loop.uptime() - start); });
    });
    loop.advance(10);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[0], 0.3);
    EXPECT_DOUBLE_EQ(seen[1], 0.6);
    EXPECT_DOUBLE_EQ(loop.uptime() - start, 10.0);
}

TEST(ManualMainLoop, CancelledJobsAndTimersNeverRun) {
    ManualMainLoop loop;
    int oneShot = 0, repeats = 0;
    const TimerId once = loop.postAfter(1.0, [&] { ++oneShot; });
    TimerId rep = 0;
    rep = loop.repeating(0.25, [&] {
        if (++repeats == 3) loop.cancel(rep);  // from inside its own run
    });
    loop.cancel(once);
    loop.cancel(once);  // twice is harmless
    loop.advance(5);
    EXPECT_EQ(oneShot, 0);
    EXPECT_EQ(repeats, 3);

    int scoped = 0;
    {
        ScopedTimer timer(loop, loop.repeating(1.0, [&] { ++scoped; }));
        loop.advance(2.5);
    }
    loop.advance(5);
    EXPECT_EQ(scoped, 2);
}

// A bounded hold keeps the app from rest until released or its bound, whichever comes first,
// and leaves nothing scheduled once it holds no more.
TEST(BoundedHold, HoldsUntilReleasedOrItsBoundAndLeavesNothingBehind) {
    ManualMainLoop loop;
    const auto resting = Motion::running();
    {
        BoundedHold released(loop, 2.0);
        EXPECT_EQ(Motion::running(), resting + 1);
        loop.advance(1.0);
        released.release();
        EXPECT_EQ(Motion::running(), resting);
        EXPECT_EQ(loop.pendingCount(), 0u);
    }
    {
        BoundedHold moved(loop, 2.0);
        BoundedHold holder = std::move(moved);
        EXPECT_EQ(Motion::running(), resting + 1) << "held once, by its new holder";
        loop.advance(2.0 - 1e-9);
        EXPECT_EQ(Motion::running(), resting + 1);
        loop.advance(1e-9);
        EXPECT_EQ(Motion::running(), resting) << "let go at its bound";
        EXPECT_EQ(loop.pendingCount(), 0u);
    }
    EXPECT_EQ(Motion::running(), resting);
    { BoundedHold gone(loop, 2.0); }
    EXPECT_EQ(Motion::running(), resting);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(ManualMainLoop, BackgroundWorkSleepingOnTheClockMovesWithVirtualTime) {
    ManualMainLoop loop;
    SerialQueue queue("test.queue");
    std::vector<std::string> ran;
    queue.async([&] {
        loop.clock().sleepFor(2.0);
        loop.post([&] { ran.push_back("worker woke at 2"); });
    });
    loop.postAfter(1.0, [&] { ran.push_back("timer at 1"); });
    loop.postAfter(3.0, [&] { ran.push_back("timer at 3"); });

    loop.advance(1.999);
    EXPECT_EQ(ran, (std::vector<std::string>{"timer at 1"}));
    loop.advance(0.001);
    EXPECT_EQ(ran, (std::vector<std::string>{"timer at 1", "worker woke at 2"}));
    loop.advance(1.0);
    EXPECT_EQ(ran.size(), 3u);
}

TEST(ManualMainLoop, JobsQueuedBehindAParkedJobDoNotHoldUpTime) {
    ManualMainLoop loop;
    SerialQueue queue("test.parked");
    std::vector<double> ran;
    queue.async([&] { loop.clock().sleepFor(2.0); });
    for (int i = 0; i < 3; ++i)
        queue.async([&] { loop.post([&] { ran.push_back(loop.uptime()); }); });
    loop.runUntilIdle();
    EXPECT_EQ(Activity::runnable(), 0);  // the queue waits on virtual time: nothing can run
    loop.advance(2.0);
    EXPECT_EQ(ran, (std::vector<double>{2.0, 2.0, 2.0}));
}

TEST(ManualClock, WaitsEndEarlyWhenNotified) {
    ManualMainLoop loop;
    SerialQueue queue("test.waiter");
    std::atomic<bool> flag{false};
    std::atomic<bool> result{false};
    double wokeAt = 0;
    queue.async([&] {
        result = loop.clock().waitFor(30.0, [&] { return flag.load(); });
        wokeAt = loop.clock().monotonic();
    });
    const double start = loop.clock().monotonic();
    loop.advance(5);
    flag = true;
    loop.clock().notifyWaiters();
    queue.sync([] {});
    EXPECT_TRUE(result);
    EXPECT_DOUBLE_EQ(wokeAt - start, 5.0);
}

TEST(ManualClock, TheTestThreadWaitingOnTheClockJumpsTime) {
    ManualMainLoop loop;
    const double start = loop.clock().monotonic();
    loop.clock().sleepFor(0.15);  // as a blocking platform call made from the test would
    EXPECT_DOUBLE_EQ(loop.clock().monotonic() - start, 0.15);
}

// Jobs posted from other threads run on the loop in the order each thread posted them, and
// what they captured goes there too: the posting thread may have moved on long before.
TEST(QtMainLoop, JobsPostedFromOtherThreadsRunAndAreDroppedOnTheLoop) {
    int argc = 1;
    char name[] = "posts";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainLoop loop;

    // Notes the thread its last owner drops it on.
    struct Capture {
        Capture(std::atomic<int>* counter, std::thread::id loop)
            : offLoop(counter), loopThread(loop) {}
        std::atomic<int>* offLoop;
        std::thread::id loopThread;
        ~Capture() {
            if (std::this_thread::get_id() != loopThread) ++*offLoop;
        }
    };
    constexpr int kThreads = 4;
    constexpr int kPosts = 5000;
    std::atomic<int> offLoop{0};
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::vector<int>> ran(kThreads);
    int total = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                auto capture = std::make_shared<Capture>(&offLoop, loopThread);
                loop.post([&, t, i, capture = std::move(capture)] {
                    ran[t].push_back(i);
                    ++total;
                });
            }
        });
    while (total < kThreads * kPosts)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto& p : posters) p.join();

    EXPECT_EQ(offLoop.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(ran[t].size(), static_cast<std::size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(ran[t][i], i);
    }
}

// A repeating job is one object from run to run: what it holds carries over, and a cancel from
// inside it ends the runs.
TEST(QtMainLoop, ARepeatingJobKeepsWhatItHoldsAndCanCancelItselfFromInside) {
    int argc = 1;
    char name[] = "repeats";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainLoop loop;
    std::vector<int> seen;
    TimerId id = 0;
    id = loop.repeating(0.001, [&, n = 0]() mutable {
        seen.push_back(++n);
        if (n == 3) loop.cancel(id);
    });
    bool later = false;
    // Long after a fourth run would have come.
    while (seen.size() < 3) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    loop.postAfter(0.05, [&] { later = true; });
    while (!later) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

// The idle hooks (the app's rest, which the system's tools wait for) run only once the loop has
// nothing left: no job of ours queued, no timer of ours due, no event Qt holds (a repaint asked
// for, a queued call), however they set each other off.
TEST(QtMainLoop, IdleHooksRunOnlyOnceNothingIsLeftToDo) {
    int argc = 1;
    char name[] = "idles";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainLoop loop;
    QObject context;
    int left = 9;
    std::vector<int> seen;  // what was left each time the hooks ran
    std::function<void()> step = [&] {
        if (--left == 0) return;
        if (left % 3 == 0)
            loop.post(step);
        else if (left % 3 == 1)
            QMetaObject::invokeMethod(&context, step, Qt::QueuedConnection);
        else
            loop.postAfter(0, step);
    };
    loop.post(step);
    loop.addIdleHook([&] {
        seen.push_back(left);
        // Wakes the loop, which would otherwise wait for good.
        if (left == 0) loop.post([] {});
    });
    while (seen.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(seen, std::vector<int>{0});
}

// A job that turns the loop from inside (the way out's wait for the answers of its requests, a
// dialog's own loop) sees the jobs posted before it run first, in order: they were taken in the
// same turn, behind it. Jobs posted by those still wait for a turn after. (Before, the turn from
// inside ran only what came after it, and the way out begun by a click waited its whole time
// for answers queued behind the click.)
TEST(QtMainLoop, ATurnFromInsideAJobRunsWhatWasPostedBeforeItFirst) {
    int argc = 1;
    char name[] = "nested";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const struct {
        const char* what;
        // Turns the loop until `done()` holds or a while has passed; whether it held.
        std::function<bool(QtMainLoop&, const std::function<bool()>&)> turn;
    } cases[] = {
        {"the way out's turn",
         [](QtMainLoop& loop, const std::function<bool()>& done) {
             return loop.turnUntil(done, 5);
         }},
        {"a dialog's own loop",
         [](QtMainLoop&, const std::function<bool()>& done) {
             QEventLoop nested;
             QTimer bound;
             bound.setSingleShot(true);
             bound.start(5000);
             while (!done() && bound.isActive())
                 nested.processEvents(QEventLoop::WaitForMoreEvents);
             return done();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QtMainLoop loop;
        std::vector<std::string> ran;
        const auto has = [&](const std::string& job) {
            return std::find(ran.begin(), ran.end(), job) != ran.end();
        };
        bool answered = false;
        loop.post([&] {
            ran.push_back("quit");
            loop.post([&] { ran.push_back("posted by the quit"); });
            answered = c.turn(loop, [&] { return has("answer 2"); });
            ran.push_back("quit ends");
        });
        loop.post([&] { ran.push_back("answer 1"); });
        loop.post([&] {
            ran.push_back("answer 2");
            loop.post([&] { ran.push_back("posted by answer 2"); });
        });
        while (!has("posted by answer 2") || !has("posted by the quit"))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_TRUE(answered);
        ASSERT_GE(ran.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(ran.begin(), ran.begin() + 3),
                  (std::vector<std::string>{"quit", "answer 1", "answer 2"}));
        // What the answer posted waits for a turn of its own, after the quit's turn.
        EXPECT_LT(std::find(ran.begin(), ran.end(), "quit ends"),
                  std::find(ran.begin(), ran.end(), "posted by answer 2"));
    }
}

// The app's way out: the loop has stopped turning, background work answers, and the loop goes.
// What it still holds goes on the loop's thread, and each task waiting on it with it.
TEST(QtMainLoop, WhatWaitsWhenTheLoopGoesIsLetGoAndTheTasksWaitingOnItWithIt) {
    int argc = 1;
    char name[] = "leaves";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    std::function<void(int)> answer;
    {
        QtMainLoop loop;
        bool parked = false;
        [](std::shared_ptr<int> held, std::function<void(int)>* answer,
           bool* parked) -> Task<> {
            *parked = true;
            (void)co_await withCallback<int>(
                [answer](std::function<void(int)> done) { *answer = std::move(done); });
            co_await sleepFor(30);
            ++*held;
        }(std::move(held), &answer, &parked)
                                .detach(loop);
        [](std::shared_ptr<int> alsoHeld) -> Task<> {
            co_await sleepFor(30);  // a timer still waiting
            ++*alsoHeld;
        }(watch.lock())
                                                 .detach(loop);
        while (!parked || !answer) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::thread([&] { answer(1); }).join();  // its resumption waits in the loop's queue
    }
    EXPECT_TRUE(watch.expired());
}

namespace {

// The way out on either loop: a press set off a poll and a job; a question turned the loop for a
// request's job, which set a timer of its own; a press came after the quit's, and the quit turned
// the loop for the request. From the quit on, no press runs, nor the work presses set off; the
// request's work goes on, and so does what the quit posts (before, the late press ran in the
// quit's turn and opened the panel, whose poll went on reading the monitors). `drive` turns the
// loop from outside any job until its condition holds.
void inputStopsWithTheWayOut(MainLoop& loop,
                             const std::function<void(std::function<bool()>)>& drive) {
    std::vector<std::string> ran;
    const auto has = [&](const std::string& job) {
        return std::find(ran.begin(), ran.end(), job) != ran.end();
    };
    const auto fromElsewhere = [&](std::string name, std::string then) {
        std::thread([&loop, &ran, name, then] {
            loop.post([&loop, &ran, name, then] {
                ran.push_back(name);
                loop.postAfter(0.05, [&ran, then] { ran.push_back(then); });
            });
        }).join();
    };
    loop.postInput([&] {
        ran.push_back("press");
        loop.post([&] { ran.push_back("posted by the press"); });
        loop.repeating(0.01, [&] { ran.push_back("poll"); });
    });
    drive([&] { return has("poll"); });
    loop.postInput([&] {
        // The quit's question, in a loop of its own: what runs in it is not the press's.
        fromElsewhere("request 1", "request 1 goes on");
        loop.turnUntil([&] { return has("request 1"); }, 5);
        loop.postInput([&] {
            loop.stopTakingInput();
            ran.push_back("quit");
            loop.post([&] { ran.push_back("posted by the quit"); });
            loop.turnUntil(
                [&] {
                    return has("request 1 goes on") && has("request 2 goes on") &&
                           has("posted by the quit");
                },
                5);
            ran.push_back("quit ends");
        });
        loop.postInput([&] { ran.push_back("late press"); });
        fromElsewhere("request 2", "request 2 goes on");
    });
    drive([&] { return has("quit ends"); });

    const std::vector<std::string> after(std::find(ran.begin(), ran.end(), "quit"), ran.end());
    const auto ranAfter = [&](const std::string& job) {
        return std::find(after.begin(), after.end(), job) != after.end();
    };
    EXPECT_TRUE(has("posted by the press"));
    for (const auto* job :
         {"request 1 goes on", "request 2", "request 2 goes on", "posted by the quit"})
        EXPECT_TRUE(ranAfter(job)) << job;
    for (const auto* job : {"late press", "poll"}) EXPECT_FALSE(ranAfter(job)) << job;
    EXPECT_FALSE(loop.takesInput());
}

}  // namespace

TEST(ManualMainLoop, InputAndWhatItSetOffStopWithTheWayOut) {
    ManualMainLoop loop;
    inputStopsWithTheWayOut(loop, [&](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) loop.advance(0.01);
    });
}

TEST(QtMainLoop, InputAndWhatItSetOffStopWithTheWayOut) {
    int argc = 1;
    char name[] = "input";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainLoop loop;
    inputStopsWithTheWayOut(loop, [](const std::function<bool()>& done) {
        while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
}

TEST(SerialQueue, RunsInOrderOneAtATime) {
    SerialQueue queue("test.order");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    for (int i = 0; i < 50; ++i)
        queue.async([&, i] {
            maxRunning = std::max(maxRunning.load(), ++running);
            order.push_back(i);
            --running;
        });
    const int last = queue.syncResult([&] { return order.back(); });
    EXPECT_EQ(last, 49);
    EXPECT_EQ(maxRunning.load(), 1);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInline) {
    SerialQueue queue("test.inline");
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = queue.isCurrent(); }); });
    EXPECT_TRUE(inner);
}

// The caller may return (and its frame go) the moment it sees its job done: by then the worker
// must be finished with everything that belongs to the caller. A thread sanitizer run sees a
// worker that still touches it; many short jobs give it every chance to.
TEST(SerialQueue, SyncReturnsOnlyWhenTheWorkerIsDoneWithTheCaller) {
    SerialQueue queue("test.sync");
    int ran = 0;
    for (int i = 0; i < 20000; ++i) queue.sync([&] { ++ran; });
    EXPECT_EQ(ran, 20000);
}

TEST(Background, WorkCountsAsActivityUntilDone) {
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) runInBackground([&] { ++done; });
    ASSERT_TRUE(Activity::waitQuiescent());
    EXPECT_EQ(done.load(), 20);
    EXPECT_EQ(Activity::runnable(), 0);
}
