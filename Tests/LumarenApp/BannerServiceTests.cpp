// The banner service: frames, bounces, lighting the status item, hiding, pruning and rebuilding.
#include "LumarenApp/OsdTestSupport.hpp"
#include "Support/TestGeometry.hpp"

namespace lumaren {
namespace {

using namespace osdtest;

struct BannerServiceTest : OsdFixture {};

// Frames, global and y down.
TEST_F(BannerServiceTest, Frames) {
    auto& service = makeBanner(kLook26);
    service.show(50, OSDImage::brightness, kBuiltin);
    EXPECT_EQ(service.panel(kBuiltin)->restFrame(), rect(1180, 17, 352, 124));
    service.show(50, OSDImage::brightness, k4K);
    // The window is the 292 x 64 body with 30 pt around it. The 4K screen ends at x = 3432 and the
    // body at 3100 + 30 + 292 = 3422, 10 pt from the edge.
    EXPECT_EQ(service.panel(k4K)->restFrame(), rect(3100, 4, 352, 124));

    // Under the status item, 300 pt from the right edge on every screen.
    FixedStatusItem item(screenOf(kBuiltin).frame);
    service.statusItem = &item;
    service.show(50, OSDImage::brightness, k4K);
    // The item stands on the built-in screen, yet the 4K screen measures 300 pt from its own right
    // edge: the middle is 3432 - 300 = 3132, and the body starts half its width, 146, to the left.
    EXPECT_EQ(service.panel(k4K)->restFrame().origin.x + OSDBannerService::kWindowInset, 2986);

    // A regular app's full-screen window: centred, the anchor ignored (after the cache's 0.5 s).
    ASSERT_TRUE(machine->setFullScreen("ext4k", true));
    loop.advance(0.6);
    service.show(50, OSDImage::brightness, k4K);
    // The screen's middle is 1512 + 960 = 2472. Less half the body and the 30 pt margin, the
    // window starts at 2296, although the item is still set.
    EXPECT_EQ(service.panel(k4K)->restFrame(), rect(1512 + 960 - 146 - 30, 4, 352, 124));
}

TEST_F(BannerServiceTest, SegmentedFrameSize) {
    auto& service = makeBanner(kLookSegmented);
    service.show(50, OSDImage::volume, k4K);
    const auto f = service.panel(k4K)->restFrame();
    EXPECT_EQ(f.size, (platform::Size{368, 126}));
    // The margin of 27.2: 9.5 pt from the right edge.
    EXPECT_EQ(f.origin.x + 30 + 308, 1512 + 1920 - 9.5);
}

// The anchor clamps: never left of the screen's margin, never right of the right-aligned place.
TEST_F(BannerServiceTest, AnchorClamps) {
    auto& service = makeBanner(kLook26);
    const auto s = screenOf(k4K);
    const struct {
        double fromRight;
        double bodyX;
    } cases[] = {{300, 3432 - 300 - 146}, {100, 3432 - 10 - 292}, {1900, 1512 + 10}};
    // At 300 the body fits under the item and starts at 2986. At 100 it would start at 3186 and
    // end at 3478, past the screen's edge at 3432, so it is held at 3130. At 1900 it would start
    // at 1386, left of the screen's 1512, and is held at 1522.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fromRight);
        FixedStatusItem item(screenOf(kBuiltin).frame, c.fromRight);
        service.statusItem = &item;
        const auto f = service.frame(s, service.anchorMidX(s));
        EXPECT_EQ(f.origin.x + 30, c.bodyX);
    }
    // An item not in the menu bar anchors nothing.
    struct Low final : StatusItemAnchor {
        // At y = 500 on a screen 982 high the item has a placement but lies far below the menu
        // bar, so the anchor must come back empty and not as a clamped value.
        std::optional<StatusItemPlacement> placement() override {
            return StatusItemPlacement{rect(1000, 500, 28, 24), rect(0, 0, 1512, 982)};
        }
    } low;
    service.statusItem = &low;
    EXPECT_FALSE(service.anchorMidX(s));
}

TEST_F(BannerServiceTest, FullScreenAnswerIsCachedHalfASecond) {
    auto& service = makeBanner(kLook26);
    const auto s = screenOf(k4K);
    // This first question fills the cache before the window goes full screen, so the old answer
    // stands at 0.4 s and has expired at 0.51 s.
    EXPECT_FALSE(service.showsFullScreenWindow(s));
    ASSERT_TRUE(machine->setFullScreen("ext4k", true));
    loop.advance(0.4);
    EXPECT_FALSE(service.showsFullScreenWindow(s));
    loop.advance(0.11);
    EXPECT_TRUE(service.showsFullScreenWindow(s));
}

TEST_F(BannerServiceTest, LevelsAreClamped) {
    auto& service = makeBanner(kLook26);
    service.show(150, OSDImage::brightness, k4K);
    // Levels come in as percent and the model keeps a fraction, so 150 gives 1.0 and not 1.5.
    EXPECT_EQ(service.panel(k4K)->model().level(), 1.0);
    service.show(-5, OSDImage::brightness, k4K);
    EXPECT_EQ(service.panel(k4K)->model().level(), 0.0);
    EXPECT_EQ(service.panel(k4K)->model().title(), "SIM-27U4K");
}

// With the segmented capsule, a press that reaches an end from inside bounces the symbol.
TEST_F(BannerServiceTest, BounceTable) {
    struct Step {
        double level;
        OSDImage image;
    };
    // A bounce needs an earlier level of the same kind that was not yet at that end. Muted counts
    // as volume, so 30 then muted bounces, while muted twice is at the end from the start.
    const struct {
        const char* name;
        std::vector<Step> steps;
        int bounces;
    } cases[] = {
        {"brightness to the top", {{97, OSDImage::brightness}, {100, OSDImage::brightness}}, 1},
        {"again at the top",
         {{97, OSDImage::brightness}, {100, OSDImage::brightness}, {100, OSDImage::brightness}},
         1},
        {"volume to nothing", {{6, OSDImage::volume}, {0, OSDImage::volume}}, 1},
        {"volume then mute", {{30, OSDImage::volume}, {0, OSDImage::muted}}, 1},
        {"mute then mute", {{0, OSDImage::muted}, {0, OSDImage::muted}}, 0},
        {"brightness then volume", {{50, OSDImage::brightness}, {100, OSDImage::volume}}, 0},
        {"first show", {{100, OSDImage::brightness}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& service = makeBanner(kLookSegmented);
        for (const auto& step : c.steps) {
            service.show(step.level, step.image, k4K);
            loop.advance(0.1);
        }
        EXPECT_EQ(service.panel(k4K)->model().bounce(), c.bounces);
        // Without this reset the last level of one case could count as the earlier level of the
        // next.
        banner.reset();
    }
    // The labelled layout never bounces.
    auto& labelled = makeBanner(kLook26);
    labelled.show(97, OSDImage::brightness, k4K);
    labelled.show(100, OSDImage::brightness, k4K);
    EXPECT_EQ(labelled.panel(k4K)->model().bounce(), 0);
}

// A segmented banner that shows moves its level in 0.13 s when the kind stays; a first show and
// a change of kind set it at once.
TEST_F(BannerServiceTest, SegmentedLevelAnimation) {
    auto& service = makeBanner(kLookSegmented);
    service.show(40, OSDImage::volume, k4K);
    auto& model = service.panel(k4K)->model();
    EXPECT_EQ(model.levelAnimation().serial, 0);
    loop.advance(0.7);
    service.show(50, OSDImage::volume, k4K);
    // The model takes the new level at once; the animation records where the movement starts, 0.4,
    // and how long it takes.
    EXPECT_EQ(model.level(), 0.5);
    EXPECT_EQ(model.levelAnimation().serial, 1);
    EXPECT_DOUBLE_EQ(model.levelAnimation().from, 0.4);
    EXPECT_EQ(model.levelAnimation().duration, OSDBannerService::kLevelAnimation);
    // Volume to brightness and brightness to muted both change the kind, so the serial stays at 1.
    service.show(50, OSDImage::brightness, k4K);
    service.show(0, OSDImage::muted, k4K);
    EXPECT_EQ(model.levelAnimation().serial, 1);
    // The labelled layout never animates its level.
    auto& labelled = makeBanner(kLook26);
    labelled.show(40, OSDImage::volume, k4K);
    loop.advance(0.7);
    labelled.show(50, OSDImage::volume, k4K);
    EXPECT_EQ(labelled.panel(k4K)->model().levelAnimation().serial, 0);
}

// The status item is lit on every show and unlit 1.0 s (0.98 s from 27) after the last.
TEST_F(BannerServiceTest, UnlightTiming) {
    for (const auto look : {kLook26, kLook27}) {
        highlights.clear();
        auto& service = makeBanner(look);
        const double hold = look.macOS27Capsule ? 0.98 : 1.0;
        service.show(50, OSDImage::brightness, k4K);
        EXPECT_EQ(highlights, (std::vector<bool>{true}));
        loop.advance(0.5);
        service.show(60, OSDImage::brightness, k4K);
        // This ends 0.49 s after the first show's unlight was due, so a timer that the second show
        // had not restarted would have added a false by now.
        loop.advance(hold - 0.01);
        EXPECT_EQ(highlights, (std::vector<bool>{true, true}));
        loop.advance(0.02);
        EXPECT_EQ(highlights, (std::vector<bool>{true, true, false}));
        loop.advance(2);
        banner.reset();
    }
}

TEST_F(BannerServiceTest, HideVisibleFadesEveryBannerAndUnlightsOnce) {
    auto& service = makeBanner(kLook26);
    // With no banner up there is nothing to hide, and the status item must not be told to go dark.
    service.hideVisible();
    EXPECT_TRUE(highlights.empty());
    service.show(50, OSDImage::brightness, k4K);
    service.show(50, OSDImage::brightness, kBuiltin);
    loop.advance(0.3);
    highlights.clear();
    service.hideVisible();
    EXPECT_EQ(highlights, (std::vector<bool>{false}));
    EXPECT_TRUE(service.panel(k4K)->exiting());
    EXPECT_TRUE(service.panel(kBuiltin)->exiting());
    // Hiding has already unlit the item, so the timer from the shows must be cancelled or it would
    // unlight a second time.
    EXPECT_FALSE(service.unlightPending());
    loop.advance(0.6);
    EXPECT_EQ(service.panel(k4K)->alpha(), 0);
    EXPECT_EQ(service.panel(kBuiltin)->alpha(), 0);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(BannerServiceTest, UnpluggedDisplaysLoseTheirBanner) {
    auto& service = makeBanner(kLook26);
    service.show(50, OSDImage::brightness, k1080);
    service.show(50, OSDImage::brightness, k4K);
    ASSERT_TRUE(machine->unplug("ext1080"));
    loop.advance(1);
    // This show is on the display that stays, so the other panel must go without a show of its
    // own.
    service.show(50, OSDImage::brightness, k4K);
    EXPECT_EQ(service.panelCount(), 1u);
    EXPECT_EQ(service.panel(k1080), nullptr);
}

TEST_F(BannerServiceTest, TransparencyChangeRebuildsBanners) {
    std::vector<bool> built;
    auto& service =
        makeBanner(kLook26, [&](BannerWindowSetup setup) -> std::unique_ptr<BannerWindow> {
            built.push_back(setup.reducedTransparency);
            // The factory may return null; the panel is still built and kept by the service.
            return nullptr;
        });
    service.show(50, OSDImage::brightness, k4K);
    const auto* first = service.panel(k4K);
    service.show(60, OSDImage::brightness, k4K);
    EXPECT_EQ(service.panel(k4K), first);
    machine->setReduceTransparency(true);
    service.show(70, OSDImage::brightness, k4K);
    // Two entries for three shows: the second show reused its panel. The list proves the rebuild
    // where the pointer could not, since a new panel may land at the old address.
    EXPECT_EQ(built, (std::vector<bool>{false, true}));
}

TEST_F(BannerServiceTest, SlideCallsTheHookWithDisplayAndImage) {
    auto& service = makeBanner(kLook26);
    std::vector<std::tuple<platform::DisplayID, OSDImage, double>> slides;
    service.onSlide = [&](platform::DisplayID d, OSDImage i, double f) {
        slides.emplace_back(d, i, f);
    };
    service.show(50, OSDImage::volume, k4K);
    auto& model = service.panel(k4K)->model();
    model.slideTo(0.3, false);
    EXPECT_EQ(model.level(), 0.3);
    // One call in all: show itself does not report a slide.
    ASSERT_EQ(slides.size(), 1u);
    EXPECT_EQ(slides[0], std::make_tuple(k4K, OSDImage::volume, 0.3));
    // Without the hook only the level changes.
    service.onSlide = nullptr;
    // Calling an empty std::function throws, so the hook has to be checked at the time of the
    // slide, not just when the panel is built.
    model.slideTo(0.6, false);
    EXPECT_EQ(model.level(), 0.6);
}

}  // namespace
}  // namespace lumaren
