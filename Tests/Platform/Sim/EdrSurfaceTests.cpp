// Extended-range surfaces and the headroom they drive.
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;

namespace {

struct Edr : MachineTest {
    platform::EdrSurface& edr = machine.edrSurface();

    double headroom(DisplayID d) {
        for (const auto& s : machine.screens().screens())
            if (s.displayNumber == d) return s.edrCurrent;
        return -1;
    }
    // A visible surface over the display whose last frame showed `factor`.
    platform::EdrSurfaceID shown(DisplayID d, double factor) {
        const auto surface = edr.makeSurface(d);
        EXPECT_TRUE(surface);
        edr.setVisible(*surface, 1.0);
        edr.present(*surface, factor, loop, {}, {});
        return surface.value_or(0);
    }
};

}  // namespace

// The headroom climbs to the potential in 1 s once a visible surface shows more than 1.001, and
// is back at 1 within 0.3 s of the last one going.
TEST_F(Edr, ASurfaceDrivesTheHeadroomUpAndItsCloseBringsItDown) {
    const auto surface = shown(1, 1.5);
    EXPECT_EQ(headroom(1), 1.0);
    loop.advance(0.5);
    EXPECT_NEAR(headroom(1), 2.1, 1e-9);  // potential 3.2
    loop.advance(0.5);
    EXPECT_NEAR(headroom(1), 3.2, 1e-9);
    EXPECT_EQ(headroom(2), 1.0);  // the 4K shows SDR
    edr.close(surface);
    loop.advance(0.15);
    EXPECT_NEAR(headroom(1), 2.1, 1e-9);
    loop.advance(0.15);
    EXPECT_NEAR(headroom(1), 1.0, 1e-9);
}

// What doesn't drive it: a surface that is invisible, or shows 1.001 or less.
TEST_F(Edr, OnlyAVisibleSurfaceAboveOnePointZeroZeroOneDrivesIt) {
    const auto faint = shown(1, 1.001);
    const auto hidden = edr.makeSurface(1);
    ASSERT_TRUE(hidden);
    edr.present(*hidden, 2.0, loop, {}, {});
    loop.advance(1.0);
    EXPECT_EQ(headroom(1), 1.0);
    edr.setVisible(*hidden, 1.0);
    loop.advance(1.0);
    EXPECT_NEAR(headroom(1), 3.2, 1e-9);
    edr.close(faint);
    edr.close(*hidden);
}

// screens.edrRamp stretches the climb or stops it.
TEST_F(Edr, TheRampSwitchStretchesOrStopsTheClimb) {
    ASSERT_TRUE(machine.setFault("screens.edrRamp@int=delay:4"));
    const auto surface = shown(1, 2.0);
    loop.advance(1.0);
    EXPECT_NEAR(headroom(1), 1.55, 1e-9);
    machine.clearFault("screens.edrRamp@int");
    ASSERT_TRUE(machine.setFault("screens.edrRamp@1=never"));
    EXPECT_EQ(headroom(1), 1.0);
    machine.clearFault("screens.edrRamp@1");
    EXPECT_NEAR(headroom(1), 3.2, 1e-9);
    edr.close(surface);
}

// Frames in flight: at most three presents wait for their report; a stalled compositor keeps
// them waiting. The frames never reach the world file.
TEST_F(Edr, PresentsArePacedAndStayOutOfTheWorld) {
    ASSERT_TRUE(machine.setFault("edr.presentStall@1"));
    const auto surface = shown(1, 1.2);
    int presented = 0;
    edr.present(surface, 1.3, loop, {}, [&] { ++presented; });
    edr.present(surface, 1.4, loop, {}, [&] { ++presented; });
    EXPECT_FALSE(edr.nextFrame(surface));
    loop.advance(0.1);
    EXPECT_EQ(presented, 0);
    machine.clearFault("edr.presentStall@1");
    edr.close(surface);

    const auto world = machine.worldJson();
    const auto fresh = shown(1, 1.2);
    EXPECT_TRUE(edr.nextFrame(fresh));
    edr.present(fresh, 1.3, loop, {}, [&] { ++presented; });
    loop.advance(0.02);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(machine.worldJson(), world);
    edr.close(fresh);
    // No screen, no surface.
    ASSERT_TRUE(machine.unplug("ext4k"));
    EXPECT_FALSE(edr.makeSurface(2));
}
