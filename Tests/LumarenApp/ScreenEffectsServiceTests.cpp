#include <gtest/gtest.h>

#include <memory>

#include "LumarenApp/color/CoreBrightnessService.hpp"
#include "LumarenApp/color/SystemAppearance.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"

using namespace lumaren;

namespace {

struct ScreenEffectsService : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    lumaren::testing::RecordingUsageEvents usage;
    std::unique_ptr<CoreBrightnessService> service;

    CoreBrightnessService& make() {
        service = std::make_unique<CoreBrightnessService>(CoreBrightnessService::Dependencies{
            .loop = loop, .effects = machine.screenEffects(), .usage = &usage});
        loop.runUntilIdle();
        return *service;
    }
    void fault(const std::string& setting, const std::string& count = {}) {
        ASSERT_TRUE(machine.setFault(setting, count)) << setting;
    }
    sim::ScreenEffectsState system() { return machine.world().effects; }
    std::vector<nlohmann::json> sets() { return machine.events().ofKind("effects.set"); }
    void TearDown() override {
        service.reset();
        loop.runUntilIdle();
    }
};

}  // namespace

TEST_F(ScreenEffectsService, StartsWithTheSystemsStateAndFollowsItsChanges) {
    auto& fx = make();
    EXPECT_TRUE(fx.nightShiftAvailable());
    EXPECT_TRUE(fx.trueToneAvailable.get());
    EXPECT_TRUE(fx.trueToneEnabled.get());
    EXPECT_FALSE(fx.nightShiftEnabled.get());
    EXPECT_FALSE(fx.darkModeEnabled.get());

    // The clients' status handlers and the theme notification each bring a new reading.
    machine.screenEffect("nightShift", true);
    machine.screenEffect("trueTone", false);
    machine.screenEffect("dark", true);
    loop.advance(0.2);
    EXPECT_TRUE(fx.nightShiftEnabled.get());
    EXPECT_FALSE(fx.trueToneEnabled.get());
    EXPECT_TRUE(fx.darkModeEnabled.get());

    // Unknown reads leave what was published; only True Tone's availability falls.
    fault("fx.blueLight.status=fail");
    fault("fx.appearance.get=absent");
    fault("fx.trueTone.available=absent");
    machine.screenEffect("nightShift", false);
    machine.screenEffect("dark", false);
    fx.refresh();
    loop.advance(0.2);
    EXPECT_TRUE(fx.nightShiftEnabled.get());
    EXPECT_TRUE(fx.darkModeEnabled.get());
    EXPECT_FALSE(fx.trueToneAvailable.get());
    EXPECT_FALSE(fx.trueToneEnabled.get());
}

// The setters publish only what they could hand to the system; the setting is reported anyway.
TEST_F(ScreenEffectsService, ASwitchWithoutItsSetterKeepsShowingWhatTheSystemHas) {
    fault("fx.blueLight.setEnabled=absent");
    fault("fx.trueTone.setEnabled=absent");
    auto& fx = make();
    fx.setNightShift(true);
    fx.setTrueTone(false);
    EXPECT_FALSE(fx.nightShiftEnabled.get());
    EXPECT_TRUE(fx.trueToneEnabled.get());
    EXPECT_FALSE(system().nightShift);
    EXPECT_TRUE(system().trueTone);
    using Setting = lumaren::testing::RecordingUsageEvents::Setting;
    EXPECT_EQ(usage.settings(), (std::vector<Setting>{{"nightShift", true}, {"trueTone", false}}));

    machine.clearFault("all");
    fx.setNightShift(true);
    EXPECT_TRUE(fx.nightShiftEnabled.get());
    EXPECT_TRUE(system().nightShift);

    // No client at all: nothing changes either.
    fault("fx.trueTone=absent");
    CoreBrightnessService without({.loop = loop, .effects = machine.screenEffects()});
    loop.runUntilIdle();
    without.setTrueTone(false);
    EXPECT_TRUE(system().trueTone);
    EXPECT_FALSE(without.trueToneAvailable.get());
    EXPECT_FALSE(without.trueToneEnabled.get());
}

