/*
 * Drives the edge-crossing service with made-up pointer motions on a simulated machine whose loop
 * the tests turn by hand. A motion goes through the machine to the monitors the service installed,
 * and the result is read back from the machine's event log, from the pointer's position and from
 * the service's remembered jump. The service reaches the window server through a counting wrapper,
 * so a test can tell bounds it kept from bounds it asked for again. It does nothing until it is
 * enabled, so the tests switch it on before they expect a warp.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "LumarenApp/displays/EdgeCrossingService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"

// Cursor crossing on the simulated machine: the monitors it installs, the bounds it reads, and
// the warps it makes.
using namespace lumaren;
using platform::DisplayID;
using platform::InputEvent;
using platform::Point;
using platform::WsResult;

namespace {

// The machine's window server, counting every call made through it.
class CountingWindowServer final : public platform::WindowServer {
public:
    // The inner server is held by reference and must outlive this wrapper.
    explicit CountingWindowServer(platform::WindowServer& inner) : in(inner) {}
    std::atomic<int> calls{0};

// The parameter and argument lists come with their own parentheses, so the commas inside them
// don't split the macro's arguments. The count goes up before the call is passed on, so a call
// that fails counts too, and override turns a signature that no longer matches the interface into
// a compile error.
#define LUMAREN_FORWARD(ret, name, params, args) \
    ret name params override {                   \
        ++calls;                                 \
        return in.name args;                     \
    }
    LUMAREN_FORWARD(WsResult<std::vector<DisplayID>>, onlineDisplays, (), ())
    LUMAREN_FORWARD(WsResult<std::vector<DisplayID>>, activeDisplays, (), ())
    LUMAREN_FORWARD(bool, isBuiltin, (DisplayID d), (d))
    LUMAREN_FORWARD(bool, isMain, (DisplayID d), (d))
    LUMAREN_FORWARD(bool, isOnline, (DisplayID d), (d))
    LUMAREN_FORWARD(bool, isActive, (DisplayID d), (d))
    LUMAREN_FORWARD(bool, isAsleep, (DisplayID d), (d))
    LUMAREN_FORWARD(DisplayID, mirrorMaster, (DisplayID d), (d))
    LUMAREN_FORWARD(platform::Rect, bounds, (DisplayID d), (d))
    LUMAREN_FORWARD(std::size_t, pixelsWide, (DisplayID d), (d))
    LUMAREN_FORWARD(std::size_t, pixelsHigh, (DisplayID d), (d))
    LUMAREN_FORWARD(platform::Size, sizeMillimeters, (DisplayID d), (d))
    LUMAREN_FORWARD(double, rotation, (DisplayID d), (d))
    LUMAREN_FORWARD(std::uint32_t, vendorNumber, (DisplayID d), (d))
    LUMAREN_FORWARD(std::uint32_t, modelNumber, (DisplayID d), (d))
    LUMAREN_FORWARD(std::uint32_t, serialNumber, (DisplayID d), (d))
    LUMAREN_FORWARD(std::optional<platform::Uuid>, uuid, (DisplayID d), (d))
    LUMAREN_FORWARD(std::optional<std::vector<platform::WindowServerMode>>, modes,
                    (DisplayID d, bool low), (d, low))
    LUMAREN_FORWARD(std::optional<platform::WindowServerMode>, currentMode, (DisplayID d), (d))
    LUMAREN_FORWARD(WsResult<std::int32_t>, modeTableCount, (DisplayID d), (d))
    LUMAREN_FORWARD(WsResult<void>, modeTableRecord,
                    (DisplayID d, std::int32_t i, std::span<std::uint8_t> b), (d, i, b))
    LUMAREN_FORWARD(WsResult<platform::ConfigRef>, beginConfig, (), ())
    LUMAREN_FORWARD(WsResult<void>, configMode,
                    (platform::ConfigRef c, DisplayID d, const platform::WindowServerMode& m),
                    (c, d, m))
    LUMAREN_FORWARD(WsResult<void>, configModeById,
                    (platform::ConfigRef c, DisplayID d, std::int32_t m), (c, d, m))
    LUMAREN_FORWARD(WsResult<void>, configOrigin,
                    (platform::ConfigRef c, DisplayID d, std::int32_t x, std::int32_t y),
                    (c, d, x, y))
    LUMAREN_FORWARD(WsResult<void>, configMirror, (platform::ConfigRef c, DisplayID d, DisplayID m),
                    (c, d, m))
    LUMAREN_FORWARD(WsResult<void>, completeConfig,
                    (platform::ConfigRef c, platform::ConfigScope s), (c, s))
    LUMAREN_FORWARD(WsResult<void>, cancelConfig, (platform::ConfigRef c), (c))
    LUMAREN_FORWARD(WsResult<void>, setDisplayMode,
                    (DisplayID d, const platform::WindowServerMode& m), (d, m))
    LUMAREN_FORWARD(std::int32_t, setRotation, (DisplayID d, std::int32_t r), (d, r))
    LUMAREN_FORWARD(WsResult<void>, addReconfigCallback, (platform::ReconfigCallback f, void* c),
                    (f, c))
    LUMAREN_FORWARD(WsResult<void>, removeReconfigCallback, (platform::ReconfigCallback f, void* c),
                    (f, c))
    LUMAREN_FORWARD(std::uint32_t, gammaCapacity, (DisplayID d), (d))
    LUMAREN_FORWARD(WsResult<void>, setGammaTable,
                    (DisplayID d, std::span<const float> r, std::span<const float> g,
                     std::span<const float> b),
                    (d, r, g, b))
    LUMAREN_FORWARD(WsResult<void>, setGammaFormula, (DisplayID d, const platform::GammaFormula& f),
                    (d, f))
    LUMAREN_FORWARD(WsResult<platform::GammaTable>, gammaTable, (DisplayID d, std::uint32_t c),
                    (d, c))
    LUMAREN_FORWARD(std::shared_ptr<platform::VirtualDisplay>, createVirtualDisplay,
                    (const platform::VirtualDisplayDescriptor& v, platform::WindowServerError* r),
                    (v, r))
#undef LUMAREN_FORWARD

private:
    platform::WindowServer& in;
};

// Location and delta are independent, which lets a test describe a pointer held at an edge while
// the device still pushes: at (1512, 1000) with delta (-40, 0) the pointer has not moved, but the
// push to the left is there to see.
InputEvent moved(Point at, Point delta) {
    InputEvent e;
    e.type = platform::kEventMouseMoved;
    e.location = at;
    e.delta = delta;
    return e;
}

struct EdgeCrossingTest : ::testing::Test {
    // The service goes first, while the loop, the machine and the wrapper it was given are whole.
    // Left to member destruction, it would go only after the clock had been shut down.
    ~EdgeCrossingTest() override {
        service.reset();
        loop.manualClock().shutdown();
    }
    // The log runs from the start of the test, so the sizes checked below are running totals, not
    // warps since the last motion.
    std::vector<nlohmann::json> warps() { return machine.events().ofKind("pointer.warp"); }
    Point pointer() { return machine.input().location().global; }
    // A device motion routed through the machine (taps, then the monitors), waited for.
    void route(Point at, Point delta) {
        machine.inject(moved(at, delta), true);
        // Runs whatever the motion left queued on the loop before a test looks at the outcome.
        loop.runUntilIdle();
    }

    // Declaration order matters: the machine takes the loop's clock, the wrapper refers to the
    // machine's window server, and the service is created from all three.
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    CountingWindowServer ws{machine.windowServer()};
    std::shared_ptr<EdgeCrossingService> service =
        EdgeCrossingService::create({loop, ws, machine.screens(), machine.input()});
};

}  // namespace

// Default world: the 4K at (1512, 0, 1920, 1080) reaches below the built-in panel
// (0, 0, 1512, 982).
TEST_F(EdgeCrossingTest, PushingPastAnUnevenEdgeWarpsAndPushingBackReturns) {
    service->setEnabled(true);
    ASSERT_TRUE(service->started());
    EXPECT_EQ(service->displayBounds().size(), 3u);
    // Taken after the start, which makes its own queries to learn the bounds.
    const int queried = ws.calls;

    // Stopped at the 4K's left edge below the panel: onto the panel's last row.
    route({1512, 1000}, {-40, 0});
    ASSERT_EQ(warps().size(), 1u);
    // The panel's last column is 1511 and its last row 981. The landing is just over the edge, not
    // the full 40 further at 1472, and y comes up from 1000 to 981.
    EXPECT_EQ(warps()[0]["to"], nlohmann::json({1511, 981}));
    EXPECT_EQ(pointer(), (Point{1511, 981}));
    ASSERT_TRUE(service->lastJump());

    // Straight back within the radius: where it was.
    route({1560, 981}, {49, 0});
    ASSERT_EQ(warps().size(), 2u);
    // The pointer at (1560, 981) is already on the 4K, so this warp is there only to restore the
    // height it left from. The return uses up the jump.
    EXPECT_EQ(warps()[1]["to"], nlohmann::json({1512, 1000}));
    EXPECT_FALSE(service->lastJump());

    // A crossing, then 151 pt away from the landing: forgotten, a push back does nothing.
    route({1512, 1000}, {-40, 0});
    // 981 - 151 = 830, still on the panel but too far from the landing.
    route({1511, 981 - 151}, {0, -151});
    EXPECT_FALSE(service->lastJump());
    route({1600, 830}, {89, 0});
    // Two crossings and one return; the last push added none.
    EXPECT_EQ(warps().size(), 3u);

    // No window-server query per event.
    EXPECT_EQ(ws.calls, queried);
}

TEST_F(EdgeCrossingTest, BoundsAreReadAgainWhenTheScreensChange) {
    service->setEnabled(true);
    // Leaves a jump in place for the refresh to forget.
    route({1512, 1000}, {-40, 0});
    ASSERT_TRUE(service->lastJump());
    const int queried = ws.calls;
    ASSERT_TRUE(machine.unplug("ext4k"));
    // The new bounds arrive as the loop runs, not with the unplug itself. Twenty steps of 0.05
    // give them one second, and the limit ends the wait if they never come.
    for (int i = 0; i < 20 && service->displayBounds().size() != 2; ++i) loop.advance(0.05);
    EXPECT_EQ(service->displayBounds().size(), 2u);
    EXPECT_GT(ws.calls, queried);
    EXPECT_FALSE(service->lastJump());  // a refresh forgets the jump
}

TEST_F(EdgeCrossingTest, NothingHappensWithOneDisplayOrWhenSwitchedOff) {
    // Off: no monitor, nothing seen.
    route({1512, 1000}, {-40, 0});
    EXPECT_TRUE(warps().empty());
    service->setEnabled(true);
    service->setEnabled(false);
    route({1512, 1000}, {-40, 0});
    EXPECT_TRUE(warps().empty());
    EXPECT_FALSE(service->started());

    // One display: every motion is ignored.
    ASSERT_TRUE(machine.unplug("ext4k"));
    ASSERT_TRUE(machine.unplug("ext1080"));
    // Lets both removals settle before the service is enabled and reads the bounds.
    loop.advance(1);
    service->setEnabled(true);
    EXPECT_EQ(service->displayBounds().size(), 1u);
    // Handed straight to the handler, then sent through the machine, so the motion is ignored
    // whichever way it arrives.
    service->handle(moved({0, 500}, {-40, 0}));
    route({0, 500}, {-40, 0});
    EXPECT_TRUE(warps().empty());
}

TEST_F(EdgeCrossingTest, MonitorsAreInstalledOnceAndNoneWhenRefused) {
    service->setEnabled(true);
    service->setEnabled(true);
    EXPECT_EQ(machine.events().ofKind("monitor.add").size(), 2u);  // global and local
    route({1512, 1000}, {-40, 0});
    EXPECT_EQ(warps().size(), 1u);  // one handler saw it, not two
    service->setEnabled(false);

    // Both refused: no monitors, and a later start tries again.
    ASSERT_TRUE(machine.setFault("input.monitor=refuse"));
    service->setEnabled(true);
    EXPECT_FALSE(service->started());
    machine.clearFault("input.monitor");
    ASSERT_TRUE(machine.setFault("input.monitor@global=refuse"));
    // Enabled again with no switching off in between: a start that got no monitors doesn't block
    // the next attempt.
    service->setEnabled(true);
    EXPECT_TRUE(service->started());
    // The local monitor alone sees events only while the app is active.
    route({1512, 1000}, {-40, 0});
    // Still the one warp from before the refusals.
    EXPECT_EQ(warps().size(), 1u);
    machine.activate();
    route({1512, 1000}, {-40, 0});
    EXPECT_EQ(warps().size(), 2u);
}
