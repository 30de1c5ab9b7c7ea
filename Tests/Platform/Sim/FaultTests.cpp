/*
 * Sets the machine's fault switches by text and checks that the matching call fails, comes back
 * empty or late, or lacks an entry. A switch is a name, optionally @ and a display, then usually =
 * and an outcome; without a display it applies to the call for whichever display is asked. It
 * stays set until cleared or until its count is used up, so tests clear switches between steps
 * that must not affect each other. One test puts the fault straight into the world instead.
 */
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::ConfigScope;
using platform::WindowServerError;

using Faults = MachineTest;

TEST_F(Faults, ListsAndModeDataCanBeUnreadableEmptyOrAbsent) {
    ASSERT_TRUE(machine.setFault("ws.online=fail"));
    EXPECT_EQ(ws.onlineDisplays().error().code, WindowServerError::failure);
    // Setting the same switch again replaces its outcome: the call that just failed now succeeds
    // with no displays.
    ASSERT_TRUE(machine.setFault("ws.online=empty"));
    EXPECT_TRUE(ws.onlineDisplays().value().empty());
    ASSERT_TRUE(machine.setFault("ws.active=fail:1001"));
    EXPECT_EQ(ws.activeDisplays().error().code, 1001);
    machine.clearFault("all");

    // Per display: only the named one is affected.
    ASSERT_TRUE(machine.setFault("ws.modes@ext4k=absent"));
    // A display can be named by key, by decimal number or by hexadecimal number; 3 and 0x3 both
    // mean ext1080.
    ASSERT_TRUE(machine.setFault("ws.currentMode@3=absent"));
    ASSERT_TRUE(machine.setFault("ws.uuid@0x3=absent"));
    EXPECT_FALSE(ws.modes(2, true).has_value());
    EXPECT_TRUE(ws.modes(1, true).has_value());
    EXPECT_FALSE(ws.currentMode(3).has_value());
    EXPECT_TRUE(ws.currentMode(2).has_value());
    EXPECT_FALSE(ws.uuid(3).has_value());
    EXPECT_TRUE(ws.uuid(2).has_value());

    ASSERT_TRUE(machine.setFault("ws.modeTable=fail"));
    EXPECT_FALSE(ws.modeTableCount(1));
    machine.clearFault("ws.modeTable");
    // A number fails only the record at that index.
    ASSERT_TRUE(machine.setFault("ws.modeTableRecord@int=3"));
    std::vector<std::uint8_t> buffer(platform::ModeRecord::kLength);
    EXPECT_TRUE(ws.modeTableRecord(1, 2, buffer));
    EXPECT_FALSE(ws.modeTableRecord(1, 3, buffer));
    EXPECT_TRUE(ws.modeTableRecord(1, 4, buffer));
    EXPECT_TRUE(ws.modeTableRecord(2, 3, buffer));

    // Calls that met a switch are logged in order, so the first entry is the first switch used
    // above.
    const auto hits = machine.events().ofKind("fault.hit");
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front()["switch"], "ws.online");
}

TEST_F(Faults, TransactionStepsFailAndCountedSwitchesClearThemselves) {
    // Two calls use up the count. The third succeeds, and the switch is gone from the list without
    // being cleared.
    ASSERT_TRUE(machine.setFault("ws.config.begin=fail", "count:2"));
    EXPECT_FALSE(ws.beginConfig());
    EXPECT_FALSE(ws.beginConfig());
    auto config = ws.beginConfig();
    ASSERT_TRUE(config);
    EXPECT_TRUE(machine.faults().empty());

    for (const char* step :
         {"ws.config.mode@ext4k=fail", "ws.config.origin=fail", "ws.config.mirror=fail"})
        ASSERT_TRUE(machine.setFault(step));
    // The mode switch names ext4k, so display 3 still takes its mode, while the origin and mirror
    // switches name no display and hit display 3 too.
    EXPECT_FALSE(ws.configMode(*config, 2, *ws.currentMode(2)));
    EXPECT_TRUE(ws.configMode(*config, 3, *ws.currentMode(3)));
    EXPECT_FALSE(ws.configOrigin(*config, 3, 0, 0));
    EXPECT_FALSE(ws.configMirror(*config, 3, 2));
    ASSERT_TRUE(machine.setFault("ws.privateSwitch=fail:1010"));
    EXPECT_EQ(ws.configModeById(*config, 2, ws.currentMode(2)->id).error().code, 1010);
    // Failed steps leave the transaction open, and it can still be cancelled.
    EXPECT_TRUE(ws.cancelConfig(*config));

    // An unknown switch name and a count of zero are refused when set.
    EXPECT_FALSE(machine.setFault("not a switch=1"));
    EXPECT_FALSE(machine.setFault("ws.online=fail", "count:0"));
}

