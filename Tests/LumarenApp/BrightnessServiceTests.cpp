// The brightness service's front: clamping and routes, manual-change bookkeeping, smooth
// changes, refresh, and the route picker.
#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

// Drives the brightness service on a simulated machine whose virtual time the tests move with
// loop.advance, and checks what each change leaves behind. SetUp builds a service without a
// settings store; a test then fetches its display objects with display(), calls the service and
// advances the loop so that monitor writes and glide timers can run. Results are read from the
// display object, the panel, the log of monitor writes, the gamma table, the posted notifications
// and the recording fakes. A test that needs another configuration calls dropService before make,
// because the display objects and their context point at the old service.
struct Front : BrightnessFixture {
    void SetUp() override { make(); }
    double nativeValue() { return machine().world().findKey("int")->native->value; }
    // How many values the display's brightness took, and the first and last time.
    struct Ramp {
        int values = 0;
        double first = -1, last = -1;
    };
    // The counters are shared by the caller and the callback, and the connection goes to the end
    // of observers. Counting therefore goes on until that entry is popped or dropService clears
    // the list.
    std::shared_ptr<Ramp> watch(const std::shared_ptr<DisplayInfo>& d) {
        auto ramp = std::make_shared<Ramp>();
        observers.push_back(d->brightness.didChange.connect([this, ramp](const double&) {
            const double now = loop.clock().monotonic();
            // The post-increment lets the first value alone set the first time; a ramp of one
            // value ends with first equal to last.
            if (ramp->values++ == 0) ramp->first = now;
            ramp->last = now;
        }));
        return ramp;
    }
};

}  // namespace

TEST_F(Front, SetBrightnessClampsAndTheMonitorTopsOutAtOneHundred) {
    auto builtin = display(1);
    auto monitor = display(2);
    struct Case {
        double value, maximum, stored, panel;
    };
    // The panel's value as the system keeps it (0…1).
    for (const auto& c : {Case{150, 100, 100, 1.0}, Case{-5, 100, 0, 0.0}, Case{150, 180, 150, 1.0},
                          Case{42, 100, 42, 0.42}}) {
        // The maximum decides the clamp: 150 is stored as 100 under a maximum of 100 but stays 150
        // under 180. The panel reads 1.0 in both cases, since its own scale ends there.
        builtin->maxBrightness.set(c.maximum);
        service->setBrightness(c.value, builtin, false);
        loop.advance(0.1);
        EXPECT_EQ(builtin->brightness.get(), c.stored) << c.value;
        EXPECT_NEAR(nativeValue(), c.panel, 1e-6) << c.value;
    }
    // A boosted monitor shows 150 and goes to its top: Extra Brightness renders the rest.
    monitor->maxBrightness.set(180);
    service->setBrightness(150, monitor, false);
    loop.advance(0.5);
    EXPECT_EQ(monitor->brightness.get(), 150);
    EXPECT_EQ(writtenValues(2), std::vector<int>{100});
    // Every change lets Extra Brightness sync its overlay.
    EXPECT_EQ(fakes.overlaySyncs(), (std::vector<DisplayID>{1, 1, 1, 1, 2}));
}

TEST_F(Front, ManualChangesAreNotedAndAutomaticOnesAreNot) {
    auto builtin = display(1);
    auto monitor = display(2);
    service->setBrightness(30, monitor, true);
    // The monitor's first write has to finish here, because its answer posts the route
    // notification. Clearing the list afterwards leaves just the two manual changes to be counted
    // below.
    loop.advance(2);
    EXPECT_EQ(countPosted(BrightnessService::kExternalManualAdjust), 0u);
    // Only the monitor's first answer, which announces its route.
    EXPECT_EQ(postedNames(), std::vector<std::string>{BrightnessService::kRouteChanged});
    posted.clear();
    EXPECT_FALSE(service->lastManualAdjustDate());
    EXPECT_EQ(fakes.manualChanges(), 0);

    service->setBrightness(35, monitor, false);
    service->setBrightness(40, builtin, false);
    // No loop time has passed since the two calls, so the notifications must be posted during the
    // calls themselves. The assertion also guards the indexing that follows.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, BrightnessService::kExternalManualAdjust);
    EXPECT_EQ(posted[0].userInfo, (nlohmann::json{{"displayID", 2}, {"value", 35.0}}));
    EXPECT_EQ(posted[1].name, BrightnessService::kBuiltinManualAdjust);
    // The virtual clock has not moved since the changes, which is why the date can be compared for
    // equality.
    EXPECT_EQ(service->lastManualAdjustDate(), loop.clock().now());
    EXPECT_EQ(fakes.manualChanges(), 2);
}

