/*
 * Checks how observers are told of changes. The tests record each callback as a string or a count,
 * then compare the whole record, so a missing, extra or misplaced call fails. Signals and
 * published values call back during the emission or assignment. A notification posted on the
 * loop's own thread also arrives during the post, while one from a queue waits until the loop
 * runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

using namespace lumaren::platform;

TEST(Signal, ObserversRunInConnectionOrderAndConnectionsEndObservation) {
    Signal<int> signal;
    std::vector<std::string> calls;
    auto a = signal.connect([&](int v) { calls.push_back("a" + std::to_string(v)); });
    // Declared before c's callback, which captures it by reference, and outside the block so that
    // it outlives c.
    Connection b;
    {
        auto c = signal.connect([&](int v) {
            calls.push_back("c" + std::to_string(v));
            b.disconnect();  // disconnecting another observer mid-emission
        });
        b = signal.connect([&](int v) { calls.push_back("b" + std::to_string(v)); });
        signal.emit(1);
        signal.emit(2);
    }
    // Leaving the block destroyed c's connection, and c had already cut off b during emit(1),
    // before b's turn, so only a hears 3.
    signal.emit(3);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "c1", "a2", "c2", "a3"}));
    EXPECT_EQ(signal.observerCount(), 1u);
}

TEST(Signal, AConnectionMayOutliveItsSignal) {
    Connection c;
    {
        Signal<> signal;
        c = signal.connect([] {});
    }
    // The signal is already destroyed here, so disconnecting must not depend on it still existing.
    c.disconnect();
    EXPECT_FALSE(c.connected());
}

TEST(Published, EveryAssignmentAnnouncesWillThenDid) {
    Published<int> value(1);
    std::vector<std::string> events;
    // Reading the value inside willChange gives the old one: modify, going from 2 to 3, records
    // "will 2" and then "did 3".
    auto will =
        value.willChange.connect([&] { events.push_back("will " + std::to_string(value.get())); });
    auto did = value.didChange.connect(
        [&](const int& v) { events.push_back("did " + std::to_string(v)); });
    value = 2;
    value = 2;  // the same value is still an assignment
    value.modify([](int& v) { v += 1; });
    EXPECT_EQ(events,
              (std::vector<std::string>{"will 1", "did 2", "will 2", "did 2", "will 2", "did 3"}));

    std::vector<int> seen;
    // Subscribing delivers the current value, 3, at once; the assignment then adds 4.
    auto sub = value.subscribe([&](const int& v) { seen.push_back(v); });
    value = 4;
    EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

TEST(NotificationCenter, DeliversInRegistrationOrderFilteredByNameAndSender) {
    ManualMainLoop loop;
    NotificationCenter center(loop);
    int senderA = 0, senderB = 0;
    std::vector<std::string> got;
    auto any = center.addObserver("lumaren.test", [&](const Notification& n) {
        got.push_back("any:" + n.userInfo.value("v", std::string()));
    });
    auto onlyA = center.addObserver("lumaren.test", &senderA, [&](const Notification& n) {
        got.push_back("A:" + n.userInfo.value("v", std::string()));
    });
    auto other =
        center.addObserver("lumaren.other", [&](const Notification&) { got.push_back("other"); });

    center.post("lumaren.test", &senderA, {{"v", "1"}});
    // The sender is matched by address, so this post skips onlyA.
    center.post("lumaren.test", &senderB, {{"v", "2"}});
    EXPECT_EQ(got, (std::vector<std::string>{"any:1", "A:1", "any:2"}));
}

TEST(NotificationCenter, PostsFromOtherThreadsArriveOnTheMainLoop) {
    ManualMainLoop loop;
    NotificationCenter center(loop);
    bool onLoop = false;
    int count = 0;
    auto obs = center.addObserver("lumaren.bg", [&](const Notification&) {
        onLoop = loop.isCurrent();
        ++count;
    });
    SerialQueue queue("test.poster");
    // sync returns after the post is made, so a count of 0 below means delivery was deferred, not
    // merely slow.
    queue.sync([&] { center.post("lumaren.bg"); });
    EXPECT_EQ(count, 0);
    loop.runUntilIdle();
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(onLoop);
}
