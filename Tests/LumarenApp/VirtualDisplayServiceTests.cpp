/*
 * Runs the virtual display service against the fixture's simulated machine, window server,
 * settings store and loop. A test stores any earlier records first, since makeOverDefaults builds
 * a service that reads them as it starts; it then runs an operation to its end, or starts it and
 * advances the loop by hand. The outcome is checked in several places that have to agree: the
 * displays online, the active ids, the list in memory, the stored bytes and the reported actions.
 * Faults set on the machine make single steps hang, lag or fail.
 */
#include <gtest/gtest.h>

#include "LumarenApp/VirtualDisplayTestSupport.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/hidpi/MirrorService.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"

using namespace lumaren;
using namespace lumaren::virtualtest;

namespace {

// 75 Hz differs from the 120 and 144 used in the edits below, so a display's current rate tells
// which version of the record it was made from.
VirtualDisplayConfig plain(const char* id = kIdA) {
    return {idOf(id), "Desk", 1920, 1080, 75, false, false, std::nullopt};
}
VirtualDisplayConfig hidpi(const char* id = kIdA) {
    return {idOf(id), "Studio", 3840, 2160, 60, true, false, true};
}

// Adds two views to the fixture: stored() decodes the saved bytes instead of asking the service,
// so it shows what a later start would load, and actions() gives the reported actions as short
// strings. stored() returns an empty list for a missing value as well as for an empty one; a test
// that needs the difference asks defaults directly.
struct VirtualDisplayTest : VirtualDisplayFixture {
    std::vector<VirtualDisplayConfig> stored() {
        const auto data = defaults.dataForKey(VirtualDisplayService::kConfigsKey);
        return data ? decodeVirtualDisplayConfigs(*data).configs
                    : std::vector<VirtualDisplayConfig>{};
    }
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        const auto all = usage.actions();
        for (std::size_t i = skipped; i < all.size(); ++i)
            if (const auto& a = all[i]; true)
                out.push_back(a.name + (a.success ? " ok" : " failed"));
        return out;
    }

    // How many of the earliest actions actions() leaves out. A test sets it to the current count
    // to look only at what follows.
    std::size_t skipped = 0;
};

}  // namespace

TEST_F(VirtualDisplayTest, AHiDPIRecordComesUpLookingLikeHalfItsSize) {
    auto& s = makeOverDefaults();
    ASSERT_EQ(run(s.addAndCreate(hidpi())), true);
    const auto own = ownDisplays();
    ASSERT_EQ(own.size(), 1u);
    const DisplayID d = own[0];
    // Both numbers come from the first eight bytes of the record's id, which is how a display can
    // be matched to its record.
    EXPECT_EQ(ws.modelNumber(d), 0x12345678u);
    EXPECT_EQ(ws.serialNumber(d), 0x9ABCDEF0u);
    const auto current = ws.currentMode(d);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->width, 1920u);
    EXPECT_EQ(current->pixelWidth, 3840u);
    EXPECT_EQ(s.displayID(idOf(kIdA)), d);
    EXPECT_TRUE(s.isVirtualDisplay(d));
    EXPECT_FALSE(s.isVirtualDisplay(2));
    EXPECT_EQ(s.configuredRefreshRate(d), 60.0);
    EXPECT_EQ(s.configuredRefreshRate(2), std::nullopt);
    EXPECT_EQ(stored(), (std::vector<VirtualDisplayConfig>{hidpi()}));
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_create ok"}));
    EXPECT_EQ(snapshots, 1);
    const auto apply = machine.events().ofKind("vd.apply").back();
    EXPECT_EQ(apply["hiDPI"], true);
    // Three sizes, 3840, 1920 and 960 wide, at five rates each.
    EXPECT_EQ(apply["modes"], 15);
    // The panel stays open until 1.5 s after the creation.
    EXPECT_TRUE(guard.suppressAutoDismiss);
    loop.advance(1.6);
    EXPECT_FALSE(guard.suppressAutoDismiss);
}