TEST_F(Front, SmoothChangesStepEveryEightMilliseconds) {
    auto monitor = display(2);
    // Set on the object directly, not through the service, so the first glide starts from a known
    // 0.
    monitor->brightness.set(0);
    struct Case {
        double duration;
        int steps;
    };
    // A glide of 0.2 s takes 0.2 / 0.008 = 25 steps. One of 0.05 s would have room for six such
    // steps, but eight are expected, each 0.05 / 8 = 6.25 ms long.
    for (const auto& c : {Case{0.2, 25}, Case{0.05, 8}}) {
        // The rounds go 0 to 80 and then 80 to 0, so the monitor ends at 0, which the check after
        // the loop relies on.
        const double target = monitor->brightness.get() == 0 ? 80 : 0;
        auto ramp = watch(monitor);
        const double start = loop.clock().monotonic();
        service->setBrightnessSmooth(target, monitor, false, c.duration);
        EXPECT_EQ(service->inFlightTarget(2), target);
        loop.advance(1);
        EXPECT_EQ(ramp->values, c.steps) << c.duration;
        EXPECT_NEAR(ramp->first - start, c.duration / c.steps, 1e-9);
        EXPECT_NEAR(ramp->last - start, c.duration, 1e-9);
        EXPECT_EQ(monitor->brightness.get(), target);
        EXPECT_FALSE(service->inFlightTarget(2));
        // Removes the connection watch() pushed last, so that this round's counter takes no values
        // from the next round.
        observers.pop_back();
    }
    EXPECT_EQ(monitorBrightness("ext4k"), 0);

    // A target within 0.001 is applied at once, without a timer.
    auto ramp = watch(monitor);
    service->setBrightnessSmooth(0.0005, monitor, false, 0.2);
    EXPECT_EQ(ramp->values, 1);
    EXPECT_FALSE(service->inFlightTarget(2));
}

TEST_F(Front, WithSmoothChangesOffAManualChangeOfAMonitorIsOneStep) {
    LaunchService launch{machine().loginItems()};
    // This store is local to the test and is gone before TearDown runs, so the service that reads
    // it has to be dropped inside the test body. The launch service is declared first because it
    // must outlive the store.
    SettingsService settings({.loop = loop,
                              .defaults = *defaults,
                              .launch = launch,
                              .usage = usage,
                              .notifications = notifications,
                              .supportDir = lumaren::testing::sandbox() / "data" / "Lumaren"});
    settings.smoothBrightnessChanges = false;
    dropService();
    make(&settings);
    auto builtin = display(1);
    auto monitor = display(2);

    auto monitorRamp = watch(monitor);
    service->setBrightnessSmooth(80, monitor, false, 0.2);
    EXPECT_EQ(monitorRamp->values, 1);
    // Automatic changes and the built-in panel still glide.
    service->setBrightnessSmooth(20, monitor, true, 0.2);
    auto builtinRamp = watch(builtin);
    service->setBrightnessSmooth(10, builtin, false, 0.2);
    loop.advance(1);
    // One value from the manual step plus 25 from the automatic glide of 0.2 s at 8 ms a step.
    EXPECT_EQ(monitorRamp->values, 26);
    EXPECT_EQ(builtinRamp->values, 25);
    dropService();  // before the settings it reads
}

TEST_F(Front, NativeRefreshGlidesOnlyForAVisibleDifference) {
    auto builtin = display(1);
    builtin->brightness.set(50);
    auto ramp = watch(builtin);
    // The object says 50 while the panel stands at 60, a gap wide enough to glide over. The
    // refresh is a task on the loop, so nothing is expected until time advances.
    service->refreshBrightness(builtin, true).detach(loop);
    loop.advance(0.5);
    EXPECT_GT(builtin->brightness.get(), 50);
    EXPECT_LT(builtin->brightness.get(), 60);
    loop.advance(1);
    EXPECT_NEAR(builtin->brightness.get(), 60, 1e-4);
    // 125 steps of 8 ms make a glide of one second; between the first and the last value lie 124
    // intervals, or 0.992 s.
    EXPECT_EQ(ramp->values, 125);
    EXPECT_NEAR(ramp->last - ramp->first, 124 * 0.008, 1e-9);

    // Moves the panel from outside the service by 0.4 percent, from 60 to 60.4, which is taken
    // over in a single step.
    ASSERT_TRUE(machine().systemBrightness("int", 0.604));
    auto once = watch(builtin);
    service->refreshBrightness(builtin, true).detach(loop);
    loop.advance(1);
    EXPECT_EQ(once->values, 1);
    EXPECT_NEAR(builtin->brightness.get(), 60.4, 1e-4);

    // Extra Brightness above 100 is the app's own: a refresh leaves it.
    builtin->maxBrightness.set(180);
    builtin->brightness.set(130);
    service->refreshBrightness(builtin, true).detach(loop);
    loop.advance(1);
    EXPECT_EQ(builtin->brightness.get(), 130);
}