// Our own switch hides the system's appearance for 3 s, measured when a reading is published.
TEST_F(ScreenEffectsService, DarkModeMasksTheSystemsAppearanceForThreeSeconds) {
    // The switch itself can't reach the system here, so the system keeps reporting light.
    fault("fx.appearance.setNotifying=absent");
    fault("fx.appearance.setLegacy=absent");
    auto& fx = make();
    fx.setDarkMode(true);
    EXPECT_TRUE(fx.darkModeEnabled.get());
    EXPECT_EQ(usage.settings().size(), 1u);

    loop.advance(1.0);
    machine.screenEffect("nightShift", true);  // a status change brings a reading at 1 s
    loop.advance(0.1);
    EXPECT_TRUE(fx.nightShiftEnabled.get());
    EXPECT_TRUE(fx.darkModeEnabled.get());
    loop.advance(1.8);  // 2.9 s
    fx.refresh();
    loop.runUntilIdle();
    EXPECT_TRUE(fx.darkModeEnabled.get());
    loop.advance(1.1);  // 4 s
    fx.refresh();
    loop.runUntilIdle();
    EXPECT_FALSE(fx.darkModeEnabled.get());
    EXPECT_TRUE(sets().size() == 1u);  // only the OS's Night Shift
}

TEST_F(ScreenEffectsService, TheAppearanceSwitchTakesTheCallsThereAre) {
    struct Case {
        const char* name;
        std::vector<std::string> absent;
        bool notify;
        bool posted;
    };
    const Case cases[] = {
        {"with a transition", {}, false, true},
        {"without a transition", {"fx.transition=absent"}, true, false},
        // The legacy call announces the change itself.
        {"without the notifying call", {"fx.appearance.setNotifying=absent"}, true, true},
        {"transition without its post call", {"fx.transition.postChange=absent"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.clearFault("all");
        machine.screenEffect("dark", false);
        loop.advance(1);
        for (const auto& f : c.absent) fault(f);
        auto& fx = make();
        const auto before = sets().size();
        const auto postsBefore = machine.events().ofKind("effects.postChange").size();
        const auto resting = platform::Motion::running();
        fx.setDarkMode(true);
        loop.advance(0.1);
        EXPECT_EQ(sets().size(), before);  // not before 0.12 s
        EXPECT_EQ(platform::Motion::running(), resting + 1) << "no rest before the switch";
        loop.advance(0.05);
        ASSERT_EQ(sets().size(), before + 1);
        loop.runUntilIdle();
        EXPECT_EQ(platform::Motion::running(), resting);
        EXPECT_TRUE(system().dark);
        EXPECT_EQ(sets().back().contains("notify") && sets().back()["notify"] == true, c.notify);
        EXPECT_EQ(machine.events().ofKind("effects.postChange").size() - postsBefore,
                  c.posted ? 1u : 0u);
    }
}

TEST_F(ScreenEffectsService, ReassertingTrueToneAfterAStaleWakeSwitchesItOffAndOnAgain) {
    fault("fx.trueToneStaleAfterWake=on");
    auto& fx = make();
    ASSERT_TRUE(machine.sleep());
    ASSERT_TRUE(machine.wake());
    ASSERT_TRUE(system().trueToneStale);

    EXPECT_TRUE(fx.reassertTrueTone());
    EXPECT_FALSE(system().trueTone);
    EXPECT_FALSE(system().trueToneStale);
    loop.advance(0.29);
    EXPECT_FALSE(system().trueTone);
    loop.advance(0.02);
    EXPECT_TRUE(system().trueTone);
    EXPECT_FALSE(system().trueToneStale);
    EXPECT_TRUE(fx.trueToneEnabled.get());
}

TEST_F(ScreenEffectsService, ReassertingDoesNothingUnlessTrueToneIsSupportedAvailableAndOn) {
    struct Case {
        const char* name;
        const char* fault;
        bool off;
    };
    const Case cases[] = {
        {"no True Tone client", "fx.trueTone=absent", false},
        {"supported not answered", "fx.trueTone.supported=absent", false},
        {"panel out of the layout", nullptr, false},
        {"switched off", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.clearFault("all");
        machine.screenEffect("trueTone", !c.off);
        if (c.fault) fault(c.fault);
        auto& fx = make();
        const bool unplugged = !c.fault && !c.off;
        if (unplugged) {
            ASSERT_TRUE(machine.unplug("int"));
        }
        const auto before = sets().size();
        EXPECT_FALSE(fx.reassertTrueTone());
        loop.advance(1);
        EXPECT_EQ(sets().size(), before);
        EXPECT_EQ(system().trueTone, !c.off);
        if (unplugged) {
            ASSERT_TRUE(machine.plug("int"));
        }
    }
}

// Readings publish in the order they were asked for: one that was slow to finish never lands
// over a newer one.
TEST_F(ScreenEffectsService, ASlowReadingNeverPublishesOverANewerOne) {
    auto& fx = make();
    // The first reading takes Night Shift (off), then waits a second on the appearance.
    fault("fx.appearance.get=delay:1", "count:1");
    fx.refresh();
    loop.runUntilIdle();
    // Meanwhile Night Shift goes on; its status handler asks for a second reading.
    machine.screenEffect("nightShift", true);
    loop.runUntilIdle();
    loop.advance(1.5);
    EXPECT_TRUE(fx.nightShiftEnabled.get());
    EXPECT_TRUE(system().nightShift);
}

// The appearance as the main loop reads it: never from the system on the loop, so a read that
// hangs leaves the loop turning (virtual time moves only as far as it is asked to) and the look
// as it was; its answer, when it comes, is taken, and the theme's observers hear of it then.
TEST_F(ScreenEffectsService, TheAppearanceIsReadOffTheLoopAndAHungReadHoldsNothing) {
    SystemAppearance appearance(machine.screenEffects(), loop);
    loop.runUntilIdle();
    EXPECT_FALSE(appearance.dark());
    int heard = 0;
    const auto observed = appearance.observeTheme(loop, [&] { ++heard; });

    // An ordinary switch: taken once the read after the notification has answered.
    ASSERT_TRUE(machine.screenEffect("dark", true));
    loop.advance(0.5);
    EXPECT_TRUE(appearance.dark());
    EXPECT_EQ(heard, 1);

    fault("fx.appearance.get=hang");
    ASSERT_TRUE(machine.screenEffect("dark", false));
    const double start = loop.clock().monotonic();
    loop.advance(0.5);
    EXPECT_NEAR(loop.clock().monotonic() - start, 0.5, 1e-9);
    EXPECT_TRUE(appearance.dark());
    EXPECT_EQ(heard, 1);
    machine.clearFault("fx.appearance.get");
    loop.advance(0.1);
    EXPECT_FALSE(appearance.dark());
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(appearance.readAnswered(), appearance.readsStarted());
}

// A read that answers late says less than a newer one that answered first.
TEST_F(ScreenEffectsService, ALateAppearanceReadNeverOverridesANewerOne) {
    SystemAppearance appearance(machine.screenEffects(), loop);
    loop.runUntilIdle();
    fault("fx.appearance.get=delay:5", "count:1");
    appearance.refresh();  // waits 5 s, then reads
    loop.runUntilIdle();
    ASSERT_EQ(machine.events().ofKind("fault.hit").size(), 1u);
    machine.screenEffects().setDarkNotifying(true, false);  // unannounced
    appearance.refresh();                                   // answers at once
    loop.advance(0.1);
    EXPECT_TRUE(appearance.dark());
    machine.screenEffects().setDarkNotifying(false, false);
    loop.advance(5);
    EXPECT_EQ(appearance.readAnswered(), appearance.readsStarted());
    EXPECT_TRUE(appearance.dark());
}