TEST_F(VirtualDisplayTest, PlainRecordsAndRecordsThatCannotBeMade) {
    auto& s = makeOverDefaults();
    // Too small: nothing happens at all, the panel guard included.
    auto none = plain();
    none.width = 0;
    EXPECT_EQ(run(s.performCreateAction(none)), false);
    EXPECT_EQ(guard.suppressGeneration, 0);
    EXPECT_EQ(events("vd.create"), 0u);

    // Without HiDPI: five modes, HiDPI off, no snapshot, and the default name.
    auto unnamed = plain();
    unnamed.name = "";
    EXPECT_EQ(run(s.performCreateAction(unnamed)), true);
    EXPECT_EQ(snapshots, 0);
    EXPECT_EQ(machine.events().ofKind("vd.create").back()["name"], "Lumaren Virtual");
    const auto apply = machine.events().ofKind("vd.apply").back();
    EXPECT_EQ(apply["hiDPI"], false);
    // The record's 75 Hz is already one of the five standard rates and adds no sixth.
    EXPECT_EQ(apply["modes"], 5);
    EXPECT_TRUE(stored().empty());  // performCreateAction stores nothing

    // A refused snapshot stops a HiDPI record before the window server is asked.
    snapshotSucceeds = false;
    EXPECT_EQ(run(s.performCreateAction(hidpi(kIdB))), false);
    // The one creation counted is that of the unnamed record above, so the HiDPI record was given
    // up before its own request.
    EXPECT_EQ(events("vd.create"), 1u);
}

TEST_F(VirtualDisplayTest, AHungApplyGivesFalseAtTenSecondsAndLeavesNoDisplay) {
    auto& s = makeOverDefaults();
    ASSERT_TRUE(machine.setFault("vd.apply=hang"));
    const double started = now();
    EXPECT_EQ(run(s.addAndCreate(plain())), false);
    EXPECT_NEAR(finishedAt - started, 10.0, 0.06);
    EXPECT_TRUE(ownDisplays().empty());
    // A failed add leaves no trace in the list either: the record is in neither the active ids nor
    // the configs, so there is nothing to take back after a false answer.
    EXPECT_TRUE(s.activeConfigIDs.get().empty());
    EXPECT_TRUE(s.configs.get().empty());
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_create failed"}));
}

TEST_F(VirtualDisplayTest, TwoQuickEditsLeaveTheDisplayOfTheLastOne) {
    auto& s = makeOverDefaults();
    ASSERT_EQ(run(s.addAndCreate(plain())), true);
    auto first = plain();
    first.refreshRate = 120;
    auto second = plain();
    second.refreshRate = 144;
    auto a = std::make_shared<std::optional<bool>>();
    auto b = std::make_shared<std::optional<bool>>();
    // Both edits are started without advancing the loop in between, so the second arrives while
    // the first is unfinished. Each result stays empty until its operation ends, which is how the
    // wait below notices the end.
    start(s.performUpdateConfigAction(first), a);
    start(s.performUpdateConfigAction(second), b);
    // Waits at most 400 × 0.05 = 20 s of virtual time, so an edit that does not finish fails the
    // test instead of blocking it.
    for (int i = 0; i < 400 && !*b; ++i) loop.advance(0.05);
    EXPECT_EQ(*a, true);
    EXPECT_EQ(*b, true);
    // Another second lets a late removal or creation reach the online list. Counting at once could
    // miss a display left over from the first edit.
    loop.advance(1.0);
    const auto own = ownDisplays();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(ws.currentMode(own[0])->refreshRate, 144);
    EXPECT_EQ(s.configs.get(), (std::vector<VirtualDisplayConfig>{second}));
    EXPECT_EQ(stored(), (std::vector<VirtualDisplayConfig>{second}));
}

