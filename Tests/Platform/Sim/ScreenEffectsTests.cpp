/*
 * Plays Night Shift, True Tone and the dark appearance on the simulated machine. The tests act as
 * the app through fx, as the system through screenEffect, displays and sleep, and as a user of the
 * tool through run, then compare what fx reports with what the world holds. The two can differ,
 * because a fault switch takes away or fails a call without touching the state. Handlers are given
 * the manual loop, so a test advances virtual time before it counts them.
 */
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::EffectsCall;
using platform::EffectsClient;

namespace {

struct ScreenEffects : MachineTest {
    platform::ScreenEffects& fx = machine.screenEffects();
    sim::ScreenEffectsState state() { return machine.world().effects; }
};

}  // namespace

TEST_F(ScreenEffects, EachCallHasItsOwnAbsenceSwitchAndEachClientOneForAllOfItsCalls) {
    struct Case {
        EffectsCall call;
        const char* own;
        const char* client;
    };
    const Case cases[] = {
        {EffectsCall::blueLightStatus, "fx.blueLight.status", "fx.blueLight"},
        {EffectsCall::blueLightSetEnabled, "fx.blueLight.setEnabled", "fx.blueLight"},
        {EffectsCall::blueLightStatusHandler, "fx.blueLight.statusHandler", "fx.blueLight"},
        {EffectsCall::trueToneSupported, "fx.trueTone.supported", "fx.trueTone"},
        {EffectsCall::trueToneAvailable, "fx.trueTone.available", "fx.trueTone"},
        {EffectsCall::trueToneEnabled, "fx.trueTone.enabled", "fx.trueTone"},
        {EffectsCall::trueToneSetEnabled, "fx.trueTone.setEnabled", "fx.trueTone"},
        {EffectsCall::trueToneStatusHandler, "fx.trueTone.statusHandler", "fx.trueTone"},
        {EffectsCall::appearanceGet, "fx.appearance.get", "fx.appearance"},
        {EffectsCall::appearanceSetLegacy, "fx.appearance.setLegacy", "fx.appearance"},
        {EffectsCall::appearanceSetNotifying, "fx.appearance.setNotifying", "fx.appearance"},
    };
    // Each of the 11 calls is taken away twice, by its own switch and by its client's, and all 11
    // are asked each time. With fx.trueTone=absent the five True Tone calls stop responding and
    // the other six go on; with fx.trueTone.enabled=absent just that one stops.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own);
        for (const char* name : {c.own, c.client}) {
            ASSERT_TRUE(machine.setFault(std::string(name) + "=absent"));
            // name was copied from c.own or c.client, so comparing pointers tells which switch is
            // set. The client names of two cases are separate literals and have to be compared as
            // text.
            for (const auto& other : cases)
                EXPECT_EQ(fx.responds(other.call),
                          !(other.call == c.call ||
                            (name == c.client && std::string(other.client) == c.client)))
                    << name << " and " << other.own;
            machine.clearFault(name);
        }
    }
    ASSERT_TRUE(machine.setFault("fx.trueTone=absent"));
    EXPECT_FALSE(fx.hasClient(EffectsClient::trueTone));
    EXPECT_TRUE(fx.hasClient(EffectsClient::blueLight));
    // A missing call made anyway changes nothing.
    fx.setTrueTone(false);
    EXPECT_TRUE(state().trueTone);
    // The getter is absent as well and answers false, although the world still has True Tone on.
    EXPECT_FALSE(fx.trueToneEnabled());
}

TEST_F(ScreenEffects, TheNightShiftRecordCarriesTheStateUnlessTheReadFails) {
    machine.screenEffect("nightShift", true);
    platform::BlueLightRecord record{};
    record.fill(7);
    ASSERT_TRUE(fx.blueLightStatus(record));
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 1);
    EXPECT_EQ(record[2], 0);

    ASSERT_TRUE(machine.setFault("fx.blueLight.status=fail"));
    // Unlike absent, fail leaves the call in place and shows in its result. The 7 stays in the
    // record, so a caller must not read the record after false.
    EXPECT_TRUE(fx.responds(EffectsCall::blueLightStatus));
    record.fill(7);
    EXPECT_FALSE(fx.blueLightStatus(record));
    EXPECT_EQ(record[1], 7);
}

