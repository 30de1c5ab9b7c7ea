// External displays following the built-in panel: the relative and absolute mappings, the
// luminance match, the thresholds, the hold after a manual change, the stored preferences and
// the reading of the panel, on the simulated machine and the virtual clock.
#include <cmath>

#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/brightness/AutoBrightnessService.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

struct Follow : SettingsBrightnessFixture {
    std::shared_ptr<AutoBrightnessService> follower;
    std::shared_ptr<DisplayInfo> builtin, monitor, second;

    // The brightness service with the three displays listed: the 4K at 70, the 1080 at 50.
    void SetUp() override {
        makeWithSettings();
        builtin = display(1);
        monitor = display(2);
        second = display(3);
        monitor->brightness.set(70);
        second->brightness.set(50);
    }
    void TearDown() override {
        follower.reset();
        builtin = monitor = second = nullptr;
        SettingsBrightnessFixture::TearDown();
    }

    AutoBrightnessService& create(bool demo = false) {
        follower = AutoBrightnessService::create(
            {loop, machine().windowServer(), machine().registry(), machine().nativeBrightness(),
             *defaults, notifications, accessor, *service, settings.get(), &usage, demo});
        settle();
        return *follower;
    }
    void panel(double value) { ASSERT_TRUE(machine().systemBrightness("int", value)); }
    // The panel at `value`, seen by the next poll; the ramps that follow run to their end.
    void pollAt(double value) {
        panel(value);
        loop.advance(AutoBrightnessService::kPollInterval);
        loop.advance(1);
    }
    // A pass that just ran: the target of a display's ramp, none when it was left alone.
    std::optional<double> target(const std::shared_ptr<DisplayInfo>& d) {
        return service->inFlightTarget(d->displayID);
    }
};

}  // namespace

TEST_F(Follow, RelativeKeepsTheOffsetsTheUserSet) {
    panel(0.5);
    auto& f = create();
    f.setEnabled(true);
    settle();
    EXPECT_NEAR(*f.offset(2), 20, 1e-4);
    EXPECT_NEAR(*f.offset(3), 0, 1e-4);
    EXPECT_TRUE(writes(2).empty());  // enabling only anchors
    EXPECT_TRUE(f.hasPolled().get());

    // 0.60: both move ten points, in a 0.4 s ramp.
    panel(0.6);
    loop.advance(AutoBrightnessService::kPollInterval);
    EXPECT_NEAR(target(monitor).value_or(-1), 80, 1e-4);
    EXPECT_NEAR(target(second).value_or(-1), 60, 1e-4);
    loop.advance(1);
    const auto ramp = writes(2);
    ASSERT_GT(ramp.size(), 1u);
    EXPECT_EQ(ramp.back().value, 80);
    EXPECT_LE(ramp.back().time - ramp.front().time, 0.45);
    EXPECT_EQ(monitorBrightness("ext1080"), 60);

    // The user puts the 4K at 40 with the panel at 0.60: its offset becomes −20.
    service->setBrightness(40, monitor, false);
    EXPECT_NEAR(*f.offset(2), -20, 1e-3);
    // The next poll is 1 s later; its ramp is still under way 0.2 s after.
    panel(0.7);
    loop.advance(1.2);
    EXPECT_NEAR(target(monitor).value_or(-1), 50, 1e-4);
    loop.advance(1);

    // 0.71 is under the threshold: nothing is written.
    const auto before = writes(2).size();
    pollAt(0.71);
    EXPECT_EQ(writes(2).size(), before);
    const auto reported = usage.settings();
    EXPECT_EQ(std::count_if(reported.begin(), reported.end(),
                            [](const auto& s) { return s.key == "auto_brightness"; }),
              1);
}

TEST_F(Follow, AChangeTheSystemReportsIsFollowedAtOnce) {
    panel(0.5);
    service->startObservingNativeBrightness(accessor.displays);
    auto& f = create();
    f.setEnabled(true);
    settle();
    panel(0.6);
    settle();
    EXPECT_NEAR(target(monitor).value_or(-1), 80, 1e-4);
    // Off: the system's reports and the poll are no longer followed.
    f.setEnabled(false);
    loop.advance(1);
    const auto before = writes(2).size();
    panel(0.9);
    loop.advance(5);
    EXPECT_EQ(writes(2).size(), before);
}

