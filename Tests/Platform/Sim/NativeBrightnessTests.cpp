// The system's display services on the simulated machine: panel brightness, its observers,
// ambient compensation and the registry's brightness parameter.
#include <cmath>

#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::NativeBrightnessError;
using platform::NativeBrightnessFunction;

namespace {

// What the observers of one display heard: the value they read back, when and on which thread.
struct Heard {
    // What a read made inside the callback returned, or -1 when that read failed; -1 lies outside
    // the brightness range, so a failure can't pass for a real level.
    float value;
    // Seconds on the loop's manual clock, so tests can compare exact step times.
    double time;
    std::thread::id thread;
};

// Callbacks arrive on other threads while the test body runs on its own, so `heard` is touched
// only under `mutex`.
struct NativeBrightnessTest : MachineTest {
    platform::NativeBrightness& nb = machine.nativeBrightness();
    std::mutex mutex;
    std::vector<Heard> heard;

    // The display id doubles as the observer's identity, which is why unregistering takes the same
    // number twice. The callback captures `this`, so it must not run once the fixture is gone.
    void observe(DisplayID d) {
        ASSERT_TRUE(nb.registerForChanges(d, d, [this](DisplayID changed) {
            // The callback is given only the display, not the level, so it reads the level itself,
            // before taking the lock.
            const float value = nb.brightness(changed).value_or(-1);
            std::lock_guard lock(mutex);
            heard.push_back({value, loop.clock().monotonic(), std::this_thread::get_id()});
        }));
    }
    // Settling comes before the lock because a callback needs the same mutex to record what it
    // heard. The exchange empties the list, so each call returns only what came since the previous
    // one.
    std::vector<Heard> takeHeard() {
        settle();
        std::lock_guard lock(mutex);
        return std::exchange(heard, {});
    }
    // Only for the built-in panel: `native` is dereferenced unchecked, and an external monitor
    // such as ext4k has none.
    double builtinValue() { return machine.world().findKey("int")->native->value; }
    platform::RegistryEntry builtinConnect() { return machine.registry().registryEntry(1); }
};

// The level expected for a light reading plus the user's offset, held within 0.05 to 1.0. For 2000
// lux and offset 0.22: log10(201) is about 2.303, a quarter of that 0.576, and the sum about
// 0.846.
double ambientLevel(double lux, double offset) {
    return std::clamp(0.05 + 0.25 * std::log10(1 + lux / 10) + offset, 0.05, 1.0);
}

}  // namespace

TEST_F(NativeBrightnessTest, TheBuiltinPanelAndItsRegistryParameterShowOneValue) {
    for (auto f : {NativeBrightnessFunction::canChange, NativeBrightnessFunction::get,
                   NativeBrightnessFunction::setLinear, NativeBrightnessFunction::userBrightness})
        EXPECT_TRUE(nb.provides(f));
    EXPECT_TRUE(nb.canChangeBrightness(1));
    EXPECT_FALSE(nb.canChangeBrightness(2));  // a monitor: its brightness is its own
    EXPECT_FLOAT_EQ(nb.brightness(1).value(), 0.60f);
    EXPECT_NE(nb.brightness(2).error().status, 0);
    // Linear brightness is the panel value raised to 2.2, so 0.6 reads as about 0.325. Setting it
    // applies the inverse: a linear 0.25 below becomes about 0.533.
    EXPECT_NEAR(nb.linearBrightness(1).value(), std::pow(0.6, 2.2), 1e-6);
    EXPECT_DOUBLE_EQ(nb.userBrightness(1).value(), 0.60);
    EXPECT_TRUE(nb.ambientCompensationEnabled(1).value());
    EXPECT_FALSE(nb.ambientCompensationEnabled(2));

    auto& reg = machine.registry();
    EXPECT_FLOAT_EQ(reg.floatParameter(builtinConnect(), "brightness").value(), 0.60f);
    EXPECT_FALSE(reg.floatParameter(builtinConnect(), "contrast"));
    EXPECT_FALSE(reg.floatParameter(reg.registryEntry(2), "brightness"));

    // Set by the app, read through the parameter; set through the parameter, read by the app.
    ASSERT_TRUE(nb.setBrightness(1, 0.25f));
    EXPECT_FLOAT_EQ(reg.floatParameter(builtinConnect(), "brightness").value(), 0.25f);
    ASSERT_TRUE(reg.setFloatParameter(builtinConnect(), "brightness", 0.42f));
    EXPECT_FLOAT_EQ(nb.brightness(1).value(), 0.42f);
    ASSERT_TRUE(nb.setLinearBrightness(1, 0.25f));
    EXPECT_NEAR(nb.brightness(1).value(), std::pow(0.25, 1 / 2.2), 1e-6);
    EXPECT_FALSE(nb.setBrightness(2, 0.5f));

    const auto changes = machine.events().ofKind("brightness.native");
    // One event for each of the three successful changes; the refused set on display 2 adds none.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0]["source"], "app");
    EXPECT_EQ(changes[1]["source"], "registry");
}