TEST_F(VirtualDisplayTest, ACreationThatEndsAfterItsRecordWentLetsItsDisplayGo) {
    auto& s = makeOverDefaults();
    // The apply step takes 2 s and the record is withdrawn after 0.5 s, so the withdrawal falls in
    // the middle of the creation. The first round uses removeConfig and the second destroyAll;
    // each ends with nothing left, which gives the next a clean start.
    ASSERT_TRUE(machine.setFault("vd.apply=delay:2"));
    for (int way = 0; way < 2; ++way) {
        auto done = std::make_shared<std::optional<bool>>();
        start(s.addAndCreate(plain()), done);
        loop.advance(0.5);
        if (way == 0)
            s.removeConfig(idOf(kIdA));
        else
            s.destroyAll();
        for (int i = 0; i < 200 && !*done; ++i) loop.advance(0.05);
        // The creation reports failure although its apply step was only slow: the record it was
        // for has gone, and its display must not outlive it.
        EXPECT_EQ(*done, false) << way;
        loop.advance(1.0);
        EXPECT_TRUE(ownDisplays().empty()) << way;
        EXPECT_TRUE(s.activeConfigIDs.get().empty());
        EXPECT_TRUE(s.configs.get().empty());
    }
}

TEST_F(VirtualDisplayTest, EditsSwitchesAndRemoval) {
    auto& s = makeOverDefaults();
    ASSERT_EQ(run(s.addAndCreate(plain())), true);
    const auto before = ownDisplays();
    // Leaves the first creation out of actions(), so the checks below see only the reports of the
    // edits and switches.
    skipped = usage.actions().size();

    // A new name alone is stored; the display stays as it was made.
    auto renamed = plain();
    renamed.name = "Renamed";
    EXPECT_EQ(run(s.performUpdateConfigAction(renamed)), true);
    // Comparing the ids shows that the display was not made again, since this is the same list as
    // before the edit. The rename is not reported as an action either.
    EXPECT_EQ(ownDisplays(), before);
    EXPECT_EQ(stored()[0].name, "Renamed");
    EXPECT_TRUE(actions().empty());

    // An unknown record is refused and nothing is stored.
    EXPECT_EQ(run(s.performUpdateConfigAction(plain(kIdB))), false);
    EXPECT_EQ(stored().size(), 1u);

    // Switching on an active, online record answers at once; an unknown one is refused.
    EXPECT_EQ(run(s.setActive(true, idOf(kIdA))), true);
    EXPECT_EQ(run(s.setActive(true, idOf(kIdB))), false);
    // Off: the display leaves the online list.
    EXPECT_EQ(run(s.setActive(false, idOf(kIdA))), true);
    EXPECT_TRUE(ownDisplays().empty());
    // Switching off something already off counts as success, so a caller may repeat the call
    // without checking the state first.
    EXPECT_EQ(run(s.setActive(false, idOf(kIdA))), true);  // already off

    // An inactive record's new size is only stored.
    auto larger = renamed;
    larger.width = 2560;
    larger.height = 1440;
    EXPECT_EQ(run(s.performUpdateConfigAction(larger)), true);
    EXPECT_TRUE(ownDisplays().empty());
    EXPECT_EQ(stored()[0].width, 2560);

    // Back on (reported), then a new rate makes it again (reported).
    EXPECT_EQ(run(s.setActive(true, idOf(kIdA))), true);
    auto faster = larger;
    faster.refreshRate = 120;
    EXPECT_EQ(run(s.performUpdateConfigAction(faster)), true);
    ASSERT_EQ(ownDisplays().size(), 1u);
    EXPECT_EQ(ws.currentMode(ownDisplays()[0])->refreshRate, 120);
    // Just two reports: switching off, the refused calls and the size edit of the inactive record
    // add none.
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_create ok", "virtual_create ok"}));

    // Removal: the display goes, the record too; an unknown id still saves and reports.
    skipped = usage.actions().size();
    s.removeConfig(idOf(kIdA));
    s.removeConfig(idOf(kIdB));
    loop.advance(1.0);
    EXPECT_TRUE(ownDisplays().empty());
    EXPECT_TRUE(stored().empty());
    // The key still exists and holds an empty list. Removing the last record saves that list
    // rather than deleting the value.
    EXPECT_TRUE(defaults.objectExists(VirtualDisplayService::kConfigsKey));
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_delete ok", "virtual_delete ok"}));
}

