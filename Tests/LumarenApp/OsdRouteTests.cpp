// The on-screen display route: nothing, the system's bezel or the own banner; what the bezel is
// sent and how long its connections live.
#include <cmath>

#include "LumarenApp/OsdTestSupport.hpp"

namespace lumaren {
namespace {

using namespace osdtest;

struct RouteTest : OsdFixture {};

// suppressed × style × system → what shows.
TEST_F(RouteTest, RouteTable) {
    enum Shows { nothing, bezel, ownBanner };
    struct Case {
        bool suppressed;
        int style;
        bool system26;
        Shows shows;
    };
    // Suppression wins over the style. Otherwise style 0 takes the banner where it is available
    // and the bezel elsewhere, 1 and 3 take the bezel on both systems, and 2 shows nothing.
    const Case cases[] = {
        {true, 0, true, nothing},   {true, 1, true, nothing},    {true, 2, false, nothing},
        {true, 3, false, nothing},  {false, 0, true, ownBanner}, {false, 0, false, bezel},
        {false, 1, true, bezel},    {false, 1, false, bezel},    {false, 2, true, nothing},
        {false, 2, false, nothing}, {false, 3, true, bezel},     {false, 3, false, bezel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "suppressed " << c.suppressed << " style " << c.style
                                          << " 26: " << c.system26);
        // A new machine for each case, so the event counts start at zero. It must come before
        // makeRoute, which hands the machine's screens and bezel to the new route.
        machine = std::make_unique<sim::Machine>(loop.clock());
        auto& route = makeRoute(c.system26);
        route.suppressed = c.suppressed;
        defaults.setInteger(BrightnessHUDService::kStyleKey, c.style);
        route.show(50, OSDImage::brightness, k4K);
        EXPECT_EQ(events("osd.show").size(), c.shows == bezel ? 1u : 0u);
        EXPECT_EQ(events("osd.open").size(), c.shows == bezel ? 1u : 0u);
        EXPECT_EQ(banner->panelCount(), c.shows == ownBanner ? 1u : 0u);
        // Longer than the 2 s a bezel connection lives, so its close runs while the route still
        // exists.
        loop.advance(5);
        // The route goes before the banner it points to, and both go before the next case replaces
        // the machine they use.
        hud.reset();
        banner.reset();
    }
}

// With no style stored the route acts as for style 0: where the banner is available, one panel and
// no connection.
TEST_F(RouteTest, AbsentStyleIsAutomatic) {
    auto& route = makeRoute(true);
    route.show(50, OSDImage::brightness, k4K);
    EXPECT_EQ(banner->panelCount(), 1u);
    EXPECT_TRUE(events("osd.open").empty());
}

// Levels are clamped to 0...100 before the count of 64 is worked out; a level that is no number
// shows nothing and opens nothing.
TEST_F(RouteTest, FilledCounts) {
    // 50 is half of 64, and 0.78125 is worth exactly half a chiclet, which counts as 1. Infinity
    // isn't clamped to 100 but refused like NaN.
    const struct {
        double level;
        std::optional<std::uint32_t> filled;
    } cases[] = {{50, 32},
                 {100, 64},
                 {0, 0},
                 {0.78125, 1},
                 {125, 64},
                 {-3, 0},
                 {NAN, std::nullopt},
                 {INFINITY, std::nullopt}};
    auto& route = makeRoute(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(BrightnessHUDService::filledChiclets(c.level), c.filled);
        // The cases share one machine and its events pile up, so each case is measured against the
        // counts from before its own show.
        const auto before = events("osd.show").size();
        const auto opened = events("osd.open").size();
        route.show(c.level, OSDImage::brightness, k4K);
        const auto shown = events("osd.show");
        if (!c.filled) {
            EXPECT_EQ(shown.size(), before);
            EXPECT_EQ(events("osd.open").size(), opened);
            continue;
        }
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back()["filled"], *c.filled);
        EXPECT_EQ(shown.back()["total"], 64);
        EXPECT_EQ(shown.back()["priority"], 500);
        EXPECT_EQ(shown.back()["msecUntilFade"], 1500);
        EXPECT_EQ(shown.back()["locked"], false);
        EXPECT_EQ(shown.back()["display"], k4K);
    }
}

// NaN is refused on the banner route too, while 250 is clamped to 100, which the panel's model
// holds as 1.0.
TEST_F(RouteTest, NonFiniteLevelShowsNoBanner) {
    auto& route = makeRoute(true);
    route.show(NAN, OSDImage::volume, k4K);
    EXPECT_EQ(banner->panelCount(), 0u);
    route.show(250, OSDImage::brightness, k4K);
    ASSERT_NE(banner->panel(k4K), nullptr);
    EXPECT_EQ(banner->panel(k4K)->model().level(), 1.0);
}

// The expected numbers are spelled out instead of taken from OSDImage, so renumbering the enum
// fails here.
TEST_F(RouteTest, ImagesCrossAsRawValues) {
    auto& route = makeRoute(false);
    route.show(40, OSDImage::brightness, k4K);
    route.show(40, OSDImage::volume, k4K);
    route.show(0, OSDImage::muted, k4K);
    const auto shown = events("osd.show");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0]["image"], 1);
    EXPECT_EQ(shown[1]["image"], 3);
    EXPECT_EQ(shown[2]["image"], 4);
}

// Each press opens its own connection, closed 2 s after its own message.
TEST_F(RouteTest, EachConnectionClosesTwoSecondsAfterItsPress) {
    auto& route = makeRoute(false);
    route.show(10, OSDImage::brightness, kBuiltin);
    loop.advance(0.5);
    route.show(20, OSDImage::brightness, kBuiltin);
    EXPECT_EQ(events("osd.open").size(), 2u);
    EXPECT_EQ(route.openConnections(), 2u);
    // The presses come at 0 and 0.5 s, so the closes are due at 2 and 2.5 s. The checks fall at
    // 1.99, 2.01, 2.48 and 2.50 s and find none, one, still one, then both.
    loop.advance(1.49);
    EXPECT_TRUE(events("osd.close").empty());
    loop.advance(0.02);
    ASSERT_EQ(events("osd.close").size(), 1u);
    // The connection opened first is the one closed first: the second press neither extends nor
    // replaces it.
    EXPECT_EQ(events("osd.close")[0]["connection"], events("osd.open")[0]["connection"]);
    loop.advance(0.47);
    EXPECT_EQ(events("osd.close").size(), 1u);
    loop.advance(0.02);
    EXPECT_EQ(events("osd.close").size(), 2u);
    EXPECT_EQ(route.openConnections(), 0u);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

// A service that doesn't speak the protocol: the connection is closed at once, nothing sent.
TEST_F(RouteTest, AbsentServiceClosesAtOnce) {
    ASSERT_TRUE(machine->setFault("osd=absent"));
    auto& route = makeRoute(false);
    // No time is advanced after this call, so the close can't come from the 2 s timer.
    route.show(50, OSDImage::brightness, kBuiltin);
    EXPECT_EQ(events("osd.open").size(), 1u);
    EXPECT_EQ(events("osd.close").size(), 1u);
    EXPECT_TRUE(events("osd.show").empty());
    EXPECT_EQ(route.openConnections(), 0u);
}

// The default world has no display 77, and the route has to find that out before it opens a
// connection.
TEST_F(RouteTest, UnknownDisplayShowsNoBezel) {
    auto& route = makeRoute(false);
    route.show(50, OSDImage::brightness, 77);
    EXPECT_TRUE(events("osd.open").empty());
}

}  // namespace
}  // namespace lumaren
