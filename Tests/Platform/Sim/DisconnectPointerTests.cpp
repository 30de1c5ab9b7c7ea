/*
 * Takes displays out of the simulated layout through the window server, brings them back, and then
 * moves and warps the pointer over the default layout. A disconnect shows up in several places
 * that have to agree: the online and disconnected lists, the heldOut flag in the world, the
 * reconfiguration reports and the event log. Because the flag is part of the world, a second
 * machine built from that world starts with the display still out. Reports and events are read
 * after settling and advancing the virtual clock.
 */
#include "Platform/Sim/SimTestSupport.hpp"
#include "Support/TestSupport.hpp"

// Displays taken out of the layout by software, and the pointer's motion, warps and monitors.
using namespace lumaren;
using namespace lumaren::simtest;
using platform::Point;
using platform::WindowServerError;

namespace {

using HeldOutDisplays = MachineTest;

// An unknown key also gives false, so only a true result proves that the display is in the world.
bool heldOut(const sim::Machine& m, const std::string& key) {
    for (const auto& d : m.world().displays)
        if (d.key == key) return d.heldOut;
    return false;
}

// A failed call becomes an empty list, which then fails the comparison with the expected displays
// instead of reading a value that isn't there.
std::vector<DisplayID> online(WindowServer& ws) {
    return ws.onlineDisplays().value_or(std::vector<DisplayID>{});
}

}  // namespace

TEST_F(HeldOutDisplays, ADisplayGoesOutKeepsItsEntriesAndComesBack) {
    EXPECT_TRUE(ws.supportsDisconnect());
    // Counted before the disconnect so that the later check compares against this world's own
    // number of entries.
    const auto productsBefore = machine.registry().matching("IOMobileFramebufferShim")->size();
    ASSERT_TRUE(ws.disconnectDisplay(3));
    settle();
    loop.advance(0.2);
    EXPECT_EQ(online(ws), (std::vector<DisplayID>{1, 2}));
    EXPECT_FALSE(ws.isOnline(3));
    EXPECT_TRUE(heldOut(machine, "ext1080"));
    // Masked, because a report can carry other flags beside the one of interest.
    EXPECT_EQ(reports.summaries()[3] & Flag::remove, Flag::remove);
    // Still plugged in: its registry entries stay, and the window server lists it as out.
    EXPECT_EQ(machine.registry().matching("IOMobileFramebufferShim")->size(), productsBefore);
    const auto out = ws.disconnectedDisplays();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].number, 3u);
    EXPECT_EQ((*out)[0].name, "SIM-24FHD");
    ASSERT_TRUE((*out)[0].uuid);
    // lumaren-sim show has it.
    bool shown = false;
    const auto world = machine.worldJson();
    for (const auto& d : world["displays"])
        if (d["key"] == "ext1080") shown = d.value("heldOut", false);
    EXPECT_TRUE(shown);

    // Emptied so that the flags read below come from the reconnect alone.
    reports.clear();
    ASSERT_TRUE(ws.reconnectDisplay(3));
    settle();
    loop.advance(0.2);
    EXPECT_EQ(online(ws), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_EQ(reports.summaries()[3] & Flag::add, Flag::add);
    EXPECT_TRUE(ws.disconnectedDisplays()->empty());
    EXPECT_EQ(machine.events().ofKind("display.leave").back()["reason"], "disconnect");
    EXPECT_EQ(machine.events().ofKind("display.return").back()["reason"], "reconnect");
}

