/*
 * Checks that a clock built from "utc" gives that same name back.
 */
#include <gtest/gtest.h>

#include "Clock.hpp"

TEST(Clocks, HaveTheirName) {
    EXPECT_EQ(Clock{"utc"}.name, "utc");
}