TEST_F(NativeBrightnessTest, ObserversHearEveryChangeOffTheLoopOnceItIsReadable) {
    observe(1);
    EXPECT_FALSE(nb.registerForChanges(2, 2, [](DisplayID) {}));  // not the system's to drive

    std::vector<Heard> got;
    // Drained after every change, because an observer reads the level current at that moment: a
    // callback still pending when the next change lands would report the later value.
    auto heardNow = [&] {
        auto now = takeHeard();
        got.insert(got.end(), now.begin(), now.end());
    };
    ASSERT_TRUE(nb.setBrightness(1, 0.3f));
    heardNow();
    ASSERT_TRUE(machine.systemBrightness("int", 0.7));
    heardNow();
    ASSERT_TRUE(machine.registry().setFloatParameter(builtinConnect(), "brightness", 0.5f));
    heardNow();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FLOAT_EQ(got[0].value, 0.3f);
    EXPECT_FLOAT_EQ(got[1].value, 0.7f);
    EXPECT_FLOAT_EQ(got[2].value, 0.5f);
    for (const auto& h : got) EXPECT_NE(h.thread, std::this_thread::get_id());

    // The set still succeeds under this fault; only the notification is lost.
    ASSERT_TRUE(machine.setFault("nb.callbacks=drop"));
    ASSERT_TRUE(nb.setBrightness(1, 0.4f));
    EXPECT_TRUE(takeHeard().empty());
    machine.clearFault("all");

    ASSERT_TRUE(nb.unregisterForChanges(1, 1));
    EXPECT_FALSE(nb.unregisterForChanges(1, 1));
    ASSERT_TRUE(nb.setBrightness(1, 0.6f));
    EXPECT_TRUE(takeHeard().empty());
}

TEST_F(NativeBrightnessTest, FunctionsGoMissingOrFailOnTheirOwn) {
    ASSERT_TRUE(machine.setFault("nb.get=absent"));
    EXPECT_FALSE(nb.provides(NativeBrightnessFunction::get));
    EXPECT_TRUE(nb.provides(NativeBrightnessFunction::set));
    EXPECT_EQ(nb.brightness(1).error().status, NativeBrightnessError::kMissing);
    // The registry parameter does not go through the services.
    EXPECT_FLOAT_EQ(machine.registry().floatParameter(builtinConnect(), "brightness").value(),
                    0.60f);
    machine.clearFault("all");

    // A failing call answers a status and changes nothing.
    ASSERT_TRUE(machine.setFault("nb.set@int=fail:-5"));
    EXPECT_EQ(nb.setBrightness(1, 0.1f).error().status, -5);
    EXPECT_DOUBLE_EQ(builtinValue(), 0.60);
    // A fault's target may be a display id as well as a key such as "int". This one hits only the
    // plain getter, so the linear getter still answers.
    ASSERT_TRUE(machine.setFault("nb.get@1=fail"));
    EXPECT_NE(nb.brightness(1).error().status, 0);
    EXPECT_TRUE(nb.linearBrightness(1));
    EXPECT_FALSE(nb.setBrightness(1, std::nanf("")));
}

