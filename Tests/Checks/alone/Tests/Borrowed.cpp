// Builds in a batch whose files on both sides include the clock's header, not on its own.
#include <gtest/gtest.h>

TEST(Borrowed, ClockNames) {
    const Clock clock{"utc"};
    EXPECT_EQ(clock.name.size(), 3u);
}
