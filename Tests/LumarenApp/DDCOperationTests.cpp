#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LumarenApp/brightness/DDCOperationGeneration.hpp"
#include "LumarenApp/brightness/DDCOperationQueuePool.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"

using namespace lumaren;
using Token = DDCOperationGeneration::Token;

// Each job takes a second of virtual time: until time moves on it stays in its call, and
// anything else that could run beside it has started by then.
TEST(DDCOperationQueuePool, OneDisplaysJobsRunInOrderOneAtATimeEvenFromTwoThreads) {
    platform::ManualMainLoop loop;
    std::mutex traceMutex;
    std::vector<std::string> trace;
    const auto note = [&](const std::string& what) {
        std::lock_guard lock(traceMutex);
        trace.push_back(what);
    };
    {
        DDCOperationQueuePool pool;
        auto job = [&](int n) {
            return [&, n] {
                note("start " + std::to_string(n));
                loop.clock().sleepFor(1);
                note("end " + std::to_string(n));
            };
        };
        std::thread a([&] {
            for (int n = 0; n < 20; n += 2) pool.async(7, job(n));
        });
        std::thread b([&] {
            for (int n = 1; n < 20; n += 2) pool.async(7, job(n));
        });
        a.join();
        b.join();
        loop.advance(20);
    }  // the pool waits for its work
    ASSERT_EQ(trace.size(), 40u);
    std::vector<int> ran;
    for (std::size_t i = 0; i < trace.size(); i += 2) {
        // Each job ends before the next starts.
        ASSERT_TRUE(trace[i].starts_with("start ")) << trace[i];
        EXPECT_EQ(trace[i + 1], "end " + trace[i].substr(6)) << "job " << i / 2;
        ran.push_back(std::stoi(trace[i].substr(6)));
    }
    // Each thread's jobs keep their order.
    for (int parity : {0, 1}) {
        int last = -1;
        for (int n : ran)
            if (n % 2 == parity) {
                EXPECT_GT(n, last);
                last = n;
            }
    }
}

TEST(DDCOperationQueuePool, DifferentDisplaysRunAtTheSameTime) {
    DDCOperationQueuePool pool;
    // Display 1's job can only finish while display 2's job runs beside it.
    std::promise<void> secondRunning;
    std::promise<bool> firstSawSecond;
    pool.async(1, [&] {
        firstSawSecond.set_value(secondRunning.get_future().wait_for(std::chrono::seconds(10)) ==
                                 std::future_status::ready);
    });
    pool.async(2, [&] { secondRunning.set_value(); });
    EXPECT_TRUE(firstSawSecond.get_future().get());
}

TEST(DDCOperationGeneration, TokensGoStaleWithNewerRequestsInvalidationAndForgetting) {
    DDCOperationGeneration g;
    EXPECT_EQ(g.currentToken(5), Token{});

    const Token a = g.nextRequest(5);
    const Token b = g.nextRequest(5);
    EXPECT_FALSE(g.isLatestRequest(a, 5));
    EXPECT_TRUE(g.isLatestRequest(b, 5));
    EXPECT_TRUE(g.isCurrentTopology(a, 5));

    const Token other = g.nextRequest(6);
    g.invalidate(5);
    EXPECT_FALSE(g.isLatestRequest(b, 5));
    EXPECT_FALSE(g.isCurrentTopology(b, 5));
    EXPECT_TRUE(g.isLatestRequest(other, 6));
    const Token after = g.currentToken(5);
    EXPECT_TRUE(g.isLatestRequest(after, 5));

    // A display that left is dropped; when it comes back, nothing from before is current.
    g.forget(5);
    EXPECT_EQ(g.displays(), std::set<platform::DisplayID>{6});
    EXPECT_FALSE(g.isLatestRequest(after, 5));
    const Token back = g.nextRequest(5);
    EXPECT_FALSE(g.isCurrentTopology(after, 5));
    EXPECT_FALSE(g.isCurrentTopology(b, 5));
    EXPECT_TRUE(g.isLatestRequest(back, 5));
    EXPECT_EQ(g.displays(), (std::set<platform::DisplayID>{5, 6}));
}
