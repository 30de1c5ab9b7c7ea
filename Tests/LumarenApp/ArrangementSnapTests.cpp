// The geometry of a dragged display: overlap resolution and snapping, as pure functions.
#include <gtest/gtest.h>

#include <random>

#include "LumarenApp/views/modes/ArrangementSnap.hpp"
#include "Support/TestGeometry.hpp"

using namespace lumaren;
using platform::Point;
using platform::Rect;
using Guide = ArrangementSnap::Guide;

namespace {}  // namespace

// The left edge at 1930 is 10 from the partner's right edge at 1920, so x becomes 1920. The centre
// at 120 + 450 = 570 is 30 from the partner's centre at 540, within 40, so y becomes 90. The guide
// runs along that centre line over both displays, from 0 to 1920 + 1440 = 3360.
TEST(ArrangementSnap, TheWorkedExampleAbutsAlignsTheCentresAndDrawsTheGuide) {
    const auto result =
        ArrangementSnap::snapped(rect(1930, 120, 1440, 900), {rect(0, 0, 1920, 1080)}, 100, 40);
    EXPECT_EQ(result.rect, rect(1920, 90, 1440, 900));
    ASSERT_TRUE(result.guide);
    EXPECT_EQ(*result.guide, (Guide{{0, 540}, {3360, 540}}));
}

