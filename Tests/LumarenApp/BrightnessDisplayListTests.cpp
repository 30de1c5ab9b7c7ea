// The display list with the real brightness service and DDC/CI channel as its neighbours.
#include "BrightnessTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

struct BrightnessWithDisplayList : DisplayListFixture {
    void SetUp() override { makeDisplayList(); }
    std::shared_ptr<DisplayInfo> shown(DisplayID id) {
        for (const auto& d : manager->displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
};

}  // namespace

TEST_F(BrightnessWithDisplayList, ReadsEveryDisplaysBrightnessOnItsRouteAndFollowsTheSystem) {
    loop.advance(1);
    EXPECT_NEAR(shown(1)->brightness.get(), 60, 1e-4);
    EXPECT_EQ(shown(2)->brightness.get(), 70);
    EXPECT_EQ(shown(3)->brightness.get(), 50);
    EXPECT_TRUE(shown(1)->hasNativeBrightness);
    EXPECT_FALSE(shown(2)->hasNativeBrightness);
    EXPECT_EQ(service->isDDCAvailable(2), true);

    ASSERT_TRUE(machine().systemBrightness("int", 0.25));
    settle();
    EXPECT_NEAR(shown(1)->brightness.get(), 25, 1e-4);

    // A monitor that leaves loses its brightness state; back, it is read again.
    service->setBrightness(40, shown(3), false);
    loop.advance(0.5);
    ASSERT_TRUE(machine().unplug("ext1080"));
    loop.advance(1);
    EXPECT_EQ(service->isDDCAvailable(3), std::nullopt);
    ASSERT_TRUE(machine().monitorSet("ext1080", 0x10, 65));
    ASSERT_TRUE(machine().plug("ext1080"));
    loop.advance(5);
    EXPECT_EQ(shown(3)->brightness.get(), 65);
    EXPECT_EQ(service->isDDCAvailable(3), true);
}