TEST_F(Front, ThePickerRowFollowsTheRouteState) {
    using enum BrightnessControlRoute;
    auto monitor = display(2);
    // The row's four values are, in order: whether the picker is visible, the route it shows,
    // whether hardware can be chosen, and whether software is standing in for a monitor that
    // stopped answering.
    auto row = [&] { return service->brightnessControlRow(*monitor); };
    auto fail3 = [&] {
        // A failed assertion in here leaves the lambda, not the test.
        ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
        for (double v : {20.0, 21.0, 22.0}) {
            service->setBrightness(v, monitor, false);
            loop.advance(0.5);
        }
        machine().clearFault("all");
    };

    // Unknown and never answered: hidden. In HDR it shows software and can't pick hardware.
    EXPECT_EQ(row(), (BrightnessControlRouteRow{false, hardware, true, false}));
    service->setHDRSoftwareDimming(true, 2);
    EXPECT_EQ(row(), (BrightnessControlRouteRow{false, software, false, false}));
    service->setHDRSoftwareDimming(false, 2);

    // Three failures of a monitor that never answered: dimmed in software, and still hidden.
    fail3();
    EXPECT_EQ(row(), (BrightnessControlRouteRow{false, software, true, true}));

    // Hardware chosen: unknown again, and the monitor answers.
    service->setBrightnessControl(hardware, monitor);
    // No brightness is set after hardware is chosen, so the write that makes the monitor answer,
    // and the row visible, has to come from the route change itself.
    loop.advance(0.5);
    EXPECT_EQ(row(), (BrightnessControlRouteRow{true, hardware, true, false}));
    service->setHDRSoftwareDimming(true, 2);
    EXPECT_EQ(row(), (BrightnessControlRouteRow{true, software, false, false}));
    service->setHDRSoftwareDimming(false, 2);

    // Forced: software whatever the state; hardware selectable unless in HDR.
    service->setBrightnessControl(software, monitor);
    EXPECT_EQ(row(), (BrightnessControlRouteRow{true, software, true, false}));
    service->setHDRSoftwareDimming(true, 2);
    EXPECT_EQ(row(), (BrightnessControlRouteRow{true, software, false, false}));

    // A state proven by a read alone (never a write) shows the picker too.
    service->setHDRSoftwareDimming(false, 2);
    service->setBrightnessControl(hardware, monitor);
    // Forgets what was learned about the monitor, so the row that was visible before is hidden
    // again although the choice of hardware stands.
    service->invalidateDDCTopology({2});
    EXPECT_EQ(row(), (BrightnessControlRouteRow{false, hardware, true, false}));
    service->refreshBrightness(monitor, false).detach(loop);
    loop.advance(1);
    EXPECT_EQ(row(), (BrightnessControlRouteRow{true, hardware, true, false}));
}

TEST_F(Front, ForcingSoftwareIsStoredAndReleasingItGoesBackToTheMonitor) {
    auto monitor = display(2);
    monitor->brightness.set(40);
    int willChange = 0;
    observers.push_back(monitor->objectWillChange.connect([&] { ++willChange; }));

    service->setBrightnessControl(BrightnessControlRoute::software, monitor);
    loop.advance(0.2);
    EXPECT_EQ(usage.settings().back().key, "software_brightness");
    EXPECT_EQ(usage.settings().back().value, vy::UsageEvents::SettingValue(true));
    // The choice is stored under the display's UUID, not under the numeric ID used in the calls.
    EXPECT_EQ(defaults->stringArrayForKey(BrightnessService::kForcedSoftwareKey),
              std::vector<std::string>{monitor->displayUUID()});
    EXPECT_TRUE(service->routeState(2).forcedSoftware);
    // The software route scales the gamma ramp: brightness 40 puts its top at 0.4, and 25 later
    // puts it at 0.25, with no write to the monitor.
    EXPECT_NEAR(gammaTop(2), 0.4, 1e-6);
    service->setBrightness(25, monitor, false);
    loop.advance(0.2);
    EXPECT_NEAR(gammaTop(2), 0.25, 1e-6);
    EXPECT_TRUE(writes(2).empty());
    // Forcing software announces itself once; the brightness change to 25 in between adds neither
    // an object change nor a route notification.
    EXPECT_EQ(willChange, 1);
    EXPECT_EQ(countPosted(BrightnessService::kRouteChanged), 1u);

    // Released: identity tables first, then the monitor gets the brightness.
    service->setBrightnessControl(BrightnessControlRoute::hardware, monitor);
    loop.advance(0.5);
    // The monitor gets the brightness current at the release. The 40 that applied when software
    // was forced is never sent.
    EXPECT_EQ(writtenValues(2), std::vector<int>{25});
    EXPECT_FALSE(service->routeState(2).forcedSoftware);
    EXPECT_TRUE(defaults->stringArrayForKey(BrightnessService::kForcedSoftwareKey)->empty());

    // With an image adjustment in effect the gamma service rebuilds its tables instead.
    fakes.setActiveAdjustment(2);
    service->setSoftwareBrightnessForced(true, monitor);
    service->setSoftwareBrightnessForced(false, monitor);
    loop.advance(0.5);
    EXPECT_FALSE(fakes.reapplied().empty());
}

TEST_F(Front, TheDemonstrationShowsTheHardwareRoute) {
    dropService();
    // The second argument turns the demonstration on. The row is visible at once, though no
    // monitor has answered and no loop time has passed.
    make(nullptr, true);
    EXPECT_EQ(service->brightnessControlRow(*display(2)),
              (BrightnessControlRouteRow{true, BrightnessControlRoute::hardware, true, false}));
}
