// clang reads this without a word; g++ warns that the expectation's own `else` could belong to
// the `if` around it.
#include <gtest/gtest.h>

#include "Clock.hpp"

TEST(Steps, CountUp) {
    for (int step : {1, 2, 3})
        if (step > 1) EXPECT_GT(step, 1);
    EXPECT_EQ(Clock{"steps"}.name, "steps");
}