TEST_F(NativeBrightnessTest, AmbientLightMovesThePanelInTenStepsAndTheUserSetsTheOffset) {
    observe(1);
    ASSERT_TRUE(machine.ambient(2000));
    // About 0.846, which holds only if the panel's sensor starts with a user offset of 0.22.
    const double target = ambientLevel(2000, 0.22);
    // Halfway between the third step and the fourth, so the count doesn't hang on rounding at a
    // step's exact time. The panel should be at about 0.674.
    loop.advance(0.35);
    // Three of the ten steps: 0.1 s apart.
    EXPECT_NEAR(builtinValue(), 0.60 + (target - 0.60) * 0.3, 1e-9);
    loop.advance(0.7);
    EXPECT_NEAR(builtinValue(), target, 1e-9);
    auto got = takeHeard();
    ASSERT_EQ(got.size(), 10u);
    // These are absolute clock readings, so they also rely on the clock standing at 0 when the
    // light changed.
    EXPECT_DOUBLE_EQ(got[0].time, 0.1);
    EXPECT_DOUBLE_EQ(got[9].time, 1.0);
    EXPECT_EQ(machine.events().ofKind("ambient.lux").back()["lux"], 2000);

    // A user change during a ramp ends it and becomes the new offset against the light.
    ASSERT_TRUE(machine.ambient(20));
    // Two steps into the new ramp, leaving eight that would move the panel during the later
    // advance if the user's change had not ended it.
    loop.advance(0.25);
    ASSERT_TRUE(machine.systemBrightness("int", 0.5));
    loop.advance(1.0);
    EXPECT_DOUBLE_EQ(builtinValue(), 0.5);
    // A copy, so the offset used in the expectations below stays the one learned here.
    const auto sensor = *machine.world().findKey("int")->native->ambient;
    // 20 lux alone gives about 0.169, so choosing 0.5 means an offset of about 0.331.
    EXPECT_NEAR(sensor.userOffset, 0.5 - ambientLevel(20, 0), 1e-9);
    ASSERT_TRUE(machine.ambient(2000));
    loop.advance(1.0);
    EXPECT_NEAR(builtinValue(), ambientLevel(2000, sensor.userOffset), 1e-9);

    // Compensation off: the light no longer moves the panel.
    ASSERT_TRUE(nb.setAmbientCompensation(1, false));
    ASSERT_TRUE(machine.ambient(5));
    loop.advance(1.0);
    // Still about 0.957, the level for 2000 lux; following the drop to 5 lux would have brought it
    // to about 0.425.
    EXPECT_NEAR(builtinValue(), ambientLevel(2000, sensor.userOffset), 1e-9);
}

TEST_F(NativeBrightnessTest, LumarenSimActsAsTheSystemAndTheValueIsKept) {
    EXPECT_EQ(machine.run({"brightness", "int", "0.3"}).status, 0);
    EXPECT_DOUBLE_EQ(builtinValue(), 0.3);
    // Status 1 is a well-formed command that the display can't carry out; status 2 is an argument
    // out of range, such as 1.5 or a negative lux.
    EXPECT_EQ(machine.run({"brightness", "ext4k", "0.3"}).status, 1);
    EXPECT_EQ(machine.run({"brightness", "int", "1.5"}).status, 2);
    EXPECT_EQ(machine.run({"ambient", "-3"}).status, 2);
    EXPECT_EQ(machine.run({"ambient", "300"}).status, 0);

    // The world keeps the panel's brightness and its sensor.
    const auto json = machine.worldJson();
    // A round trip through JSON: comparing the whole `native` record covers the sensor along with
    // the brightness, and a display without one must come back without one.
    const auto reread = sim::worldFromJson(json);
    EXPECT_EQ(reread.findKey("int")->native, machine.world().findKey("int")->native);
    EXPECT_FALSE(reread.findKey("ext4k")->native);
}
