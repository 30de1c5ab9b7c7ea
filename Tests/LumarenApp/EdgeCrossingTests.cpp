/*
 * Table tests for a cursor crossing between displays whose edges touch but which share no stretch
 * of edge at the cursor, and for the way back. `EdgeCrossing::target` takes the cursor, its motion
 * and the display list, and gives a landing point or nothing. `EdgeReturn` holds such a jump, and
 * its `step` answers each later motion with a jump back, a wait or an end to the memory.
 * Coordinates grow rightwards and downwards, and a display's last column and row lie one short of
 * origin plus size.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "LumarenApp/displays/EdgeCrossing.hpp"
#include "Support/TestGeometry.hpp"

using namespace lumaren;
using platform::Point;
using platform::Rect;

namespace {

const Rect kA = rect(0, 0, 1920, 1080);
// Touches `kA`'s right edge at x = 1920 but covers rows -400 to -101, all above `kA`. From (1919,
// 500) the nearest point is therefore (1920, -101).
const Rect kB = rect(1920, -400, 1440, 300);

}  // namespace

TEST(EdgeCrossingTarget, LandsOnTheNearestPointOfATouchingDisplay) {
    const Rect s = rect(0, 0, 100, 100);
    struct Case {
        const char* what;
        Point at, delta;
        std::vector<Rect> displays;
        std::optional<Point> expected;
    };
    // In the corner rows the cursor is at (99, 99). The display above is nearest at (100, -11),
    // offset (1, 110); one at (150, 100) is offset (51, 1) and wins. Moved to (209, 100), its
    // offset is (110, 1), an equal distance, so list order decides.
    const std::vector<Case> cases = {
        {"right onto a short display above the row",
         {1919, 500},
         {1, 0},
         {kA, kB},
         Point{1920, -101}},
        {"a neighbour level with the cursor: no jump",
         {1919, 500},
         {1, 0},
         {kA, rect(1920, 200, 1440, 900)},
         std::nullopt},
        {"not yet at the edge", {1900, 500}, {1, 0}, {kA, kB}, std::nullopt},
        {"moving away from the edge", {1919, 500}, {-1, 0}, {kA, kB}, std::nullopt},
        {"no motion", {1919, 500}, {0, 0}, {kA, kB}, std::nullopt},
        {"a cursor on no display", {5000, 5000}, {1, 0}, {kA, kB}, std::nullopt},
        {"one display", {1919, 500}, {1, 0}, {kA}, std::nullopt},
        {"a gap between the edges",
         {1919, 500},
         {1, 0},
         {kA, rect(1925, -400, 100, 300)},
         std::nullopt},
        {"left onto the last column",
         {0, 10},
         {-1, 0},
         {s, rect(-100, 150, 100, 50)},
         Point{-1, 150}},
        {"up onto the last row", {5, 0}, {0, -1}, {s, rect(-300, -50, 200, 50)}, Point{-101, -1}},
        {"down onto the first row", {5, 99}, {0, 1}, {s, rect(300, 100, 50, 50)}, Point{300, 100}},
        {"a corner: the nearer of two wins",
         {99, 99},
         {1, 1},
         {s, rect(100, -50, 100, 40), rect(150, 100, 100, 100)},
         Point{150, 100}},
        {"a corner tie: the earlier display wins",
         {99, 99},
         {1, 1},
         {s, rect(100, -50, 100, 40), rect(209, 100, 100, 100)},
         Point{100, -11}},
        {"a corner tie, order swapped",
         {99, 99},
         {1, 1},
         {s, rect(209, 100, 100, 100), rect(100, -50, 100, 40)},
         Point{209, 100}},
        {"a display equal to the source is skipped", {99, 50}, {1, 0}, {s, s}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = EdgeCrossing::target(c.at, c.delta, c.displays);
        EXPECT_EQ(t.has_value(), c.expected.has_value()) << c.what;
        // `EXPECT_EQ` doesn't end the test, so both optionals are checked again before being
        // dereferenced.
        if (t && c.expected) {
            EXPECT_EQ(*t, *c.expected) << c.what;
        }
    }
}

TEST(EdgeReturnStep, PushingStraightBackNearTheLandingReturns) {
    // In order: the point the cursor left, the display it left, and where it landed.
    const EdgeReturn jump{{1919, 500}, kA, {1920, -101}};
    const EdgeReturn down{{50, 99}, rect(0, 0, 100, 100), {50, 100}};
    const EdgeReturn up{{50, 0}, rect(0, 0, 100, 100), {50, -1}};
    const EdgeReturn left{{0, 50}, rect(0, 0, 100, 100), {-1, 50}};
    using Step = EdgeReturn::Step;
    struct Case {
        const char* what;
        // A reference, so the jumps above must outlive the table. It is const, so no row can
        // change the jump the next one uses.
        const EdgeReturn& from;
        Point at, delta;
        Step expected;
    };
    // The 150 pt limit is inclusive: x = 2070 is 150 from 1920 and keeps the jump, 2071 forgets
    // it. Comparisons with NaN are false, so an unknown distance must not count as near.
    const std::vector<Case> cases = {
        {"straight back", jump, {1920, -101}, {-1, 0}, EdgeReturn::JumpBack{{1919, 500}}},
        {"back, mostly straight", jump, {1920, -150}, {-3, 2}, EdgeReturn::JumpBack{{1919, 500}}},
        {"back, mostly across", jump, {1920, -150}, {-2, 3}, EdgeReturn::Keep{}},
        {"across only", jump, {1920, -150}, {0, -4}, EdgeReturn::Keep{}},
        {"away from the edge", jump, {1920, -101}, {1, 0}, EdgeReturn::Keep{}},
        {"off the edge column", jump, {1930, -101}, {-1, 0}, EdgeReturn::Keep{}},
        {"150 pt from the landing", jump, {2070, -101}, {-1, 0}, EdgeReturn::Keep{}},
        {"151 pt from the landing", jump, {2071, -101}, {-1, 0}, EdgeReturn::Forget{}},
        {"no distance to compare", jump, {NAN, -101}, {-1, 0}, EdgeReturn::Forget{}},
        {"crossed down, pushed up", down, {50, 100}, {0, -2}, EdgeReturn::JumpBack{{50, 99}}},
        {"crossed up, pushed down", up, {50, -1}, {1, 2}, EdgeReturn::JumpBack{{50, 0}}},
        {"crossed left, pushed right", left, {-1, 50}, {2, 0}, EdgeReturn::JumpBack{{0, 50}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.from.step(c.at, c.delta), c.expected) << c.what;
}
