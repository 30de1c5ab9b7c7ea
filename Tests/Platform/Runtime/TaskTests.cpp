/*
 * Checks how coroutine tasks behave on a main loop whose time the test moves by hand. A test gives
 * a task to the loop with detach() or to a TaskSet with start(), then turns the loop with
 * runUntilIdle() or moves its clock with advance(), and looks at what the task left in a Trace, a
 * vector or a flag. The tasks write through references and pointers to the test's locals, so those
 * have to outlive the frames. Some tests look at timing, signals and callbacks, others at when a
 * frame is freed once its owner, its set or its loop goes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Task.hpp"

using namespace lumaren::platform;

namespace {

struct Trace {
    std::vector<std::string> steps;
    void add(std::string s) { steps.push_back(std::move(s)); }
};

// Notes its destruction, so a test can see that a frame was freed.
struct Sentinel {
    bool* destroyed;
    ~Sentinel() { *destroyed = true; }
};

Task<int> answerAfter(double seconds, int value) {
    co_await sleepFor(seconds);
    co_return value;
}

Task<int> failing() {
    // Suspends first, so that the exception leaves from a later resumption and not from the call
    // that made the task.
    co_await sleepFor(0.1);
    throw std::runtime_error("boom");
}

}  // namespace

TEST(Task, StartsOnTheNextTurnAndSleepsOnVirtualTime) {
    ManualMainLoop loop;
    Trace trace;
    // The lambda takes trace as a parameter and captures nothing: the closure is a temporary that
    // dies at the end of this statement, while the coroutine's parameters are kept in its frame.
    [](Trace& trace) -> Task<> {
        trace.add("start");
        co_await sleepFor(1.5);
        trace.add("after 1.5");
        const int v = co_await answerAfter(2.0, 42);
        trace.add("got " + std::to_string(v));
    }(trace)
                            .detach(loop);

    EXPECT_TRUE(trace.steps.empty());
    loop.runUntilIdle();
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"start"}));
    // At 1.49 the sleep of 1.5 still has 0.01 to go; the nested sleep then counts from 1.5, so the
    // answer is due at 3.5.
    loop.advance(1.49);
    EXPECT_EQ(trace.steps.size(), 1u);
    loop.advance(0.01);
    EXPECT_EQ(trace.steps.back(), "after 1.5");
    loop.advance(2.0);
    EXPECT_EQ(trace.steps.back(), "got 42");
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(Task, ExceptionsReachTheAwaitingTask) {
    ManualMainLoop loop;
    std::string caught;
    [](std::string& caught) -> Task<> {
        try {
            co_await failing();
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    }(caught)
                                   .detach(loop);
    loop.advance(1);
    EXPECT_EQ(caught, "boom");
}

TEST(Task, AResumptionAfterTheOwnerIsGoneDoesNothingAndFreesTheTask) {
    ManualMainLoop loop;
    auto owner = std::make_shared<int>(0);
    Trace trace;
    bool frameFreed = false;
    [](Trace& trace, bool* freed) -> Task<> {
        Sentinel sentinel{freed};
        trace.add("before");
        co_await answerAfter(1.0, 1);  // the owner goes while a nested task sleeps
        trace.add("after");
    }(trace, &frameFreed)
                                         .detach(loop, owner);

    loop.runUntilIdle();
    // Drops the test's reference; the chain can stop only if detach() kept no strong one of its
    // own. The nested sleep ends at 1, well within the 5 that follow.
    owner.reset();
    loop.advance(5);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"before"}));
    EXPECT_TRUE(frameFreed);
}

TEST(Task, CancelStopsAtTheNextResumption) {
    ManualMainLoop loop;
    Trace trace;
    auto handle = [](Trace& trace) -> Task<> {
        for (int i = 0; i < 10; ++i) {
            trace.add(std::to_string(i));
            co_await sleepFor(1.0);
        }
    }(trace)
                                          .detach(loop);
    // Steps run at 0, 1 and 2, and the task sleeps until 3. The cancel at 2.5 falls inside that
    // sleep, so "3" is not added when the clock passes it.
    loop.advance(2.5);
    handle.cancel();
    loop.advance(10);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_TRUE(handle.isCancelled());
}

TEST(Task, WaitForASignalOrItsTimeout) {
    ManualMainLoop loop;
    Signal<int, std::string> event;
    std::vector<std::string> got;
    [](Signal<int, std::string>& event, std::vector<std::string>& got) -> Task<> {
        // Only events with an even number count.
        auto first = co_await waitFor(event, 2.0,
                                      [](const int& n, const std::string&) { return n % 2 == 0; });
        got.push_back(first ? std::get<1>(*first) : "timeout");
        auto second = co_await waitFor(event, 2.0);
        got.push_back(second ? std::get<1>(*second) : "timeout");
    }(event, got)
                                                                              .detach(loop);

    loop.runUntilIdle();
    event.emit(1, "odd");
    loop.advance(0.5);
    EXPECT_TRUE(got.empty());
    event.emit(2, "even");
    loop.runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"even"}));
    // The second wait began at 0.5, when the even event came, so its time-out of 2 falls at 2.5:
    // 1.99 brings the clock to 2.49 and the last 0.01 ends it.
    loop.advance(1.99);
    EXPECT_EQ(got.size(), 1u);
    loop.advance(0.01);
    EXPECT_EQ(got, (std::vector<std::string>{"even", "timeout"}));
    EXPECT_EQ(event.observerCount(), 0u);  // nobody left listening
    event.emit(4, "late");
    loop.advance(5);
    EXPECT_EQ(got.size(), 2u);
}

TEST(Task, TwoWaitersOnOneSignalBothHearTheSameEmission) {
    ManualMainLoop loop;
    Signal<int> event;
    std::vector<int> got;
    auto waiter = [](Signal<int>& event, std::vector<int>& got) -> Task<> {
        auto v = co_await waitFor(event, 1.0);
        got.push_back(v ? std::get<0>(*v) : -1);
    };
    waiter(event, got).detach(loop);
    waiter(event, got).detach(loop);
    loop.runUntilIdle();
    event.emit(7);
    loop.runUntilIdle();
    EXPECT_EQ(got, (std::vector<int>{7, 7}));
}

TEST(Task, WithCallbackBridgesACompletionFromAnotherThread) {
    ManualMainLoop loop;
    std::string got;
    [](std::string& got) -> Task<> {
        got = co_await withCallback<std::string>([](std::function<void(std::string)> done) {
            // Copies done, because the function that receives it may return before the background
            // work calls it. The second call must change nothing.
            runInBackground([done] {
                done("from a thread");
                done("ignored");
            });
        });
    }(got)
                                .detach(loop);
    // Nothing here joins the worker, so the test relies on runUntilIdle() to take in background
    // work as well as turns of the loop.
    loop.runUntilIdle();
    EXPECT_EQ(got, "from a thread");
}

TEST(Task, ATaskSetFreesItsParkedChainsAtOnceWhenItGoes) {
    ManualMainLoop loop;
    Trace trace;
    bool sleeperFreed = false, waiterFreed = false, finishedFreed = false;
    std::function<void(int)> complete;
    auto set = std::make_unique<TaskSet>();
    set->start(loop, [](Trace& trace, bool* freed) -> Task<> {
        Sentinel sentinel{freed};
        co_await answerAfter(5.0, 1);  // parked in a nested task
        trace.add("slept");
    }(trace, &sleeperFreed));
    set->start(loop, [](Trace& trace, bool* freed, std::function<void(int)>& complete) -> Task<> {
        Sentinel sentinel{freed};
        const int value = co_await withCallback<int>(
            [&complete](std::function<void(int)> done) { complete = std::move(done); });
        trace.add("called back " + std::to_string(value));
    }(trace, &waiterFreed, complete));
    set->start(loop, [](bool* freed) -> Task<> {
        Sentinel sentinel{freed};
        co_return;
    }(&finishedFreed));
    loop.runUntilIdle();
    EXPECT_TRUE(finishedFreed);
    EXPECT_FALSE(sleeperFreed);
    ASSERT_TRUE(complete);

    // No turn of the loop is needed: the frames go with the set.
    set.reset();
    EXPECT_TRUE(sleeperFreed);
    EXPECT_TRUE(waiterFreed);
    // What was pending for them later finds nothing to resume.
    complete(7);
    loop.advance(10);
    EXPECT_TRUE(trace.steps.empty());
}

TEST(Task, ATaskSetGoingAwayFromInsideItsOwnChainStopsItAtTheNextStep) {
    ManualMainLoop loop;
    Trace trace;
    auto set = std::make_unique<TaskSet>();
    set->start(loop, [](Trace& trace, std::unique_ptr<TaskSet>& set) -> Task<> {
        trace.add("running");
        // Destroys the set that holds this very chain while its frame is running. The frame has to
        // last until the next suspension, and the sleep below must not bring it back.
        set.reset();
        co_await sleepFor(1.0);
        trace.add("after");
    }(trace, set));
    loop.advance(5);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"running"}));
}

namespace {

// A task holding `held` in its frame, parked on one kind of wait.
Task<> heldWhileWaiting(std::shared_ptr<int> held, int wait, Clock* clock,
                        std::function<void(int)>* completion) {
    // held is a parameter by value, so the frame owns it through every wait. completion is used by
    // case 0 alone and clock by case 2 alone.
    switch (wait) {
        case 0:  // background work that answers through a callback
            (void)co_await withCallback<int>(
                [completion](std::function<void(int)> done) { *completion = std::move(done); });
            break;
        case 1:  // asleep on the loop's clock
            co_await sleepFor(10);
            break;
        case 2:  // a blocking call under a time-out, still running
            (void)co_await CGHelpers::runWithTimeout(5.0, 0, [clock] {
                // Neither this 1 second nor the time-out of 5 can pass, since the test does not
                // advance the clock; the call is still under way when the loop goes.
                clock->sleepFor(1);
                return 1;
            });
            break;
        default:  // started, but its first step never ran
            break;
    }
    ++*held;
}

}  // namespace

// The way out: what a loop still holds when it lets go (it goes, or discards what waits) never
// runs, and each task waiting on it goes with it: its frame, and what that holds, is freed,
// not left in a cycle with its chain.
TEST(Task, ATaskWaitingOnWhatTheLoopLetsGoIsFreedWithIt) {
    struct Case {
        const char* name;
        int wait;
        bool discard;  // the loop discards what waits, else it goes
    };
    for (const auto& c :
         {Case{"work answered after the loop stopped", 0, false}, Case{"a sleep", 1, false},
          Case{"a timed call", 2, false}, Case{"a task never started", 3, false},
          Case{"work answered, then discarded", 0, true}, Case{"a sleep, discarded", 1, true}}) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<int>(0);
        // After the move below, the frame has the one strong reference, so an expired watch means
        // that the frame was destroyed.
        const std::weak_ptr<int> watch = held;
        // Outlives the loop and still exists at the last check, so the callback in it must not
        // keep the frame alive.
        std::function<void(int)> completion;
        {
            ManualMainLoop loop;
            heldWhileWaiting(std::move(held), c.wait, &loop.clock(), &completion).detach(loop);
            if (c.wait != 3) loop.runUntilIdle();
            // The work's answer arrives on another thread once the loop no longer turns.
            if (completion) std::thread([&] { completion(7); }).join();
            // Discarding has to free the frame at once, while the loop is still alive; in the
            // other cases its destructor does so at the end of this block.
            if (c.discard) {
                loop.discardPending();
                EXPECT_EQ(loop.pendingCount(), 0u);
                EXPECT_TRUE(watch.expired());
            }
        }
        EXPECT_TRUE(watch.expired());
    }
}
