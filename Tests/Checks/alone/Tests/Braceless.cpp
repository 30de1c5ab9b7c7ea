// An expectation in an `if` without braces: g++ reads the macro's own `if` and `else` as a
// dangling else, which clang passes over.
#include <gtest/gtest.h>

TEST(Planted, Braceless) {
    const bool planted = true;
    if (planted) ASSERT_TRUE(planted);
}