TEST_F(HeldOutDisplays, RefusalsAndFaults) {
    struct Case {
        const char* what;
        std::function<platform::WsResult<void>()> call;
        std::int32_t code;
    };
    // The rows share one machine and run in order. The last one unplugs two displays for good, so
    // a row added after it would find only display 1.
    const std::vector<Case> cases = {
        {"a display not online", [&] { return ws.disconnectDisplay(9); },
         WindowServerError::illegalArgument},
        {"a display not out", [&] { return ws.reconnectDisplay(3); },
         WindowServerError::illegalArgument},
        {"a fault with its code",
         [&] {
             // With count:1 the switch is used up by the very next disconnect and does not leak
             // into the following row. Its number comes back unchanged as the error code.
             EXPECT_TRUE(machine.setFault("ws.disconnect@ext1080=fail:1010", "count:1"));
             return ws.disconnectDisplay(3);
         },
         1010},
        {"the last active display",
         [&] {
             // With both external displays unplugged, display 1 is the only one left, and taking
             // it out is refused.
             EXPECT_TRUE(machine.unplug("ext4k"));
             EXPECT_TRUE(machine.unplug("ext1080"));
             return ws.disconnectDisplay(1);
         },
         WindowServerError::cannotComplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = c.call();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        // A refused call must leave nothing half done: no row may add a display to the
        // disconnected list.
        EXPECT_TRUE(ws.disconnectedDisplays()->empty());
    }
    EXPECT_EQ(online(ws), (std::vector<DisplayID>{1}));
}

TEST_F(HeldOutDisplays, TheWorldKeepsItOutUntilReconnectedOrUnplugged) {
    ASSERT_TRUE(ws.disconnectDisplay(2));
    // The next machine on this world (an app restarted after a crash) finds it out.
    sim::Machine next(loop.clock(), machine.world());
    EXPECT_EQ(online(next.windowServer()), (std::vector<DisplayID>{1, 3}));
    ASSERT_EQ(next.windowServer().disconnectedDisplays()->size(), 1u);
    // Plugged in again, it joins the layout like any display.
    ASSERT_TRUE(next.unplug("ext4k"));
    // Unplugging ends the held-out state by itself, without a reconnect, which is why the plug
    // below brings display 2 straight back online.
    EXPECT_TRUE(next.windowServer().disconnectedDisplays()->empty());
    ASSERT_TRUE(next.plug("ext4k"));
    EXPECT_EQ(online(next.windowServer()), (std::vector<DisplayID>{1, 2, 3}));
}

// The device moves the pointer from where it is; the window server stops it at an edge with no
// neighbour. Default world: ext1080 (-1920, 0, 1920, 1080), int (0, 0, 1512, 982), ext4k
// (1512, 0, 1920, 1080).
TEST_F(HeldOutDisplays, ThePointerMovesFromWhereItIsAndStopsAtOpenEdges) {
    struct Case {
        const char* what;
        Point from, to, landing;
    };
    // A display's last pixel is its origin plus its size less one. Moving to (700, 1200) stops at
    // y = 981 on the 982-high panel, and (4000, -50) is held on both axes, at x = 1512 + 1920 - 1
    // = 3431 and y = 0. At y = 1000 the panel has already ended, so going left from the 4K stops
    // at x = 1512.
    const std::vector<Case> cases = {
        {"onto another display", {756, 491}, {1600, 1000}, {1600, 1000}},
        {"left below the panel: stopped at the 4K's edge",
         {1600, 1000},
         {1400, 1000},
         {1512, 1000}},
        {"down past the panel's bottom", {700, 900}, {700, 1200}, {700, 981}},
        {"off the right of everything", {3000, 10}, {4000, -50}, {3431, 0}},
        {"across onto the 1080", {10, 10}, {-100, 500}, {-100, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine.movePointer(c.from, false);
        machine.movePointer(c.to);
        EXPECT_EQ(machine.input().location().global, c.landing);
        // The event says where it landed and how far the device moved.
        machine.inject({}, true);  // the route before it has gone its way
        const auto moved = machine.events().ofKind("key.injected");
        ASSERT_FALSE(moved.empty());
        // The empty event injected above is logged last, so the move is the entry before it.
        const auto& last = moved[moved.size() - 2];
        EXPECT_EQ(last["location"], nlohmann::json({c.landing.x, c.landing.y}));
        // The delta is the whole motion asked for, even when the pointer was stopped: from y = 900
        // to 1200 it is 300, though the pointer went only 81 down.
        EXPECT_EQ(last["delta"], nlohmann::json({c.to.x - c.from.x, c.to.y - c.from.y}));
    }
}

TEST_F(HeldOutDisplays, AWarpMovesThePointerWithoutAnEvent) {
    const auto injected = machine.events().ofKind("key.injected").size();
    // The last pixel of the built-in panel, bottom right, so the point is still inside the layout.
    machine.input().warp({1511, 981});
    EXPECT_EQ(machine.input().location().global, (Point{1511, 981}));
    ASSERT_EQ(machine.events().ofKind("pointer.warp").size(), 1u);
    EXPECT_EQ(machine.events().ofKind("pointer.warp")[0]["to"], nlohmann::json({1511, 981}));
    EXPECT_EQ(machine.events().ofKind("key.injected").size(), injected);
    EXPECT_TRUE(machine.input().setSuppressionInterval(0));
}