TEST_F(VirtualDisplayTest, AutoCreateRecordsComeUpAtLaunchUnlessTheirDisplayExists) {
    auto a = plain();
    a.autoCreate = true;
    auto b = hidpi(kIdB);
    b.autoCreate = true;
    defaults.setData(VirtualDisplayService::kConfigsKey, encodeVirtualDisplayConfigs({a, b}));
    // Another holder already shows b's display.
    auto existing = ws.createVirtualDisplay(
        {"Elsewhere", 0xEEEE, b.productID(), b.serialNumber(), {100, 100}, 1920, 1080});
    // The display has to be online before the service is built, hence the half second, or the
    // launch check would not find it.
    ASSERT_TRUE(existing && existing->applySettings({false, {{1920, 1080, 60}}}));
    loop.advance(0.5);

    auto& s = makeOverDefaults();
    EXPECT_EQ(s.configs.get(), (std::vector<VirtualDisplayConfig>{a, b}));
    loop.advance(0.75);
    EXPECT_TRUE(s.activeConfigIDs.get().empty());  // not before 0.8 s
    loop.advance(3.0);
    // Both records were loaded, yet only a was made. Skipping b is not a failure, so the single
    // report is a's creation.
    EXPECT_EQ(s.activeConfigIDs.get(), (std::set<std::string>{a.idString()}));
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_create ok"}));
    // Nothing was written back at start-up.
    EXPECT_FALSE(defaults.objectExists(VirtualDisplayService::kUnreadableKey));
}

// A bad record no longer empties the list, and the stored value is kept aside before the first
// save replaces it.
TEST_F(VirtualDisplayTest, ABadRecordAmongGoodOnesIsKeptAsideAndTheRestWork) {
    auto good = plain();
    good.autoCreate = true;
    const std::string goodJSON = good.toJSON().dump();
    const std::string original =
        "[" + goodJSON +
        R"(,{"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","name":"Bad","width":"wide"}])";
    defaults.setData(VirtualDisplayService::kConfigsKey,
                     std::vector<std::uint8_t>(original.begin(), original.end()));

    auto& s = makeOverDefaults();
    EXPECT_EQ(s.configs.get(), (std::vector<VirtualDisplayConfig>{good}));
    // Records are counted from 0, so record 1 is the second in the array.
    EXPECT_TRUE(logged("Stored virtual display left out: record 1"));
    loop.advance(2.0);
    EXPECT_EQ(s.activeConfigIDs.get().size(), 1u);

    // This add causes the first save since loading. The save writes only the records in memory,
    // which no longer include the bad one, so the original bytes must be copied to the second key
    // before it.
    ASSERT_EQ(run(s.addAndCreate(hidpi(kIdB))), true);
    const auto kept = defaults.dataForKey(VirtualDisplayService::kUnreadableKey);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), original);
    EXPECT_EQ(stored(), (std::vector<VirtualDisplayConfig>{good, hidpi(kIdB)}));

    // Kept once: a later save leaves the copy alone.
    s.removeConfig(idOf(kIdA));
    // The copy is compared with the earlier one byte for byte. Were it taken again at this save,
    // the list already cleaned would replace the only text that still has the bad record.
    EXPECT_EQ(defaults.dataForKey(VirtualDisplayService::kUnreadableKey), kept);
}

// A stored record of a size the create commands refuse used to be created at launch.
TEST_F(VirtualDisplayTest, AStoredSizeTheCreateCommandsRefuseIsNotCreatedAtLaunch) {
    auto huge = plain();
    huge.autoCreate = true;
    huge.width = 2147483647;
    huge.height = 2147483647;
    auto fine = plain(kIdB);
    fine.autoCreate = true;
    // Encoding does not check the size, so the huge record really is in the stored value and it is
    // the loading that refuses it.
    defaults.setData(VirtualDisplayService::kConfigsKey, encodeVirtualDisplayConfigs({huge, fine}));
    auto& s = makeOverDefaults();
    EXPECT_EQ(s.configs.get(), (std::vector<VirtualDisplayConfig>{fine}));
    EXPECT_TRUE(logged("Stored virtual display left out: record 0: its size 2147483647 "));
    loop.advance(4.0);
    EXPECT_EQ(s.activeConfigIDs.get(), (std::set<std::string>{fine.idString()}));
    // One creation event in all: the refused record did not even reach the window server.
    EXPECT_EQ(events("vd.create"), 1u);
}

