#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "DDCOperationGeneration.hpp"
#include "DDCOperationQueuePool.hpp"

using namespace lumaren;
using Token = DDCOperationGeneration::Token;

TEST(DDCOperationQueuePool, OneQueuePerDisplayMadeOnceEvenFromTwoThreads) {
    DDCOperationQueuePool pool;
    platform::SerialQueue* fromThreads[2] = {};
    std::thread a([&] { fromThreads[0] = &pool.queue(7); });
    std::thread b([&] { fromThreads[1] = &pool.queue(7); });
    a.join();
    b.join();
    EXPECT_EQ(fromThreads[0], fromThreads[1]);
    EXPECT_EQ(&pool.queue(7), fromThreads[0]);
    EXPECT_EQ(pool.queue(7).name(), "com.lumaren.ddc.7");
    EXPECT_NE(&pool.queue(8), &pool.queue(7));
}

TEST(DDCOperationQueuePool, DifferentDisplaysRunAtTheSameTime) {
    DDCOperationQueuePool pool;
    // Display 1's job can only finish while display 2's job runs beside it.
    std::promise<void> secondRunning;
    std::promise<bool> firstSawSecond;
    pool.queue(1).async([&] {
        firstSawSecond.set_value(secondRunning.get_future().wait_for(std::chrono::seconds(10)) ==
                                 std::future_status::ready);
    });
    pool.queue(2).async([&] { secondRunning.set_value(); });
    EXPECT_TRUE(firstSawSecond.get_future().get());
}

TEST(DDCOperationGeneration, TokensGoStaleWithNewerRequestsAndInvalidation) {
    DDCOperationGeneration g;
    EXPECT_EQ(g.currentToken(5), (Token{0, 0}));
    EXPECT_TRUE(g.isLatestRequest(Token{0, 0}, 5));

    const Token a = g.nextRequest(5);
    const Token b = g.nextRequest(5);
    EXPECT_FALSE(g.isLatestRequest(a, 5));
    EXPECT_TRUE(g.isLatestRequest(b, 5));

    const Token other = g.nextRequest(6);
    g.invalidate(5);
    EXPECT_FALSE(g.isLatestRequest(b, 5));
    EXPECT_FALSE(g.isLatestRequest(Token{0, 0}, 5));
    EXPECT_TRUE(g.isLatestRequest(other, 6));
    const Token after = g.currentToken(5);
    EXPECT_EQ(after, (Token{1, 3}));
    EXPECT_TRUE(g.isLatestRequest(after, 5));
}