TEST(ArrangementSnap, EdgeCases) {
    struct Case {
        const char* what;
        Rect r;
        std::vector<Rect> others;
        // The two thresholds passed to snapped(). The first limits abutting and aligning by an
        // edge, the second aligning by centres: in the last case, with 10 and 4, a left edge 8
        // away is still pulled to 0.
        double e, c;
        Rect expected;
        std::optional<Guide> guide;
    };
    const Rect p = rect(0, 0, 1000, 1000);
    // In the tie between top and centre, the top at 10 is 10 from 0 and the centre at 10 + 480 =
    // 490 is 10 from 500; the top wins, so y is 0 and not 20. In the case with a third display, y
    // = 0 would cut into a rectangle that reaches down to -600 + 605 = 5, so y stays 10.
    const std::vector<Case> cases = {
        {"no other displays", rect(5, 5, 100, 100), {}, 100, 40, rect(5, 5, 100, 100), {}},
        {"touching along an edge with its top aligned stays",
         rect(1000, 0, 500, 500),
         {p},
         50,
         20,
         rect(1000, 0, 500, 500),
         {}},
        {"equal horizontal and vertical bests abut horizontally",
         rect(1010, 1010, 100, 100),
         {p},
         20,
         5,
         rect(1000, 1010, 100, 100),
         {}},
        // Both abut at 10; the earlier one is the partner, so the later one's top is not taken.
        {"two partners at the same distance: the earlier wins",
         rect(1010, 990, 500, 500),
         {p, rect(0, 1000, 1000, 1000)},
         50,
         20,
         rect(1000, 990, 500, 500),
         {}},
        {"top edge and centre equally near: the top edge",
         rect(1005, 10, 500, 960),
         {p},
         50,
         20,
         rect(1000, 0, 500, 960),
         {}},
        {"an alignment into a third display is dropped, the abutment stays",
         rect(1005, 10, 500, 500),
         {p, rect(1000, -600, 1000, 605)},
         50,
         20,
         rect(1000, 10, 500, 500),
         {}},
        {"both bests beyond the threshold: unchanged, no guide though the centres line up",
         rect(1500, 250, 500, 500),
         {p},
         50,
         20,
         rect(1500, 250, 500, 500),
         {}},
        {"centres already lined up draw the guide",
         rect(1008, 250, 500, 500),
         {p},
         10,
         4,
         rect(1000, 250, 500, 500),
         Guide{{0, 500}, {1500, 500}}},
        {"stacked: aligned by the left edge, guide vertical when the centres meet",
         rect(250, 1006, 500, 300),
         {p},
         10,
         4,
         rect(250, 1000, 500, 300),
         Guide{{500, 0}, {500, 1300}}},
        {"stacked below and aligned left",
         rect(8, 1005, 400, 300),
         {p},
         10,
         4,
         rect(0, 1000, 400, 300),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = ArrangementSnap::snapped(c.r, c.others, c.e, c.c);
        EXPECT_EQ(result.rect, c.expected);
        // An empty expected guide is a check too: snapping must not return one.
        EXPECT_EQ(result.guide, c.guide);
        // Snapping may move a rectangle but never resize it. Comparing with the input also catches
        // a case whose expected size was mistyped.
        EXPECT_EQ(result.rect.size, c.r.size);
    }
}

TEST(ArrangementSnap, OverlapResolutionMovesTowardsTheDominantSide) {
    struct Case {
        const char* what;
        Rect r;
        std::vector<Rect> others;
        Rect expected;
    };
    const Rect o = rect(0, 0, 1000, 1000);
    // The side follows from how the rectangles lie to each other. At (700, 300) the centres are
    // 450 apart across and 50 down, so it leaves to the right. In the last case the first move
    // goes to x = 1000, inside the second rectangle, and the next one to its right edge at 1200.
    const std::vector<Case> cases = {
        {"no others", rect(10, 10, 100, 100), {}, rect(10, 10, 100, 100)},
        {"touching is not overlapping", rect(1000, 100, 500, 500), {o}, rect(1000, 100, 500, 500)},
        {"corner contact is not overlapping",
         rect(1000, 1000, 50, 50),
         {o},
         rect(1000, 1000, 50, 50)},
        {"exactly on top goes to the right", o, {o}, rect(1000, 0, 1000, 1000)},
        {"mostly to the left goes left", rect(-300, 100, 500, 500), {o}, rect(-500, 100, 500, 500)},
        {"mostly below goes below", rect(200, 900, 500, 500), {o}, rect(200, 1000, 500, 500)},
        {"mostly above goes above", rect(200, -400, 500, 500), {o}, rect(200, -500, 500, 500)},
        {"a shallow vertical overlap still goes sideways",
         rect(700, 300, 500, 500),
         {o},
         rect(1000, 300, 500, 500)},
        {"pushed out of one into the next, then out of that",
         rect(900, 0, 500, 1000),
         {o, rect(1000, 0, 200, 1000)},
         rect(1200, 0, 500, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resolveOverlaps(c.r, c.others), c.expected);
    }
    // With equal centres no side dominates, and the right one is taken, as in the case exactly on
    // top.
    EXPECT_EQ(snapToDominantSide(rect(0, 0, 10, 10), rect(0, 0, 10, 10)), rect(10, 0, 10, 10));
}

// A gap narrower than the dragged display: the rectangle bounces between the two sides until
// the moves run out and still overlaps; snapping then leaves it as it is and the drop is
// marked as overlapping, so the editor sends nothing.
TEST(ArrangementSnap, AGapNarrowerThanTheDisplayRunsOutOfMovesAndIsMarkedOverlapping) {
    // The gap runs from 1000 to 1500, so 500 wide against a dragged width of 800. The moves
    // alternate between x = 1500 - 800 = 700 and x = 1000.
    const std::vector<Rect> others = {rect(0, 0, 1000, 1000), rect(1500, 0, 1000, 1000)};
    const Rect dragged = rect(1100, 0, 800, 1000);
    const Rect resolved = resolveOverlaps(dragged, others);
    // Odd moves put it left of the right display, even ones right of the left display: the
    // 32nd leaves it against the left one, inside the right one.
    EXPECT_EQ(resolved, rect(1000, 0, 800, 1000));
    EXPECT_TRUE(overlapsAny(resolved, others));

    const auto placement = placeDrag(dragged, others, 100, 40);
    EXPECT_TRUE(placement.overlaps);
    EXPECT_EQ(placement.result.rect, resolved);

    // Wide enough, it settles in the gap without overlap.
    const auto fits = placeDrag(rect(1100, 0, 400, 1000), others, 100, 40);
    // From 1100 to 1500 it only touches the right display, so there is no overlap to resolve, and
    // its top is already level with both.
    EXPECT_FALSE(fits.overlaps);
    EXPECT_EQ(fits.result.rect.minY(), 0);
}

// Touching needs a shared stretch of some length: the first rectangle shares the edge x = 100 from
// y = 50 to 60, while the one at (100, 100) shares a single point. Touching and overlapping
// exclude each other here, since a shared edge has no area.
TEST(ArrangementSnap, TouchingAlongAnEdgeNeedsAStretchLongerThanACorner) {
    const Rect o = rect(0, 0, 100, 100);
    EXPECT_TRUE(touchAlongEdge(rect(100, 50, 10, 10), o));
    EXPECT_TRUE(touchAlongEdge(rect(50, -10, 10, 10), o));
    EXPECT_FALSE(touchAlongEdge(rect(100, 100, 10, 10), o));  // corner
    EXPECT_FALSE(touchAlongEdge(rect(101, 50, 10, 10), o));   // a gap
    EXPECT_FALSE(rectsOverlap(rect(100, 50, 10, 10), o));
    EXPECT_TRUE(rectsOverlap(rect(99, 50, 10, 10), o));
}

// Seeded random layouts of two to four displays, each attached to the one before, and random
// drags among them: the result keeps its size, its overlap mark says whether it overlaps (so
// nothing overlapping is ever sent), and a rectangle that touched a display along an edge
// before snapping still touches one after.
TEST(ArrangementSnap, RandomLayoutsNeverSendAnOverlapAndKeepAttachedDisplaysAttached) {
    // The fixed seed makes a failure repeatable with the same standard library. The real-number
    // distribution is not specified bit for bit, so another library may draw other layouts.
    std::mt19937 random(20261217);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    const double sizes[][2] = {{1512, 982}, {1920, 1080}, {2560, 1440}, {1080, 1920}, {3440, 1440}};
    int attachedCases = 0, overlapping = 0, sent = 0;
    for (int round = 0; round < 3000; ++round) {
        const int count = 2 + static_cast<int>(random() % 3);
        std::vector<Rect> layout;
        for (int i = 0; i < count; ++i) {
            const auto& s = sizes[random() % 5];
            Rect next = rect(0, 0, s[0], s[1]);
            if (!layout.empty()) {
                const Rect& prev = layout[random() % layout.size()];
                // Picks the side of prev to attach to: right, left, below or above. The offset
                // along that side stays at least 1 short of either end, so the two share more than
                // a corner: for a height of 982 beside 1080 it lies between -981 and 1079.
                switch (random() % 4) {
                    case 0:
                        next.origin = {prev.maxX(),
                                       prev.minY() + uniform(-s[1] + 1, prev.size.height - 1)};
                        break;
                    case 1:
                        next.origin = {prev.minX() - s[0],
                                       prev.minY() + uniform(-s[1] + 1, prev.size.height - 1)};
                        break;
                    case 2:
                        next.origin = {prev.minX() + uniform(-s[0] + 1, prev.size.width - 1),
                                       prev.maxY()};
                        break;
                    default:
                        next.origin = {prev.minX() + uniform(-s[0] + 1, prev.size.width - 1),
                                       prev.minY() - s[1]};
                        break;
                }
                // Drops this one display, not the round, so a layout can end up with fewer than
                // count displays.
                if (overlapsAny(next, layout)) continue;
            }
            layout.push_back(next);
        }
        // A lone display would leave nothing to snap to.
        if (layout.size() < 2) continue;
        const std::size_t dragged = random() % layout.size();
        std::vector<Rect> others = layout;
        Rect moved = others[dragged];
        // The dragged display must not be among the others, or it would be resolved and snapped
        // against its own old place.
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(dragged));
        moved.origin.x += uniform(-3000, 3000);
        moved.origin.y += uniform(-2000, 2000);
        const double scale = uniform(0.02, 0.08);
        // The thresholds grow as the scale shrinks: a scale of 0.02 gives 500 and 200, one of 0.08
        // gives 125 and 50.
        const double e = 10 / scale, c = 4 / scale;

        const auto placement = placeDrag(moved, others, e, c);
        SCOPED_TRACE(round);
        EXPECT_EQ(placement.result.rect.size, moved.size);
        // The mark is compared with a fresh overlap test of the final rectangle, so it must be
        // right in both directions.
        EXPECT_EQ(placement.overlaps, overlapsAny(placement.result.rect, others));
        overlapping += placement.overlaps;
        sent += !placement.overlaps;

        // Repeats the overlap step alone, because the placement shows only the rectangle after
        // snapping and the check below needs the one before it.
        const Rect resolved = resolveOverlaps(moved, others);
        bool touched = false;
        for (const auto& o : others) touched = touched || touchAlongEdge(resolved, o);
        // A drag that ends up free of all displays has no contact to keep, so it is not checked.
        // Where there was contact, any display may be the one touched afterwards, not necessarily
        // the same one.
        if (touched) {
            ++attachedCases;
            bool touches = false;
            for (const auto& o : others)
                touches = touches || touchAlongEdge(placement.result.rect, o);
            EXPECT_TRUE(touches);
        }
    }
    // The layouts exercise both paths.
    EXPECT_GT(attachedCases, 100);
    // Without these minimums the loop could pass while hardly ever reaching the checks it is meant
    // for. The number of overlaps is only recorded, as no particular amount is required.
    EXPECT_GT(sent, 1000);
    RecordProperty("overlapping", overlapping);
}