TEST_F(Follow, AbsoluteScalesThePanelAndLeavesSmallDifferences) {
    struct Case {
        double shown;
        std::optional<double> target;
    };
    for (const Case c :
         {Case{70, 60.0}, Case{59, std::nullopt}, Case{61.5, std::nullopt}, Case{62, 60.0}}) {
        SCOPED_TRACE(c.shown);
        panel(0.5);
        monitor->brightness.set(c.shown);
        auto& f = create();
        f.setRelativeMode(false);
        f.setSensitivity(1.2);
        f.setEnabled(true);
        settle();
        EXPECT_EQ(target(monitor), c.target);
        loop.advance(1);
        follower.reset();
        for (const char* key :
             {AutoBrightnessService::kEnabledKey, AutoBrightnessService::kSensitivityKey,
              AutoBrightnessService::kRelativeKey})
            defaults->removeObject(key);
        settle();
    }
}

TEST_F(Follow, AbsoluteHoldsOffFor30SecondsAfterAManualChange) {
    panel(0.5);
    auto& f = create();
    f.setRelativeMode(false);
    f.setEnabled(true);
    loop.advance(1);
    EXPECT_EQ(monitorBrightness("ext4k"), 50);

    service->setBrightness(80, monitor, false);
    loop.advance(10);
    const auto manual = writes(2).size();
    pollAt(0.3);
    loop.advance(16);  // 29 s after the change
    EXPECT_EQ(writes(2).size(), manual);
    loop.advance(3);
    EXPECT_EQ(monitorBrightness("ext4k"), 30);
}

TEST_F(Follow, LuminanceMatchGivesTheSameLight) {
    struct Case {
        double linear;
        bool software;
        double sensitivity;
        double target;
    };
    // Built-in 500 nits, the 4K 350: r = 500 × linear / 350.
    for (const Case c :
         {Case{0.2, false, 1.0, 28.5714}, Case{0.2, false, 0.5, 14.2857},
          Case{0.07, false, 1.0, std::sqrt(150.0)},
          Case{0.2, true, 1.0, std::sqrt(0.2 * 500 / 350) * 100}, Case{0.9, false, 1.0, 100}}) {
        SCOPED_TRACE(c.linear);
        panel(std::pow(c.linear, 1 / 2.2));
        builtin->nominalMaxNits.set(500);
        monitor->nominalMaxNits.set(350);
        service->setSoftwareBrightnessForced(c.software, monitor);
        monitor->brightness.set(50);
        second->brightness.set(0);
        settle();
        auto& f = create();
        f.setRelativeMode(false);
        f.setSensitivity(c.sensitivity);
        f.setEnabled(true);
        settle();
        EXPECT_NEAR(target(monitor).value_or(-1), c.target, 1e-3);
        // The 1080 has no rated peak: the plain scale.
        EXPECT_NEAR(target(second).value_or(-1), c.sensitivity * std::pow(c.linear, 1 / 2.2) * 100,
                    1e-3);
        loop.advance(1);
        follower.reset();
        for (const char* key :
             {AutoBrightnessService::kEnabledKey, AutoBrightnessService::kSensitivityKey,
              AutoBrightnessService::kRelativeKey})
            defaults->removeObject(key);
        settle();
    }
}

TEST_F(Follow, TargetsStayWithinTheDisplaysRange) {
    panel(0.5);
    monitor->brightness.set(90);  // +40
    second->brightness.set(10);   // −40
    auto& f = create();
    f.setEnabled(true);
    settle();
    pollAt(0.9);
    EXPECT_EQ(monitorBrightness("ext4k"), 100);
    pollAt(0.2);
    EXPECT_EQ(monitorBrightness("ext1080"), 0);
}

