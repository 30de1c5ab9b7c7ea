/*
 * Checks how PresetService applies a preset to the displays, at two levels. One fixture surrounds
 * it with recording neighbours, whose call list shows which steps ran, in which order and with
 * what arguments; the other connects it through the app's adapters to a simulated machine and
 * looks at the state reached there. In both, apply() puts the preset in the store, runs it and
 * turns the loop until the outcome is there. Failed single steps are collected in that outcome,
 * while a virtual display that cannot be switched ends the run. Calls and usage events pile up
 * over the runs of a test unless it clears them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "LumarenApp/PresetTestSupport.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/presets/PresetAdapters.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/SimWorlds.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::presettest;
using Step = PresetApplyOutcome::Step;
using Failure = PresetApplyOutcome::Failure;

namespace {

// Shared by the presets presetOf() builds, so the active mark can be compared with one constant
// whichever variant ran.
const std::string kPresetID = "AAAAAAAA-0000-4000-8000-000000000001";

// An unset hidpi or rate stays unset in the entry, meaning that the preset does not say.
DisplayPresetEntry modeEntryFor(std::string uuid, int w, int h, std::optional<bool> hidpi,
                                std::optional<double> rate) {
    auto e = entryFor(std::move(uuid));
    e.width = w;
    e.height = h;
    e.isHiDPI = hidpi;
    e.refreshRate = rate;
    return e;
}

DisplayPreset presetOf(std::vector<DisplayPresetEntry> entries) {
    DisplayPreset p;
    p.id = kPresetID;
    p.name = "P";
    p.icon = "star";
    p.displays = std::move(entries);
    return p;
}

// A failed action gets " failed" after its name, so one comparison covers name, order and success.
std::vector<std::string> namesOf(const lumaren::testing::RecordingUsageEvents& usage) {
    std::vector<std::string> out;
    for (const auto& a : usage.actions()) out.push_back(a.name + (a.success ? "" : " failed"));
    return out;
}

// ---- Against recording neighbours ----

struct PresetApplyFakesTest : PresetStoreFixture {
    // The order given here fixes the indices used below: fakes.list[0] is the built-in display,
    // [1] the 4K and [2] the 1080. In the recorded calls the same displays appear as 1, 2 and 3.
    PresetApplyFakesTest() : PresetStoreFixture("apply.json") {
        listDisplays({kBuiltin, kExt4k, kExt1080});
        make();
    }
    // This destructor runs before the base's members are destroyed, so the service goes while its
    // loop and neighbours still exist.
    ~PresetApplyFakesTest() override { store.reset(); }
    // Stored, so the run can mark it active.
    PresetApplyOutcome apply(const DisplayPreset& preset) {
        // A preset is added only if its id is not stored yet. A later variant under the same id
        // therefore does not replace the stored one, which does not matter to the run, as it
        // applies the copy it is handed.
        if (std::none_of(store->presets.get().begin(), store->presets.get().end(),
                         [&](auto& p) { return p.id == preset.id; }))
            store->presets.modify([&](auto& list) { list.push_back(preset); });
        auto outcome = runTask(loop, store->applyPreset(preset));
        EXPECT_TRUE(outcome);
        // After a run that did not end, the expectation above has failed and the test goes on with
        // an empty outcome, not by reading an empty optional.
        return outcome.value_or(PresetApplyOutcome{});
    }
    // Matches only at the start of a call, so "mirror" finds neither "forgetMirror" nor
    // "restoreMirror".
    std::vector<std::string> callsFrom(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : fakes.calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
};

// One entry carries nearly every setting, so the call list shows the full sequence of steps for a
// display.
TEST_F(PresetApplyFakesTest, EachEntryRunsItsStepsInOrder) {
    auto e = entryFor(uuidOf(kExt1080));
    e.width = 1280;
    e.height = 720;
    e.isHiDPI = false;
    e.refreshRate = 60;
    e.color = PresetColor::profile("/other.icc");
    e.hdr = true;
    // Entries hold brightness as a fraction and the call carries percent: 1.3 arrives as 130.
    e.brightness = 1.3;
    // Halves are rounded away from zero, so 10.5 becomes 11 and -10.5 becomes -11.
    e.arrangementX = 10.5;
    e.arrangementY = -10.5;
    GammaAdjustment adjustment;
    adjustment.contrast = 0.25;
    e.imageAdjustment = adjustment;
    // A profile that does not load is passed over without a call, so the path has to be listed
    // here.
    fakes.loadableProfiles = {"/other.icc"};
    // The target mode is picked from the display's own list, which is filled with the modes the
    // simulated 1080 really offers.
    fakes.list[2]->availableModes.set(
        DisplayMode::availableModes(machine.windowServer(), kExt1080));
    const auto outcome = apply(presetOf({e}));
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.connected);
    EXPECT_TRUE(outcome.failures.empty());
    // The display details are refreshed once before the entry is handled, and the remembered
    // mirrored size is dropped before the mode is switched.
    EXPECT_EQ(fakes.calls,
              (std::vector<std::string>{"refresh", "forgetMirror 3", "mode 3 1280x720 60",
                                        "profile 3 /other.icc", "hdr 3 on", "brightness 3 130 0.5",
                                        "move 3 11,-11", "gamma 3 contrast 0.25 0.5"}));
    // Brightness, arrangement and gamma are called but report no action of their own. The run
    // reports itself last.
    EXPECT_EQ(namesOf(usage),
              (std::vector<std::string>{"resolution", "icc_profile", "hdr", "apply_preset"}));
    EXPECT_EQ(store->activePresetID.get(), kPresetID);
    EXPECT_FALSE(store->isApplying.get());
    EXPECT_FALSE(store->applyingPresetID.get());
    // The only refresh came before the switch, so the display's model was brought up to date by
    // the switch itself.
    EXPECT_EQ(fakes.list[2]->currentDisplayMode.get()->width, 1280);
}

TEST_F(PresetApplyFakesTest, ArrangementRounding) {
    struct Case {
        std::optional<double> x, y;
        std::optional<std::string> move;
    };
    // This is 2147483648, the first whole number past the 32-bit range; a double holds it exactly.
    const double big = static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1;
    // Halves go away from zero, so -2.5 gives -3, while 2.4999 gives 2. A missing coordinate, NaN
    // or a value out of range gives no move at all, since converting such a double to an integer
    // is undefined. The limits are exact: big - 1 is 2147483647 and still moves, big does not, and
    // neither does -big - 1, which is -2147483649.
    const std::vector<Case> cases = {
        {10.5, -10.5, "move 3 11,-11"},
        {2.4999, -2.5, "move 3 2,-3"},
        {10, std::nullopt, std::nullopt},
        {std::nan(""), 0, std::nullopt},
        {big, 0, std::nullopt},
        {-big - 1, 0, std::nullopt},
        {big - 1, -big + 1, "move 3 2147483647,-2147483647"},
        {1e300, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x) + " " + ::testing::PrintToString(c.y));
        // The calls of earlier cases would otherwise be counted again.
        fakes.calls.clear();
        auto e = entryFor(uuidOf(kExt1080));
        e.arrangementX = c.x;
        e.arrangementY = c.y;
        const auto outcome = apply(presetOf({e}));
        EXPECT_EQ(callsFrom("move"),
                  c.move ? std::vector<std::string>{*c.move} : std::vector<std::string>{});
        // An unusable position is passed over and does not stop the run.
        EXPECT_TRUE(outcome.connected);
    }
}

// Every failed awaited step is named in the outcome; none stops the run.
TEST_F(PresetApplyFakesTest, TheOutcomeNamesEachFailedStep) {
    // Each of these steps now reports failure, so the run has to get past all of them to reach the
    // last entry.
    fakes.modeSucceeds = fakes.hdrSucceeds = fakes.arrangeSucceeds = fakes.profileSucceeds =
        fakes.referenceSucceeds = fakes.mirrorSucceeds = fakes.restoreSucceeds = false;
    fakes.list[1]->availableModes.set(DisplayMode::availableModes(machine.windowServer(), kExt4k));
    fakes.list[2]->availableModes.set(
        DisplayMode::availableModes(machine.windowServer(), kExt1080));
    // The stop sends the 4K's HiDPI size down the mirror route. The 1080 counts as mirrored
    // already, so a plain mode there needs its mirror taken down first.
    fakes.mirrorStops[kExt4k] = {{3456, 1944}};
    fakes.mirrored = {kExt1080};
    fakes.loadableProfiles = {"/p.icc"};
    fakes.referencePresetLists[kBuiltin] = {{0, "Standard"}, {1, "Cinema"}};
    // Preset 0 is active and the entry asks for 1; asking for the active one would skip the step
    // and leave nothing to fail.
    fakes.activeReferencePreset[kBuiltin] = 0;
    auto b = entryFor(uuidOf(kBuiltin));
    b.color = PresetColor::referencePreset(1, "Cinema");
    b.arrangementX = 0;
    b.arrangementY = 0;
    auto mirror = entryFor(uuidOf(kExt4k));
    mirror.width = 3456;
    mirror.height = 1944;
    mirror.isHiDPI = true;
    mirror.hdr = true;
    mirror.color = PresetColor::profile("/p.icc");
    auto restore = entryFor(uuidOf(kExt1080));
    restore.width = 1280;
    restore.height = 720;
    // Asks for the same size as the entry before it, but is kept for the second run, where no
    // mirror is in the way and the mode switch itself is reached.
    auto switched = entryFor(uuidOf(kExt1080));
    switched.width = 1280;
    switched.height = 720;
    auto preset = presetOf({b, mirror, restore});
    auto outcome = apply(preset);
    EXPECT_TRUE(outcome.connected);
    // Failures are listed entry by entry and, within an entry, in the order of the steps: mirror,
    // colour, HDR for the 4K.
    EXPECT_EQ(outcome.failures, (std::vector<Failure>{{Step::colorChange, uuidOf(kBuiltin)},
                                                      {Step::arrangement, uuidOf(kBuiltin)},
                                                      {Step::mirrorApply, uuidOf(kExt4k)},
                                                      {Step::colorChange, uuidOf(kExt4k)},
                                                      {Step::hdrSwitch, uuidOf(kExt4k)},
                                                      {Step::mirrorRestore, uuidOf(kExt1080)}}));
    EXPECT_EQ(callsFrom("mode"), std::vector<std::string>{})
        << "a failed mirror restore skips the switch";
    // The failed arrangement and the failed mirror restore appear in the outcome only, with no
    // action of their own. The run still counts as a success, because its connection step went
    // through.
    EXPECT_EQ(namesOf(usage),
              (std::vector<std::string>{"reference_preset failed", "mirror_hidpi failed",
                                        "icc_profile failed", "hdr failed", "apply_preset"}));
    EXPECT_EQ(store->activePresetID.get(), kPresetID) << "single steps failing still mark it";

    // The mode call still fails, as modeSucceeds was left false, so this time the failure is the
    // switch and not the restore.
    fakes.mirrored.clear();
    outcome = apply(presetOf({switched}));
    EXPECT_EQ(outcome.failures, (std::vector<Failure>{{Step::modeSwitch, uuidOf(kExt1080)}}));
    EXPECT_EQ(PresetApplyOutcome::stepName(Step::modeSwitch), "mode_switch");
}

TEST_F(PresetApplyFakesTest, ASecondCallWhileOneRunsIsDropped) {
    // With this delay the move is still under way at 0.5 seconds, when the test looks in.
    fakes.delay = 1;
    auto e = entryFor(uuidOf(kExt1080));
    e.arrangementX = 5;
    e.arrangementY = 5;
    const auto preset = presetOf({e});
    // Stored directly, since apply() would wait for the run to end before the test could act.
    store->presets = std::vector<DisplayPreset>{preset};
    std::optional<PresetApplyOutcome> first;
    // Everything is passed as a parameter because the coroutine outlives the lambda object, which
    // is gone after this statement.
    [](PresetService* s, DisplayPreset p,
       std::optional<PresetApplyOutcome>* out) -> Task<void> {
        *out = co_await s->applyPreset(std::move(p));
    }(store.get(), preset, &first)
                                                      .detach(loop);
    loop.advance(0.5);
    EXPECT_TRUE(store->isApplying.get());
    EXPECT_EQ(store->applyingPresetID.get(), kPresetID);
    // It has 0.01 seconds to answer, far less than the delay, so the call is turned away and not
    // made to wait for the first run.
    const auto second = runTask(loop, store->applyPreset(preset), 0.01);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->started);
    EXPECT_TRUE(store->isApplying.get()) << "the first run goes on";
    loop.advance(5);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->connected);
    // One action and one move in total: the dropped call left neither.
    EXPECT_EQ(namesOf(usage), std::vector<std::string>{"apply_preset"});
    EXPECT_EQ(callsFrom("move").size(), 1u);
}

// A preset deleted during its own run is not marked active afterwards.
TEST_F(PresetApplyFakesTest, APresetDeletedDuringItsRunIsNotMarked) {
    fakes.delay = 1;
    auto e = entryFor(uuidOf(kExt1080));
    e.arrangementX = 5;
    e.arrangementY = 5;
    const auto preset = presetOf({e});
    store->presets = std::vector<DisplayPreset>{preset};
    std::optional<PresetApplyOutcome> outcome;
    [](PresetService* s, DisplayPreset p,
       std::optional<PresetApplyOutcome>* out) -> Task<void> {
        *out = co_await s->applyPreset(std::move(p));
    }(store.get(), preset, &outcome)
                                                      .detach(loop);
    loop.advance(0.5);
    // Comes while the move is still under way, so the run finds its preset gone only when it is
    // about to end.
    store->deletePreset(kPresetID);
    loop.advance(5);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->connected);
    EXPECT_EQ(callsFrom("move").size(), 1u) << "the run applies the copy it was given";
    EXPECT_FALSE(store->activePresetID.get());
    // The run is still reported, and as a success: deleting the preset withholds only the mark.
    EXPECT_EQ(usage.actions().back().name, "apply_preset");
    EXPECT_TRUE(usage.actions().back().success);
}

TEST_F(PresetApplyFakesTest, AManualChangeDuringARunKeepsTheMark) {
    fakes.delay = 1;
    auto e = entryFor(uuidOf(kExt1080));
    e.arrangementX = 5;
    e.arrangementY = 5;
    const auto preset = presetOf({e});
    store->presets = std::vector<DisplayPreset>{preset};
    // Starts the run without handing back anything to wait for, so its progress is read from
    // isApplying.
    store->startApplying(preset);
    loop.advance(0.5);
    EXPECT_TRUE(store->isApplying.get());
    // Ignored while a run is on. Applying a preset changes displays itself, and notices of those
    // changes would otherwise count against the preset being applied.
    store->noteManualChange();
    loop.advance(5);
    EXPECT_EQ(store->activePresetID.get(), kPresetID);
    // The same call after the run does clear the mark.
    store->noteManualChange();
    EXPECT_FALSE(store->activePresetID.get());
}

// ---- The connection step ----

const std::string kVirtualA = "0000EEEE-0001-0002-0003-000400000000";
const std::string kVirtualB = "0000EEEE-0005-0006-0007-000800000000";
// The id of a configuration, as distinct from the UUID of the display it brings up; virtualConfigs
// pairs the two.
const std::string kConfigA = "00010002-0003-4004-8000-00000000000A";
const std::string kConfigB = "00050006-0007-4008-8000-00000000000B";

// Mixes virtual and physical displays in one preset to show that the two kinds are matched by
// different rules.
TEST_F(PresetApplyFakesTest, ConnectionsGoFirstVirtualDisplaysMatchByCanonicalForm) {
    // Display 3 stands for running virtual display B; A is configured but off; one physical
    // display is held off.
    fakes.virtualConfigs = {{kConfigA, kVirtualA}, {kConfigB, kVirtualB}};
    fakes.activeConfigs = {kConfigB};
    fakes.virtualIDs = {kExt1080};
    fakes.presetUUIDs[kExt1080] = kVirtualB;
    fakes.disconnected = {"HELD-OFF"};
    // Differs from kVirtualA in letter case and in its last eight digits, and has to match it all
    // the same.
    auto onA = entryFor("0000eeee-0001-0002-0003-0004ffffffff");
    onA.connected = true;
    auto back = entryFor("HELD-OFF");
    back.connected = true;
    auto offBuiltin = entryFor(uuidOf(kBuiltin));
    offBuiltin.connected = false;
    // Likewise a variant of kVirtualB, which is running as display 3, so this brightness has to
    // arrive there.
    auto lowerVirtual = entryFor("0000eeee-0005-0006-0007-0008abcdef12");
    lowerVirtual.brightness = 0.5;
    std::string lower = uuidOf(kExt4k);
    // Through unsigned char, because tolower is undefined for negative values other than EOF.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto lowerPhysical = entryFor(lower);
    lowerPhysical.brightness = 0.2;
    const auto outcome = apply(presetOf({onA, back, offBuiltin, lowerVirtual, lowerPhysical}));
    EXPECT_TRUE(outcome.connected);
    // The connection changes come before the refresh and the settings after it, so settings go to
    // the displays present once the connections are made. Brightness 0.5 arrives as 50.
    EXPECT_EQ(fakes.calls,
              (std::vector<std::string>{"virtual on " + kConfigA, "reconnect HELD-OFF",
                                        "disconnect 1", "refresh", "brightness 3 50 0.5"}))
        << "a physical display's UUID in lower case matches nothing";
}

TEST_F(PresetApplyFakesTest, AVirtualDisplayThatCannotBeSwitchedOffEndsTheRun) {
    fakes.virtualConfigs = {{kConfigA, kVirtualA}, {kConfigB, kVirtualB}};
    fakes.activeConfigs = {kConfigB};
    fakes.virtualIDs = {kExt1080};
    fakes.presetUUIDs[kExt1080] = kVirtualB;
    // Only switching off B fails. Switching on A has gone through by then and is not taken back.
    fakes.setActiveResults[kConfigB] = false;
    auto onA = entryFor(kVirtualA);
    onA.connected = true;
    auto offB = entryFor(kVirtualB);
    offB.connected = false;
    auto bright = entryFor(uuidOf(kExt4k));
    bright.brightness = 0.5;
    // Marked beforehand, so the test sees the mark being removed and not just left unset.
    store->activePresetID = kPresetID;
    const auto outcome = apply(presetOf({onA, offB, bright}));
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.connected);
    // There is neither a refresh nor a brightness call: the run ends inside the connection step,
    // before any settings are applied.
    EXPECT_EQ(fakes.calls,
              (std::vector<std::string>{"virtual on " + kConfigA, "virtual off " + kConfigB}));
    EXPECT_FALSE(store->activePresetID.get()) << "even though it was this preset before";
    EXPECT_EQ(namesOf(usage), std::vector<std::string>{"apply_preset failed"});
    EXPECT_FALSE(store->isApplying.get());
}

// No entry here says whether its display should be connected, so the connection step has nothing
// to change.
TEST_F(PresetApplyFakesTest, AFlaglessPresetStillRefreshesAndSkipsMissingDisplays) {
    auto gone = entryFor("UNPLUGGED");
    gone.brightness = 0.1;
    auto here = entryFor(uuidOf(kBuiltin));
    here.brightness = 0.9;
    // Still in the list but not online, which is treated like a display that is not there.
    fakes.list[1]->isOnline.set(false);
    auto offline = entryFor(uuidOf(kExt4k));
    offline.brightness = 0.3;
    const auto outcome = apply(presetOf({gone, offline, here}));
    EXPECT_TRUE(outcome.connected);
    // Only the built-in display is touched, with 0.9 arriving as 90. The two entries passed over
    // do not keep the preset from being marked active.
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"refresh", "brightness 1 90 0.5"}));
    EXPECT_EQ(store->activePresetID.get(), kPresetID);
}

// ---- Resolution on recording neighbours ----

TEST_F(PresetApplyFakesTest, AConfiguredVirtualDisplayRateWins) {
    // Display 3 stands for one of the app's virtual displays, configured at 50 Hz; its details
    // are read again after the connection step.
    fakes.virtualIDs = {kExt1080};
    // The entry below asks for 60 Hz at the size already shown; the rate configured for the
    // virtual display replaces it, so a switch to 50 is made.
    fakes.configuredRates[kExt1080] = 50;
    auto& d = *fakes.list[2];
    // Gives the renewed reading of this display's details a mode to find.
    fakes.windowServerModes[kExt1080] = *d.currentDisplayMode.get();
    apply(presetOf({modeEntryFor(uuidOf(kExt1080), 1920, 1080, false, 60)}));
    EXPECT_EQ(callsFrom("mode"), std::vector<std::string>{"mode 3 1920x1080 50"});
    EXPECT_EQ(d.currentDisplayMode.get()->refreshRate, 50);
}

TEST_F(PresetApplyFakesTest, WithoutAnyRateTheRoutesModeIsSetWithoutComparison) {
    auto& d = *fakes.list[2];
    DisplayMode m{1, 1280, 720, 1280, 720, 50, false};
    d.availableModes.set({m});
    // With no current mode and no rate in the entry there is no rate to look for. The one listed
    // mode of that size is taken with its own 50 Hz.
    d.currentDisplayMode.set(std::nullopt);
    auto e = entryFor(uuidOf(kExt1080));
    e.width = 1280;
    e.height = 720;
    apply(presetOf({e}));
    EXPECT_EQ(callsFrom("mode"), std::vector<std::string>{"mode 3 1280x720 50"});
}

// Both directions are covered: going to a mirrored HiDPI size, and leaving the mirror for a plain
// mode.
TEST_F(PresetApplyFakesTest, MirrorRoutes) {
    auto& d = *fakes.list[1];
    DisplayMode plain{1, 2560, 1440, 2560, 1440, 60, false};
    d.availableModes.set({plain});
    d.currentDisplayMode.set(plain);
    fakes.windowServerModes[kExt4k] = plain;
    // The stop has the same size as the plain mode, so it is the entry's HiDPI flag that makes the
    // mirror the route to it.
    fakes.mirrorStops[kExt4k] = {{2560, 1440}};
    auto e = entryFor(uuidOf(kExt4k));
    e.width = 2560;
    e.height = 1440;
    e.isHiDPI = true;
    // Already shown at that size: the mirror is applied and reported all the same.
    fakes.mirrored = {kExt4k};
    apply(presetOf({e}));
    EXPECT_EQ(callsFrom("mirror"), std::vector<std::string>{"mirror 2 2560x1440"});
    EXPECT_EQ(namesOf(usage), (std::vector<std::string>{"mirror_hidpi", "apply_preset"}));

    // A plain mode while mirrored: the mirror comes down first.
    DisplayMode other{2, 1920, 1080, 1920, 1080, 60, false};
    d.availableModes.set({plain, other});
    auto plainEntry = entryFor(uuidOf(kExt4k));
    plainEntry.width = 1920;
    plainEntry.height = 1080;
    // Cleared so that the comparison below covers the second run alone. The 4K is still listed as
    // mirrored from before.
    fakes.calls.clear();
    apply(presetOf({plainEntry}));
    // The mirror has to be down before the mode is set, and the remembered mirrored size is
    // dropped ahead of both.
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"refresh", "forgetMirror 2", "restoreMirror 2",
                                                     "mode 2 1920x1080 60"}));
}

// ---- Colour and virtual refresh rates ----

TEST_F(PresetApplyFakesTest, ColorStep) {
    // Profiles are tried on the 4K and reference presets on the built-in display; each case says
    // which of the two may be called.
    fakes.currentProfiles[kExt4k] = "/same.icc";
    fakes.loadableProfiles = {"/new.icc"};
    fakes.referencePresetLists[kBuiltin] = {{0, "N"}, {3, "Other"}};
    fakes.activeReferencePreset[kBuiltin] = 3;
    struct Case {
        const char* what;
        DisplayID display;
        std::optional<PresetColor> color;
        std::vector<std::string> calls;
        std::vector<std::string> events;
    };
    // The renumbered case shows why the name decides: the entry says index 3, "N", but this
    // display lists "N" at 0 and has 3 active. Going by the number, the step would find 3 already
    // active and do nothing; going by the name it sets 0. A wish that is already met, or that the
    // display cannot fulfil, makes no call and no event.
    const std::vector<Case> cases = {
        {"no colour", kExt4k, std::nullopt, {}, {}},
        {"the current profile", kExt4k, PresetColor::profile("/same.icc"), {}, {}},
        {"another profile",
         kExt4k,
         PresetColor::profile("/new.icc"),
         {"profile 2 /new.icc"},
         {"icc_profile"}},
        {"a profile that no longer loads", kExt4k, PresetColor::profile("/gone.icc"), {}, {}},
        {"renumbered: the name wins",
         kBuiltin,
         PresetColor::referencePreset(3, "N"),
         {"reference 1 0"},
         {"reference_preset"}},
        {"the active index", kBuiltin, PresetColor::referencePreset(3, "Other"), {}, {}},
        {"a name the display lacks", kBuiltin, PresetColor::referencePreset(0, "Gone"), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes.calls.clear();
        lumaren::testing::RecordingUsageEvents events;
        // A service per case with its own recorder keeps the events of the cases apart, while the
        // neighbours and their settings are shared.
        PresetService s({loop, fakes.all(&events), false, "Reading"});
        auto e = entryFor(uuidOf(c.display));
        e.color = c.color;
        runTask(loop, s.applyPreset(presetOf({e})));
        // Both kinds are checked in every case, so a call of the kind not asked for would show up
        // too.
        EXPECT_EQ(callsFrom("profile"), c.display == kExt4k ? c.calls : std::vector<std::string>{});
        EXPECT_EQ(callsFrom("reference"),
                  c.display == kBuiltin ? c.calls : std::vector<std::string>{});
        auto names = namesOf(events);
        names.pop_back();  // apply_preset
        EXPECT_EQ(names, c.events);
    }
}

// A resolution or a connected flag in an entry for a virtual display has its refresh rate applied
// again; brightness alone does not.
TEST_F(PresetApplyFakesTest, VirtualRefreshRates) {
    fakes.virtualConfigs = {{kConfigB, kVirtualB}};
    fakes.activeConfigs = {kConfigB};
    fakes.virtualIDs = {kExt1080};
    fakes.presetUUIDs[kExt1080] = kVirtualB;
    // The mode the window server reports for display 3, with values that occur nowhere else in
    // this test.
    DisplayMode now{9, 1600, 900, 3200, 1800, 75, true};
    fakes.windowServerModes[kExt1080] = now;
    struct Case {
        const char* what;
        std::vector<DisplayPresetEntry> entries;
        std::size_t reapplied;
    };
    auto brightnessOnly = entryFor(kVirtualB);
    brightnessOnly.brightness = 0.5;
    auto connected = entryFor(kVirtualB);
    connected.connected = true;
    // Matches virtual display B in spite of lower case and different last digits.
    auto sized = entryFor("0000eeee-0005-0006-0007-000812345678");
    sized.width = 1;  // routes nowhere
    sized.height = 1;
    // Has both a resolution and the connected flag, either of which would be enough on a virtual
    // display, so only its being physical keeps the count at 0.
    auto physical = entryFor(uuidOf(kExt4k));
    physical.width = 1;
    physical.height = 1;
    physical.connected = true;
    const std::vector<Case> cases = {
        {"brightness only", {brightnessOnly}, 0},
        {"connected, no resolution", {connected}, 1},
        {"a resolution, lower case", {sized}, 1},
        {"two entries, one re-application", {sized, connected}, 1},
        {"a physical display is never touched", {physical}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes.calls.clear();
        // Emptied before each case, so a mode found afterwards must have been read in during the
        // run.
        fakes.list[2]->currentDisplayMode.set(std::nullopt);
        apply(presetOf(c.entries));
        // Counted per run and not per entry: two entries for the same display still give one.
        EXPECT_EQ(fakes.count("virtualRate"), c.reapplied);
        if (c.reapplied) {
            EXPECT_EQ(fakes.list[2]->currentDisplayMode.get(), now);
        }
    }
}

// ---- Against the simulated machine, with the app's own services ----

struct PresetApplyWorldTest : ::testing::Test {
    // Builds the app's services on the given world and then a PresetService of its own over them,
    // with only the virtual displays and the mirror faked. The order counts: the world is chosen
    // before the platform is opened, and the loop runs before anything relies on the display list.
    explicit PresetApplyWorldTest(sim::World world = sim::defaultWorld()) {
        EXPECT_TRUE(roottest::useWorld(
            world, lumaren::testing::sandbox() / "worlds" / "presets-world.json"));
        EXPECT_TRUE(root.openPlatform());
        auto& m = *root.machine();
        root.displayManager();
        loop.advance(3);
        // Uses the resolution service's transaction queue, so moves and mode switches take their
        // turns in one queue.
        arrangement = std::make_unique<ArrangementService>(ArrangementService::Dependencies{
            loop, m.windowServer(), root.resolutionService().transactionQueue(), &usage, {}});
        colorProfiles = std::make_unique<ColorProfileService>(m.colorProfiles(), m.windowServer(),
                                                              platform::Paths::home().string());
        // Both callbacks ask the root at each call, so the adapter sees displays plugged in later
        // and not a list from the time it was made.
        displayList = std::make_unique<PresetDisplayListAdapter>(
            [this] { return root.displayManager().displays.get(); }, m.windowServer(),
            [this] { return &root.displayManager(); });
        resolution = std::make_unique<PresetResolutionAdapter>(root.resolutionService());
        brightness = std::make_unique<PresetBrightnessAdapter>(root.brightnessService());
        hdr = std::make_unique<PresetHDRAdapter>(root.brightnessBoost());
        arrange = std::make_unique<PresetArrangementAdapter>(*arrangement);
        gamma = std::make_unique<PresetGammaAdapter>(root.gammaService());
        references = std::make_unique<PresetReferencePresetAdapter>(root.displayPresets());
        profiles = std::make_unique<PresetColorProfileAdapter>(*colorProfiles, m.colorProfiles());
        connections =
            std::make_unique<PresetConnectionAdapter>(root.displayToggle(), &root.inputSwitch());
        settings = std::make_unique<PresetSettingsAdapter>(root.settings());
        // Holds plain pointers; the fixture's members own what they point to and have to outlive
        // the service.
        PresetNeighbours n;
        n.displayList = displayList.get();
        n.resolution = resolution.get();
        n.brightness = brightness.get();
        n.hdr = hdr.get();
        n.arrangement = arrange.get();
        n.gamma = gamma.get();
        n.referencePresets = references.get();
        n.colorProfiles = profiles.get();
        n.connections = connections.get();
        // The virtual-display and mirror services are stand-ins.
        n.virtualDisplays = &fakes;
        n.mirror = &fakes;
        n.settings = settings.get();
        n.usage = &usage;
        store = std::make_unique<PresetService>(PresetService::Dependencies{loop, n, false, "R"});
    }
    // The service goes first. The loop then runs for two more seconds, while the root and the
    // adapters still exist, so that work left queued can end.
    ~PresetApplyWorldTest() override {
        store.reset();
        loop.advance(2);
    }

    // Searches the current list at each call and gives null if the id is not in it.
    std::shared_ptr<DisplayInfo> display(DisplayID id) {
        for (const auto& d : root.displayManager().displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
    // Replaces the whole stored list, so here the stored preset and the one applied are the same
    // version at each run.
    PresetApplyOutcome apply(std::vector<DisplayPresetEntry> entries) {
        const auto preset = presetOf(std::move(entries));
        store->presets = std::vector<DisplayPreset>{preset};
        auto outcome = runTask(loop, store->applyPreset(preset));
        EXPECT_TRUE(outcome);
        return outcome.value_or(PresetApplyOutcome{});
    }
    std::vector<std::string> actionNames() const { return namesOf(usage); }

    // Declared ahead of the root, which is built on it. The root in turn comes before the adapters
    // that refer to its services.
    platform::ManualMainLoop loop;
    CompositionRoot root{loop,
                         {.environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = {}}};
    RecordingPresetNeighbours fakes;
    lumaren::testing::RecordingUsageEvents usage;
    std::unique_ptr<ArrangementService> arrangement;
    std::unique_ptr<ColorProfileService> colorProfiles;
    std::unique_ptr<PresetDisplayListAdapter> displayList;
    std::unique_ptr<PresetResolutionAdapter> resolution;
    std::unique_ptr<PresetBrightnessAdapter> brightness;
    std::unique_ptr<PresetHDRAdapter> hdr;
    std::unique_ptr<PresetArrangementAdapter> arrange;
    std::unique_ptr<PresetGammaAdapter> gamma;
    std::unique_ptr<PresetReferencePresetAdapter> references;
    std::unique_ptr<PresetColorProfileAdapter> profiles;
    std::unique_ptr<PresetConnectionAdapter> connections;
    std::unique_ptr<PresetSettingsAdapter> settings;
    // Uses all the members above, so it is the last declared and is reset first in the destructor.
    std::unique_ptr<PresetService> store;
};

}  // namespace

namespace {

// The same setup on a world in which the 1080 runs at 59.94 Hz.
struct PresetApply5994Test : PresetApplyWorldTest {
    PresetApply5994Test() : PresetApplyWorldTest(lumaren::testing::worldWith5994()) {}
};

DisplayPresetEntry modeEntry(std::string uuid, int w, int h, std::optional<bool> hidpi,
                             std::optional<double> rate) {
    auto e = entryFor(std::move(uuid));
    e.width = w;
    e.height = h;
    e.isHiDPI = hidpi;
    e.refreshRate = rate;
    return e;
}

// std::remove only moves the kept names to the front, and erase cuts off the rest. It serves tests
// with several runs, each of which adds an "apply_preset"; "apply_preset failed" is another name
// and stays, so a failed run still shows.
std::vector<std::string> without(std::vector<std::string> names, const std::string& name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    return names;
}

}  // namespace

TEST_F(PresetApplyWorldTest, CaptureOnTheDefaultWorld) {
    std::set<PresetCapture> all(kAllPresetCaptures.begin(), kAllPresetCaptures.end());
    const auto entries = store->captureEntries(all);
    ASSERT_EQ(entries.size(), 3u);
    struct Expected {
        DisplayID id;
        int w, h;
        bool hidpi;
        double rate;
        double brightness;
        double x, y;
        std::optional<bool> hdr;
    };
    // Positions lie on one shared desktop. The built-in display is 1512 wide and starts at 0, so
    // the 4K begins at 1512; the 1080 is 1920 wide and lies to the left, at -1920. Only the 4K has
    // an HDR value to capture; for the others it stays unset, which is not the same as off.
    const std::vector<Expected> expected = {
        {kBuiltin, 1512, 982, true, 120, 0.6, 0, 0, std::nullopt},
        {kExt4k, 1920, 1080, true, 60, 0.7, 1512, 0, false},
        {kExt1080, 1920, 1080, false, 60, 0.5, -1920, 0, std::nullopt},
    };
    // Relies on the entries coming in the order of the table.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = entries[i];
        const auto& x = expected[i];
        SCOPED_TRACE(x.id);
        EXPECT_EQ(e.displayUUID, display(x.id)->displayUUID());
        EXPECT_EQ(e.width, x.w);
        EXPECT_EQ(e.height, x.h);
        EXPECT_EQ(e.isHiDPI, x.hidpi);
        EXPECT_NEAR(e.refreshRate.value_or(0), x.rate, 0.01);
        // A missing value turns into -1, which is near none of the expected ones, so the check
        // fails without reading an empty optional.
        EXPECT_NEAR(e.brightness.value_or(-1), x.brightness, 1e-6);
        EXPECT_EQ(e.arrangementX, x.x);
        EXPECT_EQ(e.arrangementY, x.y);
        // A display with no adjustment is captured with the neutral one, not without any. The
        // neutral one does not count for anyImageAdjustment() below.
        EXPECT_EQ(e.imageAdjustment, GammaAdjustment{});
        EXPECT_EQ(e.hdr, x.hdr);
        EXPECT_EQ(e.connected, true);
        ASSERT_TRUE(e.color);
        // The built-in display stores its colour as a reference preset, the two external ones as a
        // profile path.
        if (x.id == kBuiltin) {
            const auto* reference = e.color->asReferencePreset();
            ASSERT_TRUE(reference);
            EXPECT_EQ(reference->index, root.displayPresets().activePresetIndex(kBuiltin));
        } else {
            const auto* profile = e.color->asProfile();
            ASSERT_TRUE(profile);
            EXPECT_NE(profile->path.find(display(x.id)->displayUUID()), std::string::npos)
                << "the display's factory profile: " << profile->path;
        }
    }
    EXPECT_TRUE(store->anyHDRDisplay());
    EXPECT_FALSE(store->anyImageAdjustment());
}

// The root's own store hears the services' manual changes and the settings' shortcuts.
TEST_F(PresetApplyWorldTest, TheRootWiresTheStoreAsItsServicesNeighbour) {
    // This service belongs to the root and is separate from the fixture's store, which the root
    // knows nothing about.
    auto& presets = root.presetService();
    presets.activePresetID = kPresetID;
    // Set by hand to stand for a run without starting one.
    presets.isApplying = true;
    root.brightnessService().setBrightness(40, display(kExt1080), false);
    EXPECT_EQ(presets.activePresetID.get(), kPresetID) << "not during a run";
    presets.isApplying = false;
    root.brightnessService().setBrightness(30, display(kExt1080), false);
    EXPECT_FALSE(presets.activePresetID.get());

    auto preset = presetOf({});
    presets.addPreset(preset);
    const KeyboardShortcut brightnessKey{144, 0x100, "B"};
    const KeyboardShortcut hidpiKey{4, 0x900, "H"};
    root.settings().brightnessUpShortcut = brightnessKey;
    root.settings().hidpiShortcut = hidpiKey;
    // The preset takes the same keys as the brightness shortcut, and that one stays; the HiDPI
    // shortcut below has to give way instead.
    presets.commitShortcut(brightnessKey, kPresetID);
    EXPECT_EQ(root.settings().brightnessUpShortcut.get(), brightnessKey);
    // Differs from hidpiKey only in its last field, so that field plays no part in finding the
    // clash.
    presets.commitShortcut(KeyboardShortcut{4, 0x900, "other"}, kPresetID);
    EXPECT_FALSE(root.settings().hidpiShortcut.get());
    // The stored value has to go too, not just the one in memory.
    EXPECT_FALSE(root.defaults().objectExists("lumaren.hidpiShortcut"));
    // The settings store takes a shortcut back for one of its own actions.
    root.settings().assignStaticShortcut(KeyboardShortcut{4, 0x900, "x"},
                                         [&](const auto& s) { root.settings().muteShortcut = s; });
    EXPECT_FALSE(presets.presets.get()[0].shortcut);
    loop.runUntilIdle();  // the settings store's worker writes the file
    // The file is read back because the change in memory does not show that the removal was saved.
    const auto file = decodePresetsFile(
        lumaren::testing::readFile(root.settings().supportDir() / "presets.json"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->at(0).shortcut);
}

TEST_F(PresetApply5994Test, AStoredRateHalfAHertzAwayNeedsNoSwitch) {
    ASSERT_NEAR(display(kExt1080)->currentDisplayMode.get()->refreshRate, 59.94, 0.001);
    // The display shows 59.94 Hz and the entries ask for 60, a gap of 0.06 that counts as the same
    // rate. The first entry also asks for HiDPI; that too ends without a switch and without a
    // failure.
    const auto outcome =
        apply({modeEntry(display(kExt1080)->displayUUID(), 1920, 1080, true, 60),
               modeEntry(display(kExt1080)->displayUUID(), 1920, 1080, false, 60)});
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(actionNames(), std::vector<std::string>{"apply_preset"});
    EXPECT_EQ(fakes.count("forgetMirror 3"), 2u)
        << "the remembered mirrored size is dropped even without a switch";
}

TEST_F(PresetApplyWorldTest, ResolutionAgainstTheMachine) {
    auto& ws = root.machine()->windowServer();
    const auto uuid4k = display(kExt4k)->displayUUID();
    // The 4K at 50 Hz, then a preset at 60 Hz: the 60 Hz mode of that size.
    std::optional<DisplayMode> at50;
    for (const auto& m : display(kExt4k)->availableModes.get())
        if (m.width == 1920 && m.height == 1080 && m.isHiDPI && m.refreshRate == 50) at50 = m;
    ASSERT_TRUE(at50);
    // Goes straight to the resolution service, so this preparation leaves no action in usage, and
    // the "resolution" found below comes from the preset.
    ASSERT_EQ(runTask(loop, root.resolutionService().performSetDisplayModeAction(*at50, kExt4k)),
              true);
    auto outcome = apply({modeEntry(uuid4k, 1920, 1080, true, 60)});
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution", "apply_preset"}));
    // The machine and the app's model of the display are checked separately, since one could
    // change without the other.
    EXPECT_EQ(DisplayMode::currentMode(ws, kExt4k)->refreshRate, 60);
    EXPECT_EQ(display(kExt4k)->currentDisplayMode.get()->refreshRate, 60);

    // 120 Hz stored, the size offered only at lower rates: the route's mode, already shown.
    outcome = apply({modeEntry(uuid4k, 1920, 1080, true, 120)});
    // The actions of both runs are in the list, so a single "resolution" means that this run added
    // none.
    EXPECT_EQ(without(actionNames(), "apply_preset"), std::vector<std::string>{"resolution"})
        << "no second switch";

    // A size the display lacks at all: a step the preset could not take.
    outcome = apply({modeEntry(uuid4k, 1111, 777, true, 60)});
    EXPECT_EQ(outcome.failures, (std::vector<Failure>{{Step::modeSwitch, uuid4k}}));
    EXPECT_EQ(without(actionNames(), "apply_preset"), std::vector<std::string>{"resolution"});
    // The display keeps the size it had before the failed step.
    EXPECT_EQ(DisplayMode::currentMode(ws, kExt4k)->width, 1920);
}

TEST_F(PresetApplyWorldTest, ArrangementAndBrightnessAgainstTheMachine) {
    auto& ws = root.machine()->windowServer();
    auto move = entryFor(display(kExt1080)->displayUUID());
    // Rounded away from zero to -1920, where the display already stands, while -10.5 below becomes
    // -11, so in effect it moves only up.
    move.arrangementX = -1919.5;
    move.arrangementY = -10.5;
    // Extra Brightness on: the ramp goes above 100.
    ASSERT_EQ(runTask(loop, root.brightnessBoost().setEnabled(true, display(kBuiltin))), true);
    auto bright = entryFor(display(kBuiltin)->displayUUID());
    // Means 130 percent, which is within reach only because the boost was enabled first.
    bright.brightness = 1.3;
    const auto outcome = apply({move, bright});
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(ws.bounds(kExt1080).origin.x, -1920);
    EXPECT_EQ(ws.bounds(kExt1080).origin.y, -11);
    // Brightness is reached through a ramp, so the loop gets time to finish it before the value is
    // read.
    loop.advance(2);
    EXPECT_NEAR(display(kBuiltin)->brightness.get(), 130, 1e-6);
    EXPECT_EQ(store->activePresetID.get(), kPresetID)
        << "the ramp's own change notice came while the run went on";
}

TEST_F(PresetApplyWorldTest, MirrorRoutesOnAnUltraWide) {
    auto plugged = root.machine()->plug("uw34");
    ASSERT_TRUE(plugged);
    // The new display needs loop time before it appears in the display list.
    loop.advance(3);
    const DisplayID uw = *plugged;
    auto d = display(uw);
    ASSERT_TRUE(d);
    // Tells the faked mirror service that this size can be had through a mirror, which is what
    // sends the HiDPI entry there.
    fakes.mirrorStops[uw] = {{3440, 1440}};
    const auto outcome = apply({modeEntry(d->displayUUID(), 3440, 1440, true, 100)});
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(fakes.count("mirror " + std::to_string(uw) + " 3440x1440"), 1u);
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"mirror_hidpi", "apply_preset"}));

    // Shown through its mirror, a plain mode needs the mirror down first; when that fails the
    // mode stays.
    fakes.mirrored = {uw};
    fakes.restoreSucceeds = false;
    const auto before = DisplayMode::currentMode(root.machine()->windowServer(), uw);
    std::optional<DisplayMode> other;
    // Another width is needed, or the entry might already be met. HiDPI modes are left out, so the
    // entry asks for a plain mode and not for a mirror.
    for (const auto& m : d->availableModes.get())
        if (!m.isHiDPI && before && m.width != before->width) other = m;
    ASSERT_TRUE(other);
    const auto second = apply(
        {modeEntry(d->displayUUID(), other->width, other->height, false, other->refreshRate)});
    EXPECT_EQ(second.failures, (std::vector<Failure>{{Step::mirrorRestore, d->displayUUID()}}));
    // The one entry is from the first run; the failed restore added neither a mirror nor a
    // resolution action.
    EXPECT_EQ(without(actionNames(), "apply_preset"), std::vector<std::string>{"mirror_hidpi"});
    // No switch was tried after the failed restore, so the machine still shows the mode noted
    // before.
    EXPECT_EQ(DisplayMode::currentMode(root.machine()->windowServer(), uw), before);
}

// The colour system can block: a preset's profile is given off the main loop within its
// time-out, so one that hangs fails the colour step and holds the loop no longer than that.
TEST_F(PresetApplyWorldTest, AHungProfileAssignmentFailsTheColourStepWithinItsTimeOut) {
    // Makes the simulated colour system hang when a profile is set, and stays in force until
    // cleared below.
    ASSERT_TRUE(root.machine()->setFault("cp.set=hang"));
    auto e = entryFor(display(kExt4k)->displayUUID());
    e.color = PresetColor::profile("/System/Library/ColorSync/Profiles/AdobeRGB1998.icc");
    // Read from the loop's own clock, the one the run's waiting is measured against here.
    const double start = loop.clock().monotonic();
    const auto outcome = apply({e});
    // The extra second leaves room for the rest of the run around the time-out.
    EXPECT_LE(loop.clock().monotonic() - start, PresetService::kProfileTimeout + 1.0);
    EXPECT_EQ(outcome.failures,
              (std::vector<Failure>{{Step::colorChange, display(kExt4k)->displayUUID()}}));
    // Clears the fault and lets the loop run dry, so that anything still queued is handled before
    // the fixture is taken down.
    root.machine()->clearFault("cp.set");
    loop.runUntilIdle();
}