// Two stored records with one id: switching or removing the one used to act on both.
TEST_F(VirtualDisplayTest, ARepeatedStoredIdGetsAFreshOneAtLoad) {
    auto first = plain();
    first.name = "K";
    auto second = plain();
    second.name = "K2";
    second.width = 2560;
    second.height = 1440;
    defaults.setData(VirtualDisplayService::kConfigsKey,
                     encodeVirtualDisplayConfigs({first, second}));
    auto& s = makeOverDefaults();
    const auto configs = s.configs.get();
    // The first record keeps the id and the later one gets a new one, with its name and size
    // untouched, so whatever refers to the old id still finds the first.
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0], first);
    EXPECT_NE(configs[1].id, first.id);
    EXPECT_EQ(configs[1].name, "K2");
    EXPECT_EQ(configs[1].width, 2560);
    EXPECT_TRUE(logged("\"K2\" repeats the id " + first.idString() + "; it is now " +
                       configs[1].idString()));
    // The new id is saved during loading. Otherwise the next start would read the repeated id
    // again and give the record yet another one.
    EXPECT_EQ(stored(), configs);  // kept

    // Each is switched and removed on its own.
    ASSERT_EQ(run(s.setActive(true, configs[0].id)), true);
    ASSERT_EQ(run(s.setActive(true, configs[1].id)), true);
    EXPECT_EQ(ownDisplays().size(), 2u);
    ASSERT_EQ(run(s.setActive(false, configs[1].id)), true);
    // Displays take their product and serial numbers from the id, so with separate ids switching
    // off the second record leaves the first one's display alone.
    EXPECT_TRUE(isOn(kIdA));
    EXPECT_EQ(ownDisplays().size(), 1u);
    s.removeConfig(configs[1].id);
    EXPECT_EQ(stored(), (std::vector<VirtualDisplayConfig>{first}));
}

TEST_F(VirtualDisplayTest, UnreadableDataGivesAnEmptyListUntilTheFirstAdd) {
    defaults.setData(VirtualDisplayService::kConfigsKey, {'n', 'o', 'p', 'e'});
    auto& s = makeOverDefaults();
    EXPECT_TRUE(s.configs.get().empty());
    // The first add replaces the unreadable value with a list of one record, and the old bytes
    // move to the second key at that moment.
    ASSERT_EQ(run(s.addAndCreate(plain())), true);
    EXPECT_EQ(stored(), (std::vector<VirtualDisplayConfig>{plain()}));
    EXPECT_EQ(*defaults.dataForKey(VirtualDisplayService::kUnreadableKey),
              (std::vector<std::uint8_t>{'n', 'o', 'p', 'e'}));
    // A failed add stores nothing.
    ASSERT_TRUE(machine.setFault("vd.create=refuse"));
    EXPECT_EQ(run(s.addAndCreate(plain(kIdB))), false);
    EXPECT_EQ(stored().size(), 1u);
}

// The clean-up 1.5 s after a creation lowers only its own raise of the panel guard.
TEST_F(VirtualDisplayTest, TheGuardStaysUpForALaterParty) {
    auto& s = makeOverDefaults();
    ASSERT_EQ(run(s.addAndCreate(plain())), true);
    // begin() hands out a value that names this particular raise, and clear() takes it back. The
    // clean-up at 1.5 s brings an older one and so leaves the guard up; clearing with the newer
    // one lowers it.
    const int later = guard.begin();  // an administrator prompt opens meanwhile
    loop.advance(2.0);
    EXPECT_TRUE(guard.suppressAutoDismiss);
    guard.clear(later);
    EXPECT_FALSE(guard.suppressAutoDismiss);
}

