// The panel's pure parts: the frame spring on virtual time, the canvas's layout pass and window
// heights, and where the panel hangs across screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "LumarenApp/services/PanelPlacement.hpp"
#include "LumarenApp/shell/FrameSpring.hpp"
#include "LumarenApp/shell/PanelCanvasLayout.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/TestGeometry.hpp"

namespace lumaren {
namespace {

using platform::Rect;
using platform::ScreenDescription;

// Whether one of the newest `lines` log lines holds `text`.
bool lastLogHas(const std::string& text, std::size_t lines = 1) {
    // With the default of one line, the wanted entry has to be the newest of all, so a check
    // belongs right after the step that logs it.
    for (const auto& line : platform::Log::readBack(lines))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// ---- Frame spring

struct SpringTest : ::testing::Test {
    // Declared before the spring, which takes the loop in its constructor: members are built in
    // this order and destroyed in reverse.
    platform::ManualMainLoop loop;
    FrameSpring spring{loop};
    std::vector<double> values;
    int settles = 0;

    SpringTest() {
        spring.onTick = [this](double x) { values.push_back(x); };
        spring.onSettle = [this] { ++settles; };
    }
    // A frame that arrives `gap` seconds after the last, from a link of `period`.
    void frame(double gap, double period = 1.0 / 120) {
        // The clock moves first, so the tick sees the new time. Tests that step with this helper
        // leave out warm(), since a warmed link would also tick by itself while the loop advances.
        loop.advance(gap);
        const double now = loop.uptime();
        // The tick carries the frame's time and the time the next one is due; their difference is
        // the period the spring judges a late frame by.
        spring.tick({now, now + period});
    }
};

TEST_F(SpringTest, ARestingFlightSettlesOnTheFirstTickWithTheTarget) {
    spring.start(50, 50);
    // With nothing to travel, the first tick must still report a value, so that whoever follows
    // onTick gets the target before onSettle.
    frame(1.0 / 120);
    EXPECT_EQ(values, std::vector<double>{50});
    EXPECT_EQ(settles, 1);
    EXPECT_FALSE(spring.active());
    // A tick after the settle is ignored, so a stray frame adds no value.
    frame(1.0 / 120);
    EXPECT_EQ(values.size(), 1u);
}

TEST_F(SpringTest, AFlightFromRestRisesMonotonicallyAndEndsExactlyOnTheTarget) {
    // After warm() the spring has a link that the loop drives, so advancing the loop is enough to
    // deliver frames.
    spring.warm(120);
    ASSERT_NE(spring.link(), nullptr);
    EXPECT_EQ(spring.link()->framesPerSecond(), 120);
    spring.start(0, 100);
    // One virtual second holds about 120 frames, enough for the flight to settle within it.
    loop.advance(1.0);
    ASSERT_GT(values.size(), 10u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // Exact equality holds only because the last value is the target itself, not the nearest point
    // the curve reached.
    EXPECT_EQ(values.back(), 100);
    EXPECT_EQ(settles, 1);
    EXPECT_EQ(spring.velocity(), 0);
    EXPECT_TRUE(lastLogHas("settle gap=8.3ms"));
}

TEST_F(SpringTest, ANewFlightKeepsTheVelocityOfTheOneItInterrupts) {
    spring.start(100, -1000);  // heading down fast
    frame(1.0 / 120);
    frame(1.0 / 120);
    // The next start must come without a stop() in between, because stop() sets the velocity to 0
    // and there would be nothing to carry over.
    ASSERT_LT(spring.velocity(), -500);
    // Cleared so that the first value left is the new flight's own.
    values.clear();
    spring.start(0, 100);
    frame(1.0 / 120);
    EXPECT_LT(values.front(), 0) << "the value first moves on below the start";
    loop.advance(0);
    // The limit of 200 frames, about 1.7 seconds, makes a spring that never settles fail the test
    // instead of hanging it.
    for (int i = 0; i < 200 && spring.active(); ++i) frame(1.0 / 120);
    EXPECT_EQ(values.back(), 100);
}

TEST_F(SpringTest, ALateFrameAdvancesAtMostOneCappedStepAndIsLoggedAsMissed) {
    spring.start(0, 100);
    frame(1.0 / 120);
    // Read after an ordinary frame, so the difference below measures the late frame alone.
    const double t0 = spring.t();
    frame(0.1);
    EXPECT_NEAR(spring.t() - t0, FrameSpring::kMaxStep, 1e-9);
    // The value follows the spring's own time, not the clock: after a 100 ms gap it is the curve's
    // position only one kMaxStep further on, so a stall causes no jump.
    EXPECT_DOUBLE_EQ(values.back(), FrameSpring::position(0, 100, 0, t0 + FrameSpring::kMaxStep));
    // The log keeps the real gap of 100 ms, not the capped step.
    EXPECT_TRUE(lastLogHas("miss gap=100.0ms period=8.3ms"));
}

TEST_F(SpringTest, AnImplausibleLinkPeriodCountsAsEightPointThreeMilliseconds) {
    // 15 ms late: a miss against 8.3 ms, none against the link's own 16.7 ms.
    const struct {
        double period;
        bool missed;
    } cases[] = {{0, true}, {-0.01, true}, {0.05, true}, {0.2, true}, {1.0 / 60, false}};
    for (const auto& c : cases) {
        values.clear();
        // Stopping drops the velocity of the previous case, so each flight starts from rest.
        spring.stop();
        spring.start(0, 1000);
        // A marker becomes the newest line, so a miss logged by the previous case can't be taken
        // for one of this case. The last case, which expects no miss, depends on it.
        platform::Log("test").notice("next frame");
        // This is the flight's first frame, and its gap is already checked. Periods of 0, -10, 50
        // and 200 ms are replaced by 8.3 ms, so 15 ms is a miss; 16.7 ms is kept, so it is not.
        frame(0.015, c.period);
        EXPECT_EQ(lastLogHas("miss gap=15.0ms period=8.3ms"), c.missed) << c.period;
    }
}

TEST_F(SpringTest, StopEndsAFlightWithoutSettleOrValues) {
    spring.warm(120);
    spring.start(0, 100);
    // Long enough for about six frames, so the flight is stopped while under way.
    loop.advance(0.05);
    const auto seen = values.size();
    spring.stop();
    loop.advance(1.0);
    EXPECT_EQ(values.size(), seen);
    // A stop is not an arrival: onSettle stays silent, and code waiting for it must not count on
    // it after stop().
    EXPECT_EQ(settles, 0);
    EXPECT_EQ(spring.velocity(), 0);
}

TEST_F(SpringTest, APausedLinkDeliversNothingAndARetargetedOneKeepsItsPause) {
    spring.warm(120);
    // Paused before the start, to show that starting a flight does not resume the link.
    spring.link()->setPaused(true);
    spring.start(0, 100);
    loop.advance(1.0);
    EXPECT_TRUE(values.empty());
    // A retarget changes the rate only; if it also resumed the link, values would arrive while the
    // owner wants none.
    spring.retarget(60);
    EXPECT_EQ(spring.link()->framesPerSecond(), 60);
    EXPECT_TRUE(spring.link()->isPaused());
    spring.link()->setPaused(false);
    loop.advance(1.0);
    // The flight started during the pause was kept, and runs to its target once frames arrive.
    EXPECT_EQ(values.back(), 100);
}

// ---- Canvas layout

CanvasLayoutInput column(std::vector<double> currents, double footer = 0,
                         double contentViewHeight = 480) {
    CanvasLayoutInput in;
    // Both heights of a block are the same here, which describes a column at rest rather than one
    // in flight.
    for (double c : currents) in.blocks.push_back({c, c});
    // A footer of 0 means no footer at all: the optional stays empty.
    if (footer > 0) in.footer = CanvasBlockHeights{footer, footer};
    in.contentViewHeight = contentViewHeight;
    return in;
}

TEST(CanvasLayoutTest, ColumnEdgesAreRoundedFromTheRunningSum) {
    // Rounding the edges rather than the heights keeps neighbours touching. The heights come out
    // as 10, 11 and 10, which end at 35; three heights rounded alone would be 10 each and end at
    // 34, a point short of the true sum.
    const auto out = PanelCanvasLayout::layout(column({10.4, 10.4, 10.4}));
    ASSERT_EQ(out.clips.size(), 3u);
    // Edges at round(14.4)=14, round(24.8)=25, round(35.2)=35.
    EXPECT_EQ(out.clips[0], rect(0, 4, 308, 10));
    EXPECT_EQ(out.clips[1], rect(0, 14, 308, 11));
    EXPECT_EQ(out.clips[2], rect(0, 25, 308, 10));
    // The host is far taller than its 10-point clip, so it is the clip that cuts the block to its
    // height.
    EXPECT_EQ(out.hosts[0], rect(0, 0, 308, 1211));
    // 4 points above the blocks and 4 below: 35.2 + 4 = 39.2, rounded to 39.
    EXPECT_EQ(out.docHeight, 39);
}

// The document is the blocks plus 8, the visible part is that cut to the cap, and the shell adds 8
// and the footer. For two blocks of 400 under a cap of 500 with a footer of 30: 808, 500 and 538.
// Scrolling is held between 0 and 808 - 500 = 308.
TEST(CanvasLayoutTest, HeightsScrollAndFrames) {
    const struct {
        const char* name;
        std::vector<double> blocks;
        double footer, cap;
        bool ignoreCap;
        double scroll;
        double doc, visible, shell, clampedScroll;
    } cases[] = {
        {"no blocks", {}, 0, 600, false, 0, 8, 8, 16, 0},
        {"no blocks, footer", {}, 40, 600, false, 0, 8, 8, 56, 0},
        {"no blocks, tiny cap", {}, 40, 5, false, 0, 8, 5, 53, 0},
        {"fits", {100, 50}, 30, 600, false, 0, 158, 158, 196, 0},
        {"fits, scrolling does nothing", {100, 50}, 30, 600, false, 40, 158, 158, 196, 0},
        {"capped", {400, 400}, 30, 500, false, 120, 808, 500, 538, 120},
        {"capped, scroll past the end", {400, 400}, 30, 500, false, 999, 808, 500, 538, 308},
        {"capped, scroll before the start", {400, 400}, 30, 500, false, -20, 808, 500, 538, 0},
        {"cap rounded", {400, 400}, 0, 499.5, false, 0, 808, 500, 508, 0},
        {"cap ignored", {400, 400}, 30, 500, true, 120, 808, 808, 846, 0},
    };
    for (const auto& c : cases) {
        auto in = column(c.blocks, c.footer);
        in.maxContentHeight = c.cap;
        in.ignoreCap = c.ignoreCap;
        in.scrollOffset = c.scroll;
        const auto out = PanelCanvasLayout::layout(in);
        EXPECT_EQ(out.docHeight, c.doc) << c.name;
        EXPECT_EQ(out.visibleHeight, c.visible) << c.name;
        EXPECT_EQ(out.shellHeight, c.shell) << c.name;
        EXPECT_EQ(out.scrollOffset, c.clampedScroll) << c.name;
        // Scrolling moves the document up by the clamped offset, not by the one asked for.
        EXPECT_EQ(out.doc, rect(0, -c.clampedScroll, 308, c.doc)) << c.name;
        // In the shell y runs upwards: the footer sits at 0 and the viewport starts on top of it.
        EXPECT_EQ(out.viewport, rect(0, c.footer, 308, c.visible)) << c.name;
        EXPECT_EQ(out.footerClip, rect(0, 0, 308, c.footer)) << c.name;
        EXPECT_EQ(out.shell, rect(40, std::round(480 - 2 - c.shell), 308, c.shell)) << c.name;
    }
}

// The shadow is the shell grown by one device pixel on each side: 1 point at scale 1, half a point
// at scale 2, and never more than 1, as scale 0.5 shows. With the bottom rim hidden it does not
// grow downwards, so its y stays at 313 and its height is 166. The corner radius is 16 plus that
// pixel.
TEST(CanvasLayoutTest, ShadowFrameAndMaskFollowThePixelAndTheRim) {
    const struct {
        double scale;
        bool hidesRim;
        Rect shadow, path;
        double corner;
    } cases[] = {
        {1, false, rect(39, 312, 310, 167), rect(1, 1, 308, 165), 17},
        {2, false, rect(39.5, 312.5, 309, 166), rect(0.5, 0.5, 308, 165), 16.5},
        {1, true, rect(39, 313, 310, 166), rect(1, 0, 308, 165), 17},
        {0.5, true, rect(39, 313, 310, 166), rect(1, 0, 308, 165), 17},
    };
    for (const auto& c : cases) {
        // Doc 149, footer 8: the shell is 165 tall, at y 480 − 2 − 165.
        auto in = column({141}, 8);
        in.backingScale = c.scale;
        in.hidesBottomRim = c.hidesRim;
        const auto out = PanelCanvasLayout::layout(in);
        ASSERT_EQ(out.shell, rect(40, 313, 308, 165));
        EXPECT_EQ(out.shadow, c.shadow) << c.scale << c.hidesRim;
        EXPECT_EQ(out.shadowPath, c.path) << c.scale << c.hidesRim;
        EXPECT_EQ(out.shadowCornerRadius, c.corner);
        const double W = c.shadow.size.width, H = c.shadow.size.height;
        // The mask reaches 60 points past the shadow on every side, and the band fills its top
        // from 3 points above the shadow. For a height of 167 the band runs from 170 to 227, where
        // the outer rectangle ends.
        EXPECT_EQ(out.maskOuter, rect(-60, -60, W + 120, H + 120));
        EXPECT_EQ(out.maskBand, rect(-60, H + 3, W + 120, 57));
    }
}

TEST(CanvasLayoutTest, WindowHeightsAndFrame) {
    // 2 points above the shell and 48 below: 165.4 + 50 = 215.4, rounded to 215.
    EXPECT_EQ(PanelCanvasLayout::tightHeight(165.4), 215);
    // Takes the footer and the content cap, and gives the window for the tallest shell possible:
    // 30.4 + 8 + 704 + 50 = 792.4. A flight can then run without resizing the window at each
    // frame.
    EXPECT_EQ(PanelCanvasLayout::flightHeight(30.4, 704), 792);
    // The window's top lies 2 points above the shell's top at the anchor.
    EXPECT_EQ(PanelCanvasLayout::windowFrame(1058, 944, 215), rect(1018, 731, 388, 215));
    // An opaque window (no compositing manager) has no margin: it is the shell.
    EXPECT_EQ(PanelCanvasLayout::windowFrame(1058, 944, 213, true), rect(1058, 731, 308, 213));
    EXPECT_EQ(PanelCanvasLayout::tightHeight(205, true), 205);
}

// One spring moves the column's total, here from 150 to 130, and each block goes the same share of
// its own way. At 140 the share is 0.5, so 0 to 80 gives 40 and 100 to 0 gives 50. The share is
// held between 0 and 1, so a total of 120 or 200 changes no block beyond its ends.
TEST(CanvasLayoutTest, SpringValuesBecomeHeightsThatNeverOvershoot) {
    const std::vector<double> from{0, 100, 50}, to{80, 0, 50};
    const struct {
        double x, p;
        std::vector<double> heights;
    } cases[] = {
        {150, 0, {0, 100, 50}}, {140, 0.5, {40, 50, 50}}, {130, 1, {80, 0, 50}},
        {120, 1, {80, 0, 50}},  {200, 0, {0, 100, 50}},
    };
    for (const auto& c : cases) {
        const auto out = PanelCanvasLayout::progress(from, to, 150, 130, c.x);
        ASSERT_TRUE(out) << c.x;
        EXPECT_DOUBLE_EQ(out->p, c.p) << c.x;
        EXPECT_EQ(out->heights, c.heights) << c.x;
    }
    // Totals this close leave no distance to divide by, so there is no share to give.
    EXPECT_FALSE(PanelCanvasLayout::progress(from, to, 150, 150.0005, 150));
    // Lists of different lengths can't be paired block by block, so the result is empty too.
    EXPECT_FALSE(PanelCanvasLayout::progress(from, {1, 2}, 150, 130, 140));
}

// ---- Placement

// The default world: the built-in panel (main, 1512×982, menu bar 37, Dock 64), the 4K monitor
// to its right and the 1080p one to its left, both 1920×1080 with a 24-point bar.
std::vector<ScreenDescription> defaultScreens() {
    // The tops of all three frames lie at 982, since -98 + 1080 = 982, while the bottoms differ.
    return {
        {1, rect(0, 0, 1512, 982), rect(0, 64, 1512, 982 - 37 - 64), "Built-in Display", 2},
        {2, rect(1512, -98, 1920, 1080), rect(1512, -98, 1920, 1056), "SIM-27U4K", 2},
        {3, rect(-1920, -98, 1920, 1080), rect(-1920, -98, 1920, 1056), "SIM-24FHD", 1},
    };
}

Rect itemOn(const ScreenDescription& s, double fromRight = 300, double width = 28,
            double bar = 37) {
    // The distance is measured from the screen's right edge to the middle of the item, not to its
    // edge.
    const double mid = s.frame.maxX() - fromRight;
    return rect(mid - width / 2, s.frame.maxY() - bar, width, bar);
}

// The item's middle is at 1512 - 300 = 1212, so the 308-wide shell starts at 1212 - 154 = 1058.
// Its top is 1 point under the item's bottom at 945. The cap is 0.8 of the room down to the Dock:
// 0.8 * (944 - 64) = 704.
TEST(PanelPlacementTest, OnTheDefaultWorldTheShellHangsUnderTheItem) {
    const auto screens = defaultScreens();
    const auto out = PanelPlacement::place({itemOn(screens[0]), screens[0], std::nullopt, false});
    EXPECT_EQ(out.x, 1058);
    EXPECT_EQ(out.topY, 944);
    EXPECT_EQ(out.display, 1u);
    EXPECT_EQ(out.maxContentHeight, 704);
}

// On a desktop the window hangs under the tray icon as the model hangs it under the item: the
// same offset from the icon's middle, the same gap under it (over it for a tray at the bottom),
// the shell kept 8 points inside the screen's usable area. Desktop space is y down.
TEST(PanelPlacementTest, UnderATrayIcon) {
    const auto screens = defaultScreens();
    const Rect item = itemOn(screens[0]);
    // Only the offset from this item is used: the shell starts 154 points left of its middle, and
    // the cases carry that over to the icon.
    const auto placed = PanelPlacement::place({item, screens[0], std::nullopt, false});
    // The opaque window: the shell alone, its top 1 point under the item.
    const Rect frame = rect(placed.x, placed.topY - 300, 308, 300);
    const Rect screen = rect(0, 0, 1920, 1080);
    const struct {
        const char* what;
        Rect icon, usable;
        double inset;
        double x, y;
    } cases[] = {
        {"centred under the icon", rect(1680, 0, 24, 24), screen, 0, 1692 - 154, 25},
        {"with the shadow's margin", rect(1680, 0, 24, 24), screen, 40, 1692 - 154 - 40, 25},
        {"at the right edge", rect(1896, 0, 24, 24), screen, 0, 1920 - 8 - 308, 25},
        {"at the left edge", rect(0, 0, 24, 24), screen, 0, 8, 25},
        {"under a panel that takes 30 points", rect(1680, 3, 24, 24), rect(0, 30, 1920, 1050), 0,
         1538, 28},
        {"a tray at the bottom", rect(1680, 1056, 24, 24), screen, 0, 1538, 1056 - 1 - 300},
        {"a screen to the right", rect(3600, 0, 24, 24), rect(1920, 0, 1920, 1080), 0, 3612 - 154,
         25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A window with a margin for the shadow holds its shell `inset` in from its left.
        const Rect window = rect(frame.minX() - c.inset, frame.minY(),
                                 frame.size.width + 2 * c.inset, frame.size.height);
        // The inset lets the 8-point limit apply to the shell, not to the window: with 40 the
        // window starts at 1498, yet its shell at 1538 as without a margin.
        const auto out = PanelPlacement::underTrayIcon(window, item, c.icon, c.usable, c.inset);
        EXPECT_EQ(out.minX(), c.x);
        EXPECT_EQ(out.minY(), c.y);
        EXPECT_EQ(out.size, window.size);
    }
    // The column fits under the icon (0.8 of the room), never below 400.
    EXPECT_EQ(PanelPlacement::trayContentCap(rect(1680, 0, 24, 24), screen), 0.8 * (1080 - 24));
    EXPECT_EQ(PanelPlacement::trayContentCap(rect(1680, 1056, 24, 24), screen), 0.8 * 1056);
    // 0.8 of the 376 points under the icon would be 300.8, so the lower limit of 400 applies.
    EXPECT_EQ(PanelPlacement::trayContentCap(rect(0, 0, 24, 24), rect(0, 0, 800, 400)), 400);
}

TEST(PanelPlacementTest, EdgeCases) {
    const auto screen = [](platform::DisplayID d, Rect frame, Rect visible) {
        ScreenDescription s;
        s.displayNumber = d;
        s.frame = frame;
        s.visibleFrame = visible;
        return s;
    };
    const auto builtin = screen(1, rect(0, 0, 1512, 982), rect(0, 0, 1512, 945));
    // The twin's own bar sets the height here: the visible top is 1415, so the shell's top is 1414
    // although the item's bottom is at 945.
    const auto wide = screen(2, rect(1512, 0, 2560, 1440), rect(1512, 0, 2560, 1415));
    // With the bar hidden the visible top equals the frame's, so the shell hangs 1 point under the
    // screen's edge, at 1439.
    const auto autoHide = screen(2, rect(1512, 0, 2560, 1440), rect(1512, 0, 2560, 1440));
    // The item's bottom is at 463, so 0.8 * 462 = 369.6 is raised to the minimum of 400.
    const auto shortScreen = screen(1, rect(0, 0, 1512, 500), rect(0, 0, 1512, 463));
    // A 308-point shell can't keep 8 points free on both sides of 300; the right side wins and x
    // becomes -16.
    const auto narrow = screen(1, rect(0, 0, 300, 982), rect(0, 0, 300, 945));
    // The visible top, 940, lies below the item's bottom at 945. Only with the last input flag set
    // does the lower of the two count.
    const auto notched = screen(1, rect(0, 0, 1512, 982), rect(0, 0, 1512, 940));
    const struct {
        const char* name;
        PanelPlacement::Input in;
        double x, top;
        // Empty when the item's screen is unknown: the position still comes from the item, but
        // there is no display and no cap.
        std::optional<double> cap;
    } cases[] = {
        // 300 from the right of 1512 at x 0; twin on a 2560-wide display from 1512: anchor 3772.
        {"twin on a wider display",
         {itemOn(builtin), builtin, wide, false},
         3618,
         1414,
         0.8 * 1414},
        {"near the right edge",
         {itemOn(builtin, 20), builtin, {}, false},
         1512 - 308 - 8,
         944,
         0.8 * 944},
        {"near the left edge", {itemOn(builtin, 1500), builtin, {}, false}, 8, 944, 0.8 * 944},
        {"short screen", {itemOn(shortScreen), shortScreen, {}, false}, 1058, 462, 400},
        {"auto-hidden bar on the twin",
         {itemOn(builtin), builtin, autoHide, false},
         3618,
         1439,
         0.8 * 1439},
        {"narrower than the shell",
         {itemOn(narrow, 150), narrow, {}, false},
         300 - 316,
         944,
         0.8 * 944},
        {"the target is the item's screen",
         {itemOn(builtin), builtin, builtin, false},
         1058,
         944,
         0.8 * 944},
        {"27: the visible top below the item",
         {itemOn(notched, 300, 38, 37), notched, {}, true},
         1058,
         939,
         0.8 * 939},
        {"26 ignores the visible top",
         {itemOn(notched, 300, 38, 37), notched, {}, false},
         1058,
         944,
         0.8 * 944},
        {"no screen", {itemOn(builtin), std::nullopt, wide, false}, 1058, 944, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto out = PanelPlacement::place(c.in);
        EXPECT_EQ(out.x, c.x) << c.name;
        EXPECT_EQ(out.topY, c.top) << c.name;
        EXPECT_EQ(out.display.has_value(), c.cap.has_value()) << c.name;
        // Asserted, not expected, because the cap is dereferenced below.
        ASSERT_EQ(out.maxContentHeight.has_value(), c.cap.has_value()) << c.name;
        if (c.cap) {
            EXPECT_DOUBLE_EQ(*out.maxContentHeight, *c.cap) << c.name;
        }
    }
}

TEST(PanelPlacementTest, PressedTwinIsFoundOnEveryScreenButTheExcludedOne) {
    const auto screens = defaultScreens();
    const auto item = itemOn(screens[0]);  // x 1198…1226, y 945…982
    const struct {
        platform::Point point;
        std::optional<platform::DisplayID> excluding, found;
    } cases[] = {
        {{1212, 960}, std::nullopt, 1},
        {{1212, 960}, 1, std::nullopt},
        {{1196.5, 943.5}, std::nullopt, 1},         // inside the 2-point slack
        {{1195, 960}, std::nullopt, std::nullopt},  // just outside it
        {{3432 - 300, 970}, std::nullopt, 2},       // the 4K's twin, same distance from right/top
        {{3432 - 300, 970}, 1, 2},
        {{-300, 970}, std::nullopt, 3},
        {{-300, 970}, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        // The item is projected onto each screen by its distance from the right and top edges, and
        // the point is tested against that copy, widened by 2 points. On the built-in screen it
        // therefore reaches from x 1196 and y 943.
        const auto found =
            PanelPlacement::pressedItemScreen(item, screens[0], screens, c.point, c.excluding);
        EXPECT_EQ(found ? std::optional(found->displayNumber) : std::nullopt, c.found)
            << c.point.x << "," << c.point.y;
    }
}

TEST(PanelPlacementTest, ScreensByUUIDAndByArea) {
    const auto screens = defaultScreens();
    const auto uuidOf = [](platform::DisplayID d) -> std::optional<std::string> {
        // One screen without a UUID, so that a lookup for no UUID has a screen to match.
        if (d == 3) return std::nullopt;
        return "U" + std::to_string(d);
    };
    EXPECT_EQ(PanelPlacement::screenForUUID(screens, "U2", uuidOf)->displayNumber, 2u);
    EXPECT_EQ(PanelPlacement::screenForUUID(screens, std::nullopt, uuidOf)->displayNumber, 3u);
    EXPECT_FALSE(PanelPlacement::screenForUUID(screens, "U9", uuidOf));
    // The rectangle spans x 1400 to 1800: 112 points lie on the built-in screen and 288 on the 4K
    // one, so the larger share wins.
    EXPECT_EQ(PanelPlacement::screenOf(rect(1400, 500, 400, 10), screens)->displayNumber, 2u);
    // Without any overlap there is no nearest screen as a fallback; the result is empty.
    EXPECT_FALSE(PanelPlacement::screenOf(rect(0, -4000, 388, 480), screens));
}

// The active display comes first, then the main one. The others follow here as 5, whose y is
// -1080, then 3 and 2, which share a y and go by x. An active number that is not in the list, such
// as 9, changes nothing.
TEST(PanelPlacementTest, VisibleDisplaysOrder) {
    using Key = PanelPlacement::DisplayKey;
    const std::vector<Key> displays{
        {5, false, rect(0, -1080, 1920, 1080)},  // above
        {3, false, rect(-1920, 0, 1920, 1080)},  // left
        {2, false, rect(1512, 0, 1920, 1080)},   // right
        {1, true, rect(0, 0, 1512, 982)},
    };
    const struct {
        std::optional<platform::DisplayID> active;
        std::vector<platform::DisplayID> order;
    } cases[] = {
        {std::nullopt, {1, 5, 3, 2}},
        {2, {2, 1, 5, 3}},
        {1, {1, 5, 3, 2}},
        {9, {1, 5, 3, 2}},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that no order depends on the sort before it.
        auto sorted = displays;
        std::sort(sorted.begin(), sorted.end(), [&](const Key& a, const Key& b) {
            return PanelPlacement::panelOrder(a, b, c.active);
        });
        std::vector<platform::DisplayID> ids;
        for (const auto& k : sorted) ids.push_back(k.displayID);
        EXPECT_EQ(ids, c.order);
    }
}

}  // namespace
}  // namespace lumaren
