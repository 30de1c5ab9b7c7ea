// A banner's life on virtual time, for each look: entry, hold, exit and clean-up; presses and
// hovering on the way.
#include "LumarenApp/OsdTestSupport.hpp"
#include "LumarenApp/osd/BezierCurve.hpp"

namespace lumaren {
namespace {

using namespace osdtest;

// Each test runs once per look, taken from GetParam(). The panel lives here and not in the base,
// so it is destroyed before the base's loop that it was built on.
struct PanelTest : OsdFixture, ::testing::WithParamInterface<BannerLook> {
    platform::Rect target{{3100, 4}, {352, 124}};
    std::unique_ptr<OSDBannerPanel> panel;
    std::vector<bool> hovers;
    int dismissals = 0;

    OSDBannerPanel& make() {
        OSDBannerPanel::Hooks hooks;
        // The hook reads the flag when it is called, so a test can flip suppressed after the panel
        // is built.
        hooks.suppressed = [this] { return suppressed; };
        hooks.hoverChanged = [this](bool h) { hovers.push_back(h); };
        hooks.dismissed = [this](OSDBannerPanel&) { ++dismissals; };
        panel = std::make_unique<OSDBannerPanel>(loop, GetParam(), std::move(hooks),
                                                 BannerWindowFactory{}, false, false);
        return *panel;
    }
    OSDBannerPanel::Timings t() const { return OSDBannerPanel::timings(GetParam()); }
};

TEST_P(PanelTest, EntryHoldExitCleanUp) {
    auto& p = make();
    const auto tm = t();
    p.reveal(target);
    // First frame: inset and 5.5 pt higher, transparent.
    EXPECT_EQ(p.alpha(), 0);
    const auto first = p.frame();
    EXPECT_DOUBLE_EQ(first.origin.x, target.origin.x + tm.firstInsetX);
    // The inset applies to both sides, so the width loses it twice and the banner stays centred on
    // the target.
    EXPECT_DOUBLE_EQ(first.size.width, target.size.width - 2 * tm.firstInsetX);
    EXPECT_DOUBLE_EQ(first.origin.y, target.origin.y + tm.firstInsetY - 5.5);
    // Alpha follows the fade-in curve.
    loop.advance(tm.alphaIn / 2);
    EXPECT_NEAR(p.alpha(), OSDBannerPanel::kFadeInCurve.valueAt(0.5), 1e-5);
    loop.advance(tm.alphaIn / 2 + 0.001);
    EXPECT_EQ(p.alpha(), 1);
    EXPECT_EQ(p.frame(), target);
    // The hold, then the exit.
    loop.advance(tm.hold - tm.alphaIn - 0.01);
    // The clock stands 9 ms short of the hold, counted from reveal: alphaIn + 0.001 + hold -
    // alphaIn - 0.01. The next step takes it 11 ms past.
    EXPECT_FALSE(p.exiting());
    loop.advance(0.02);
    EXPECT_TRUE(p.exiting());
    EXPECT_GT(p.alpha(), 0.9);
    loop.advance(tm.exitAlpha);
    EXPECT_EQ(p.alpha(), 0);
    const auto gone = p.frame();
    // The exit ends 14 pt in on each side, 352 - 28 = 324 wide, and at y = 4 + 3 - 5.5 = 1.5,
    // whatever the look.
    EXPECT_DOUBLE_EQ(gone.size.width, target.size.width - 28);
    EXPECT_DOUBLE_EQ(gone.origin.y, target.origin.y + 3 - 5.5);
    // Clean-up: no input, no hover, nothing left scheduled.
    EXPECT_FALSE(p.acceptsInput());
    EXPECT_FALSE(p.hasPendingWork());
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_P(PanelTest, PressesRestartTheHold) {
    auto& p = make();
    const auto tm = t();
    p.reveal(target);
    loop.advance(0.3);
    const auto before = p.frame();
    p.reveal(target);
    loop.advance(0.001);
    // Mid-entry: the second press moves nothing.
    EXPECT_NEAR(p.frame().origin.x, before.origin.x, 2);
    // This ends 9 ms short of the hold of the second press but 0.291 s past that of the first, so
    // a timer left from the first press would already have started the exit.
    loop.advance(tm.hold - 0.01);
    EXPECT_FALSE(p.exiting());
    loop.advance(0.02);
    EXPECT_TRUE(p.exiting());
}

TEST_P(PanelTest, PressDuringEntryFollowsTheNewFrame) {
    auto& p = make();
    const auto tm = t();
    p.reveal(target);
    loop.advance(0.1);
    const platform::Rect other{{1180, 17}, {352, 124}};
    p.reveal(other);
    loop.advance(0.01);
    // Still entering: the alpha keeps its curve from the first press.
    EXPECT_NEAR(p.alpha(), OSDBannerPanel::kFadeInCurve.valueAt(0.11 / tm.alphaIn), 1e-5);
    loop.advance(tm.frameIn);
    EXPECT_EQ(p.frame(), other);
    EXPECT_EQ(p.restFrame(), other);
}

TEST_P(PanelTest, HoverHoldsAndLeavingStartsANewHold) {
    auto& p = make();
    const auto tm = t();
    p.reveal(target);
    loop.advance(0.8);
    p.setHovering(true);
    EXPECT_TRUE(p.model().hovering());
    EXPECT_EQ(hovers, (std::vector<bool>{true}));
    loop.advance(30);
    EXPECT_FALSE(p.exiting());
    EXPECT_EQ(p.badgeAlpha(), 1);
    p.setHovering(false);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
    // Leaving grants a full hold, not what was left of the first one when the pointer came at 0.8
    // s.
    loop.advance(tm.hold - 0.01);
    EXPECT_FALSE(p.exiting());
    loop.advance(0.02);
    EXPECT_TRUE(p.exiting());
}

TEST_P(PanelTest, HoverRevivesAnExit) {
    auto& p = make();
    const auto tm = t();
    p.reveal(target);
    loop.advance(tm.hold + 0.2);
    ASSERT_TRUE(p.exiting());
    const double faded = p.alpha();
    // The exit must be only partly done: a fully faded banner would not show that the new entry
    // picks up the old alpha.
    ASSERT_GT(faded, 0);
    p.setHovering(true);
    EXPECT_FALSE(p.exiting());
    // Enters again from where the exit had got to.
    EXPECT_NEAR(p.alpha(), faded, 1e-9);
    loop.advance(tm.alphaIn + 0.001);
    EXPECT_EQ(p.alpha(), 1);
    EXPECT_EQ(p.frame(), target);
    // The pointer is still over the banner, so the new entry must not start a hold that runs out.
    loop.advance(10);
    EXPECT_FALSE(p.exiting());
}

TEST_P(PanelTest, HoverIgnoredWhenHiddenOrSuppressed) {
    auto& p = make();
    p.setHovering(true);
    EXPECT_FALSE(p.model().hovering());
    p.reveal(target);
    loop.advance(0.1);
    suppressed = true;
    p.setHovering(true);
    EXPECT_FALSE(p.model().hovering());
    EXPECT_TRUE(hovers.empty());
    // A refused hover must leave the hold running, so the banner still goes away on its own.
    loop.advance(t().hold + 1);
    EXPECT_EQ(p.alpha(), 0);
}

TEST_P(PanelTest, BadgeDismisses) {
    auto& p = make();
    p.reveal(target);
    loop.advance(0.7);
    p.setHovering(true);
    p.dismiss();
    EXPECT_EQ(dismissals, 1);
    // Dismissing wins over the pointer that still rests on the banner, and clears the hover that
    // would otherwise hold off the exit.
    EXPECT_TRUE(p.exiting());
    EXPECT_FALSE(p.model().hovering());
    loop.advance(1);
    EXPECT_EQ(p.alpha(), 0);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Looks, PanelTest, ::testing::Values(kLook26, kLook27, kLookSegmented),
                         [](const auto& info) {
                             // The segmented flag is tested first and so wins if a look sets both.
                             // GoogleTest needs the names to be unique.
                             return info.param.segmentedCapsule ? std::string("Segmented")
                                    : info.param.macOS27Capsule ? std::string("Capsule27")
                                                                : std::string("Labelled26");
                         });

TEST(BezierCurveTest, SolvesTimingCurves) {
    EXPECT_NEAR(BezierCurve::linear().valueAt(0.3), 0.3, 1e-9);
    EXPECT_EQ(BezierCurve::easeOut().valueAt(0), 0);
    EXPECT_EQ(BezierCurve::easeOut().valueAt(1), 1);
    // Symmetric curve: halfway at half.
    EXPECT_NEAR(BezierCurve::easeInOut().valueAt(0.5), 0.5, 1e-9);
    // Known value of the standard ease-out at 0.5.
    EXPECT_NEAR(BezierCurve::easeOut().valueAt(0.5), 0.684643, 1e-5);
    // A curve with a flat start still lands.
    const BezierCurve flat(0.0, 0.55, 0.25, 1.0);
    // A first control point at x = 0 gives x no slope at the start, where a Newton step would
    // divide by zero. The values must never fall, with 1e-12 allowed for rounding.
    double last = 0;
    for (int i = 1; i <= 100; ++i) {
        const double v = flat.valueAt(i / 100.0);
        EXPECT_GE(v, last - 1e-12);
        last = v;
    }
    // Times outside 0 to 1 take the value of the nearer end.
    EXPECT_EQ(flat.valueAt(2), 1);
    EXPECT_EQ(flat.valueAt(-1), 0);
}

}  // namespace
}  // namespace lumaren