TEST_F(Follow, SwitchingTheMappingRunsAPassAtOnce) {
    panel(0.5);
    auto& f = create();
    f.setRelativeMode(false);
    f.setEnabled(true);
    loop.advance(1);
    ASSERT_EQ(monitorBrightness("ext4k"), 50);

    // Relative: the offsets are taken where the displays are, nothing moves.
    monitor->brightness.set(75);
    f.setRelativeMode(true);
    settle();
    EXPECT_NEAR(*f.offset(2), 25, 1e-4);
    EXPECT_NEAR(*f.offset(3), 0, 1e-4);
    EXPECT_FALSE(target(monitor));

    // A manual change would hold absolute passes off, and the panel has not moved: switching
    // to absolute still moves the displays at once.
    service->setBrightness(76, monitor, false);
    loop.advance(1);
    f.setRelativeMode(false);
    settle();
    EXPECT_NEAR(target(monitor).value_or(-1), 50, 1e-4);
    loop.advance(1);
    EXPECT_EQ(monitorBrightness("ext4k"), 50);

    std::vector<std::string> keys;
    for (const auto& s : usage.settings())
        if (s.key == "brightness_offsets" || s.key == "auto_brightness") keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"brightness_offsets", "auto_brightness",
                                              "brightness_offsets", "brightness_offsets"}));
}

TEST_F(Follow, StoredPreferencesComeBackAtCreation) {
    // A version without the relative setting stored only "on": the absolute mapping.
    defaults->setBool(AutoBrightnessService::kEnabledKey, true);
    defaults->setDouble(AutoBrightnessService::kSensitivityKey, 0.8);
    panel(0.5);
    auto& f = create();
    EXPECT_TRUE(f.isEnabled().get());
    EXPECT_FALSE(f.relativeMode().get());
    EXPECT_EQ(f.sensitivity().get(), 0.8);
    EXPECT_NEAR(target(monitor).value_or(-1), 40, 1e-4);
    for (const auto& s : usage.settings())  // loading reports nothing
        EXPECT_TRUE(s.key != "auto_brightness" && s.key != "brightness_offsets") << s.key;
    loop.advance(1);
    follower.reset();

    defaults->setBool(AutoBrightnessService::kRelativeKey, true);
    EXPECT_TRUE(create().relativeMode().get());
    follower.reset();

    // The demonstration mode ignores all of it.
    auto& demo = create(true);
    EXPECT_FALSE(demo.isEnabled().get());
    EXPECT_TRUE(demo.relativeMode().get());
    loop.advance(5);
    EXPECT_FALSE(demo.hasPolled().get());
}

TEST_F(Follow, AnUnreadablePanelPublishesZeroAndMovesNothing) {
    ASSERT_TRUE(machine().setFault("nb.get@int=fail"));
    auto& f = create();
    f.setRelativeMode(false);
    f.setEnabled(true);
    loop.advance(3);
    EXPECT_TRUE(f.hasPolled().get());
    EXPECT_EQ(f.builtinBrightness().get(), 0);
    EXPECT_TRUE(writes(2).empty());
}

// The maker's 1080p display sits first in the registry, and its connect entry carries a
// "brightness" too. Without the system's brightness functions the panel is read from the
// registry, and only the panel's entry may answer: a monitor must not follow itself.
TEST(FollowReading, TheRegistryFallbackSkipsExternalDisplays) {
    platform::ManualMainLoop loop;
    auto world = sim::defaultWorld();
    auto& studio = *world.findKey("ext1080");
    studio.identity.vendor = 0x0610;
    studio.native = sim::NativeBrightnessState{0.9, std::nullopt};
    std::rotate(world.displays.begin(), world.displays.end() - 1, world.displays.end());
    sim::Machine machine(loop.clock(), world);
    for (const char* f : {"nb.get=absent", "nb.userBrightness=absent"})
        ASSERT_TRUE(machine.setFault(f));
    auto& registry = machine.registry();
    const auto connects = registry.matching("IODisplayConnect");
    ASSERT_TRUE(connects && !connects->empty());
    ASSERT_EQ(connects->front(), registry.registryEntry(3));
    ASSERT_NEAR(*registry.floatParameter(connects->front(), "brightness"), 0.9, 1e-6);

    const auto read = AutoBrightnessService::readBuiltinBrightness(
        machine.windowServer(), machine.nativeBrightness(), registry);
    EXPECT_NEAR(read.value_or(-1), 0.6, 1e-6);
    loop.manualClock().shutdown();
}