TEST_F(ScreenEffects, ChangesCallTheClientsHandlersAndAnnouncedAppearanceChangesTheTheme) {
    int nightShift = 0, trueTone = 0;
    std::vector<double> themes;
    auto a = fx.observeStatus(EffectsClient::blueLight, loop, [&] { ++nightShift; });
    auto b = fx.observeStatus(EffectsClient::trueTone, loop, [&] { ++trueTone; });
    auto c = fx.observeTheme(loop, [&] { themes.push_back(loop.clock().monotonic()); });
    const double start = loop.clock().monotonic();

    fx.setNightShift(true);
    fx.setNightShift(true);  // no change, no call
    machine.screenEffect("trueTone", false);
    fx.setDarkLegacy(true);
    // The theme notice follows the change by 0.1 s: at 0.05 s the status handlers have run and the
    // theme's has not.
    loop.advance(0.05);
    EXPECT_EQ(nightShift, 1);
    EXPECT_EQ(trueTone, 1);
    EXPECT_TRUE(themes.empty());
    loop.advance(0.1);
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_NEAR(themes[0] - start, 0.1, 1e-6);

    // Silent until the transition posts it.
    fx.setDarkNotifying(false, false);
    // Ten times that delay passes without a notice, though dark() already gives the new value.
    loop.advance(1);
    EXPECT_EQ(themes.size(), 1u);
    EXPECT_FALSE(fx.dark());
    auto transition = fx.transition();
    ASSERT_TRUE(transition);
    ASSERT_TRUE(transition->respondsToPostChange());
    transition->postChange();
    loop.advance(0.2);
    EXPECT_EQ(themes.size(), 2u);

    ASSERT_TRUE(machine.setFault("fx.transition=absent"));
    EXPECT_FALSE(fx.transition());
    const auto sets = machine.events().ofKind("effects.set");
    // The repeated Night Shift call is recorded too, although it changed nothing: indexes 0 and 1
    // are Night Shift, 2 the system's True Tone change, 3 and 4 the two appearance calls.
    ASSERT_EQ(sets.size(), 5u);
    EXPECT_EQ(sets[2]["source"], "os");
    EXPECT_EQ(sets[4]["notify"], false);
}

TEST_F(ScreenEffects, TrueToneIsUnavailableWhileTheBuiltInPanelIsOutOfTheLayout) {
    EXPECT_TRUE(fx.trueToneSupported());
    EXPECT_TRUE(fx.trueToneAvailable());
    ASSERT_TRUE(machine.unplug("int"));
    EXPECT_FALSE(fx.trueToneAvailable());
    EXPECT_TRUE(fx.trueToneEnabled());
}

TEST_F(ScreenEffects, AfterAFullWakeWithAnExternalBackTrueToneIsStaleUntilSwitchedOffAndOn) {
    ASSERT_TRUE(machine.setFault("fx.trueToneStaleAfterWake=on"));
    ASSERT_TRUE(machine.sleep());
    ASSERT_TRUE(machine.wake());
    EXPECT_TRUE(state().trueToneStale);
    // The staleness shows only in the world's state; the app still reads True Tone as enabled.
    EXPECT_TRUE(fx.trueToneEnabled());
    fx.setTrueTone(true);  // on again without going off changes nothing
    EXPECT_TRUE(state().trueToneStale);
    fx.setTrueTone(false);
    fx.setTrueTone(true);
    EXPECT_FALSE(state().trueToneStale);

    // Only the built-in panel: nothing goes stale.
    ASSERT_TRUE(machine.unplug("ext4k"));
    ASSERT_TRUE(machine.unplug("ext1080"));
    // The fault switch is still on, so the missing external displays alone make the difference.
    ASSERT_TRUE(machine.sleep());
    ASSERT_TRUE(machine.wake());
    EXPECT_FALSE(state().trueToneStale);
}

TEST_F(ScreenEffects, TheToolSwitchesTheEffectsAndShowsThem) {
    EXPECT_EQ(machine.run({"effects", "nightshift", "on"}).status, 0);
    EXPECT_EQ(machine.run({"effects", "dark", "on"}).status, 0);
    EXPECT_EQ(machine.run({"effects", "truetone", "off"}).status, 0);
    EXPECT_EQ(machine.run({"effects", "sepia", "on"}).status, 2);
    EXPECT_EQ(machine.run({"effects", "dark", "maybe"}).status, 2);
    const auto shown = nlohmann::json::parse(machine.run({"show"}).output);
    EXPECT_EQ(shown["effects"]["nightShift"], true);
    EXPECT_EQ(shown["effects"]["dark"], true);
    EXPECT_EQ(shown["effects"]["trueTone"], false);
    EXPECT_EQ(machine.run({"fault", "set", "fx.blueLight.status=fail"}).status, 0);
    // Modes are checked for each switch: fail is taken for fx.blueLight.status, whose call can
    // report failure, and refused here.
    EXPECT_EQ(machine.run({"fault", "set", "fx.trueTone.enabled=fail"}).status, 2);
}