TEST_F(Faults, CompletionCanBeDelayed) {
    ASSERT_TRUE(machine.setFault("ws.config.complete=delay:3"));
    const double start = loop.clock().monotonic();
    ASSERT_TRUE(transact(ws, ConfigScope::session,
                         [&](platform::ConfigRef c) { ws.configOrigin(c, 3, -1920, 50); }));
    // 3 s come from the switch and the other 0.15 s pass without it, all on the virtual clock. The
    // new origin is still applied afterwards.
    EXPECT_DOUBLE_EQ(loop.clock().monotonic() - start, 3.15);
    EXPECT_EQ(ws.bounds(3).origin.y, 50);
}

TEST_F(Faults, RegistryAndInformationDictionaryCanFailOrLackEntries) {
    auto& reg = machine.registry();
    ASSERT_TRUE(machine.setFault("reg.walk=fail"));
    ASSERT_TRUE(machine.setFault("reg.match=fail"));
    EXPECT_FALSE(reg.walk(reg.root(), "IOService"));
    EXPECT_FALSE(reg.matching("IOMobileFramebufferShim"));
    machine.clearFault("all");

    ASSERT_TRUE(machine.setFault("reg.luminance@ext4k=absent"));
    const auto shims = reg.matching("IOMobileFramebufferShim").value();
    // Only the luminance entry goes; the attributes around it can still be read. The index relies
    // on the registry listing ext4k second and ext1080 third.
    EXPECT_FALSE(reg.property(shims[1], "DisplayAttributes")->find("Luminance"));
    EXPECT_TRUE(reg.property(shims[2], "DisplayAttributes")->find("Luminance"));

    ASSERT_TRUE(machine.setFault("nb.infoDictionary=absent"));
    EXPECT_FALSE(machine.nativeBrightness().hasInfoDictionary());
    EXPECT_FALSE(machine.nativeBrightness().infoDictionary(1));
}

TEST_F(Faults, ADisplayCanReturnUnderANewNumber) {
    ASSERT_TRUE(machine.unplug("ext1080"));
    EXPECT_FALSE(ws.isOnline(3));
    ASSERT_TRUE(machine.setFault("ws.renumber@ext1080"));
    // Display 3 comes back as 4, so code that kept the old number now asks about a display that is
    // offline.
    EXPECT_EQ(machine.plug("ext1080").value(), 4u);
    EXPECT_TRUE(ws.isOnline(4));
    EXPECT_FALSE(ws.isOnline(3));
    // Its place was remembered.
    EXPECT_EQ(ws.bounds(4).origin, (platform::Point{-1920, 0}));
}

// A world handed to the machine in process skips the world reader: a code past its bound still
// fails the call, as a plain fail, and is never cast out of range.
TEST(FaultsOfAWorldGivenInProcess, ACodePastItsBoundFailsAsAPlainFail) {
    auto world = sim::defaultWorld();
    // Written directly into the map, so setFault never sees the text. 1e60 is far beyond a 32-bit
    // code, and converting such a floating-point value to an integer is undefined in C++.
    world.faults["ws.rotate@ext4k"] = {"fail:1e60", {}};
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock(), world);
    EXPECT_EQ(machine.windowServer().setRotation(2, 90), WindowServerError::failure);
}