TEST_F(VirtualDisplayTest, TheRecordsRateComesBackKeepingSizeAndHiDPI) {
    auto& s = makeOverDefaults();
    ASSERT_EQ(run(s.addAndCreate(hidpi())), true);
    const DisplayID d = ownDisplays()[0];
    // Someone moved it to 50 Hz at the same look.
    const auto modes = ws.modes(d, true);
    ASSERT_TRUE(modes);
    for (const auto& m : *modes)
        if (m.width == 1920 && m.pixelWidth == 3840 && m.refreshRate == 50) {
            // The mode must match in look and in pixels: the list also holds modes that look 1920
            // wide with 1920 pixels. If none matched, nothing would be applied and the check after
            // the loop would stop the test.
            ASSERT_EQ(run(resolution.applyModeSync(m, d, platform::ConfigScope::session)), true);
        }
    ASSERT_EQ(ws.currentMode(d)->refreshRate, 50);
    run(s.applyConfiguredRefreshRate(d));
    EXPECT_EQ(ws.currentMode(d)->refreshRate, 60);
    // The rate goes back from 50 to the record's 60 while the look stays 1920 wide; the service
    // must not fall back to the full 3840 to get the rate.
    EXPECT_EQ(ws.currentMode(d)->width, 1920u);
    // Not one of ours: nothing happens.
    const auto before = ws.currentMode(2);
    run(s.applyConfiguredRefreshRate(2));
    EXPECT_EQ(ws.currentMode(2), before);
}

TEST_F(VirtualDisplayTest, TheOnlyActiveDisplayIsNeverSwitchedOff) {
    auto& s = makeOverDefaults();
    ASSERT_EQ(run(s.addAndCreate(plain())), true);
    const DisplayID v = ownDisplays()[0];
    // Every physical display shows the virtual one: it is the only active display.
    for (const DisplayID d : {1u, 2u, 3u}) ASSERT_TRUE(MirrorService::configureMirror(ws, d, v));
    loop.advance(1.0);
    ASSERT_EQ(ws.activeDisplays().value_or(std::vector<DisplayID>{}), std::vector<DisplayID>{v});
    EXPECT_EQ(run(s.setActive(false, idOf(kIdA))), false);
    // The refusal changes nothing: the display stays online and its record stays active, so the
    // service and the window server still agree.
    EXPECT_EQ(ownDisplays(), std::vector<DisplayID>{v});
    EXPECT_EQ(s.activeConfigIDs.get().size(), 1u);
    // Ends the mirroring by naming the null display as the source, so the physical displays are
    // independent again before the fixture is taken down.
    for (const DisplayID d : {1u, 2u, 3u})
        ASSERT_TRUE(MirrorService::configureMirror(ws, d, platform::kNullDisplay));
}

TEST_F(VirtualDisplayTest, PresetsStoreTheRecordsUUIDForItsDisplay) {
    auto& s = makeOverDefaults();
    ASSERT_EQ(run(s.addAndCreate(plain())), true);
    const DisplayID v = ownDisplays()[0];
    DisplayManagerAccessor accessor;
    // The manager reads the same simulated machine as the service, so its list holds the virtual
    // display next to the physical ones.
    DisplayManager manager({loop,
                            ws,
                            machine.screens(),
                            machine.registry(),
                            machine.nativeBrightness(),
                            defaults,
                            reconfig,
                            accessor,
                            {},
                            false});
    std::shared_ptr<DisplayInfo> own, physical;
    for (const auto& d : manager.displays.get()) {
        if (d->displayID == v) own = d;
        if (d->displayID == 2) physical = d;
    }
    ASSERT_TRUE(own && physical);
    // For its own display the service gives the UUID worked out from the record's id, which is the
    // same whenever the display is made again. The display's own UUID differs here, and a physical
    // display simply keeps its own.
    EXPECT_EQ(s.presetUUID(*own), "0000EEEE-1234-5678-9ABC-DEF000000000");
    EXPECT_NE(own->displayUUID(), s.presetUUID(*own));
    EXPECT_EQ(s.presetUUID(*physical), physical->displayUUID());
}
