/*
 * Exercises the display manager on a simulated machine with virtual time, against fakes that log
 * the calls it makes to its neighbours. A test usually builds the manager, lets the loop settle,
 * clears the log, changes something on the machine, and then compares the log, the published list
 * and the usage events. Displays 1, 2 and 3 are the built-in panel and two external ones. Time is
 * moved on by hand, so follow-ups can be pinned to exactly 0.3 s and 3.0 s. Clearing the fakes
 * leaves the usage events alone, so their count runs on.
 */
#include "LumarenApp/DisplayTestSupport.hpp"
#include "Platform/Runtime/Motion.hpp"

using namespace lumaren;
using namespace lumaren::displaytest;
using Strings = std::vector<std::string>;

namespace {

Strings sorted(Strings s) {
    std::sort(s.begin(), s.end());
    return s;
}

// Drops every copy of a name found in gone, not one for one: {a, b, a} without {a} leaves {b}.
// What is left keeps its order.
Strings without(const Strings& all, const Strings& gone) {
    Strings out;
    for (const auto& s : all)
        if (std::find(gone.begin(), gone.end(), s) == gone.end()) out.push_back(s);
    return out;
}

using TheDisplayList = DisplayFixture;

TEST_F(TheDisplayList, TheFirstRebuildAddsEveryDisplayAndTellsTheServicesInOrder) {
    // Must be set before the manager is made, since the first rebuild runs inside its construction
    // and reads the location into the fingerprint.
    fakes.locations[2] = "IOService:/sim/ext4k";
    makeManager();

    EXPECT_EQ(idsOf(manager->displays.get()), "1,2,3");
    EXPECT_EQ(accessor.displays, manager->displays.get());
    const Strings atConstruction{
        "setDisplayManager",
        "invalidateAllChannelMappings",
        "emptyAudioOutputTies",
        "invalidateDDCTopology 2,3",  // every external channel counts as changed at first
        "mirrorReconcile 1,2,3",
        "migrateLegacyGamma 1,2,3",
        "migrateLegacySoftBrightness 1,2,3",
        "refreshVolume 1",
        "refreshVolume 2",
        "refreshVolume 3",
        "toggleReconcile",
        "reapplyParkedIfDocked",
        "recoverStrandedMirrors",
        "startObservingNativeBrightness 1,2,3",
    };
    EXPECT_EQ(fakes.names(), atConstruction);
    EXPECT_EQ(fakes.manager, manager.get());
    EXPECT_TRUE(fakes.lastPrevious.empty());
    // A fingerprint starts with vendor and product (12705 and 19239 for display 2, as in its usage
    // event) and ends with the location. Display 3 has no location set, so its text ends in the
    // slash; display 1 is built in and gets no entry.
    const ChannelFingerprints fingerprints{{2, "12705/19239/14975/IOService:/sim/ext4k"},
                                           {3, "12705/9240/0/"}};
    EXPECT_EQ(fakes.lastCurrent, fingerprints);
    EXPECT_EQ(manager->externalChannelFingerprints(), fingerprints);

    const auto events = usage.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, vy::Events::display_inventory);
    EXPECT_EQ(events[0].payload, (nlohmann::json{{"vendor_id", 0x0610},
                                                 {"product_id", 0xA050},
                                                 {"width", 3024},
                                                 {"height", 1964},
                                                 {"built_in", true}}));
    EXPECT_EQ(events[1].payload, (nlohmann::json{{"vendor_id", 12705},
                                                 {"product_id", 19239},
                                                 {"width", 3840},
                                                 {"height", 2160},
                                                 {"built_in", false}}));
}

TEST_F(TheDisplayList, EachAddedDisplayGetsItsFollowUpsOnTime) {
    makeManager();
    // Taken before the loop runs: construction also happens at time 0, so its calls must be
    // subtracted to see what the loop did at that time.
    const auto constructed = fakes.names();
    settle();
    // At once: the brightness of each display, then modes and luminance, then mirroring for
    // the external ones (in whichever order their details finish).
    EXPECT_EQ(sorted(without(fakes.namesAt(0), constructed)),
              sorted({"refreshBrightness 1", "refreshBrightness 2", "refreshBrightness 3",
                      "reapplySaved 2", "reapplySaved 3"}));
    EXPECT_FALSE(display(2)->availableModes->empty());
    EXPECT_EQ(display(2)->nominalMaxNits.get(), 350.0);

    // Stopping a nanosecond short of 0.3 s and then stepping onto it pins the delay from both
    // sides: nothing earlier, everything at 0.3.
    loop.advance(0.3 - 1e-9);
    EXPECT_EQ(fakes.calls().back().time, 0.0);
    loop.advance(1e-9);
    EXPECT_EQ(fakes.namesAt(0.3), (Strings{"reapplySoftwareBrightness 1", "gammaReapply 1",
                                           "reapplySoftwareBrightness 2", "gammaReapply 2",
                                           "reapplySoftwareBrightness 3", "gammaReapply 3"}));

    // External displays are read again once they have settled; the built-in one is not.
    loop.advance(2.7);
    EXPECT_EQ(fakes.namesAt(3.0), (Strings{"refreshBrightness 2", "refreshVolume 2",
                                           "refreshBrightness 3", "refreshVolume 3"}));
    loop.advance(10);
    EXPECT_EQ(fakes.calls().back().time, 3.0);
}

// Until its dimming and image adjustment are back, a display that joined is not as the app
// leaves it: the app is not at rest, and a tool's wait after a plug answers with them on.
TEST_F(TheDisplayList, AnAddedDisplayKeepsTheAppFromRestUntilItsPictureIsBack) {
    const auto resting = platform::Motion::running();
    fakes.dimmed = {2};
    fakes.adjusted = {1, 3};
    makeManager();
    settle();
    loop.advance(0.3 - 1e-9);
    EXPECT_EQ(platform::Motion::running(), resting + 3);
    loop.advance(1e-9);
    EXPECT_EQ(fakes.count("gammaReapply 3"), 1u);
    EXPECT_EQ(platform::Motion::running(), resting);
}

// A display that joins with no dimming and no image adjustment to put back leaves the app free to
// rest at once; each with one holds it for its 0.3 s, once whatever it has.
TEST_F(TheDisplayList, OnlyADisplayWithAPictureToPutBackKeepsTheAppFromRest) {
    // The held count is the number of displays in either set, not the sum of the sets: dimmed {2,
    // 3} with adjusted {3} holds 2, as display 3 counts once.
    const struct {
        std::set<DisplayID> dimmed, adjusted;
        std::int64_t held;
    } rows[] = {{{}, {}, 0}, {{3}, {}, 1}, {{}, {2}, 1}, {{2, 3}, {3}, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "dimmed " << idsOf(row.dimmed) << ", adjusted " << idsOf(row.adjusted));
        const auto resting = platform::Motion::running();
        fakes.dimmed = row.dimmed;
        fakes.adjusted = row.adjusted;
        fakes.clear();
        makeManager();
        settle();
        EXPECT_EQ(platform::Motion::running(), resting + row.held);
        loop.advance(0.3);
        // Whether held or not, each display's picture is looked at once it has settled.
        EXPECT_EQ(fakes.count("reapplySoftwareBrightness 1") + fakes.count("gammaReapply 1"), 2u);
        EXPECT_EQ(platform::Motion::running(), resting);
        // The manager goes first, then 5 s pass, longer than its 3.0 s follow-ups, so nothing
        // timed in this round can reach the next one.
        manager.reset();
        loop.advance(5);
    }
}

TEST_F(TheDisplayList, ADisplayThatStaysKeepsItsObjectAndItsAdjustmentIsAppliedAgain) {
    makeManager();
    settle();
    loop.advance(5);  // past the follow-ups of the first rebuild
    const auto before = manager->displays.get();
    // The pair is a paused flag and a level count. 255 and 256 sit either side of the switch from
    // table to formula; display 1 is paused, so its 300 must lead to neither call.
    fakes.adjustments = {{1, {true, 300}}, {2, {false, 255}}, {3, {false, 256}}};
    fakes.clear();
    // Both fields are spoiled by hand: the rebuild has to write them again from the window server
    // into the object it keeps.
    display(2)->bounds = platform::Rect{};
    display(2)->isMain = true;

    manager->refreshDisplays();
    // The list holds shared pointers, so equality here means the very same objects, not displays
    // with equal contents.
    EXPECT_EQ(manager->displays.get(), before);
    EXPECT_EQ(usage.events().size(), 3u);
    EXPECT_EQ(display(2)->bounds.get(), (platform::Rect{{1512, 0}, {1920, 1080}}));
    EXPECT_FALSE(display(2)->isMain.get());
    const auto calls = fakes.names();
    EXPECT_EQ(fakes.count("applyQuantizedTable 2"), 1u);  // 255 levels: the posterised table
    EXPECT_EQ(fakes.count("applyFormula 3"), 1u);         // 256: the formula
    EXPECT_EQ(fakes.count("applyFormula 1") + fakes.count("applyQuantizedTable 1"), 0u);  // paused
    for (const auto& c : calls) {
        EXPECT_EQ(c.rfind("refreshVolume", 0), std::string::npos) << c;          // nobody was added
        EXPECT_EQ(c.rfind("invalidateDDCTopology", 0), std::string::npos) << c;  // same channels
    }
    settle();
    loop.advance(5);
    EXPECT_EQ(fakes.count("refreshBrightness 2"), 0u);
}

TEST_F(TheDisplayList, ADepartedDisplayIsForgottenAndComesBackAsANewObject) {
    makeManager();
    settle();
    loop.advance(5);
    // Holding the old object keeps its address in use, so the comparison after the replug can't be
    // fooled by a new display at the same address.
    const auto old = display(3);
    // An adjustment that a rebuild would apply if display 3 were still treated as present;
    // applyFormula 3 must stay at zero.
    fakes.adjustments[3] = {false, 256};
    fakes.clear();

    ASSERT_TRUE(machine().unplug("ext1080"));
    EXPECT_EQ(idsOf(manager->displays.get()), "1,2,3");  // until the loop hears of it
    settle();
    EXPECT_EQ(idsOf(manager->displays.get()), "1,2");
    EXPECT_EQ(idsOf(accessor.displays), "1,2");
    for (const auto& call : {"clearCache 3", "invalidateDDCState 3", "removeActiveAdjustment 3",
                             "boostInvalidate 3", "volumeForget 3", "invalidateDDCTopology 3"})
        EXPECT_EQ(fakes.count(call), 1u) << call;
    EXPECT_EQ(fakes.count("applyFormula 3"), 0u);
    // The number of rebuilds per unplug is left open. Each one invalidates the mappings once, so
    // equal counts mean that every rebuild saw just 1,2.
    EXPECT_EQ(fakes.count("mirrorReconcile 1,2"), fakes.count("invalidateAllChannelMappings"));

    fakes.clear();
    ASSERT_TRUE(machine().plug("ext1080"));
    settle();
    EXPECT_EQ(idsOf(manager->displays.get()), "1,2,3");
    EXPECT_NE(display(3), old);
    EXPECT_EQ(usage.events().size(), 4u);
    EXPECT_EQ(usage.events().back().payload["product_id"], 0x2418);
    for (const auto& call : {"restoreColorMode 3", "refreshVolume 3", "refreshBrightness 3",
                             "reapplySaved 3", "invalidateDDCTopology 3"})
        EXPECT_EQ(fakes.count(call), 1u) << call;
    // Covers both delays: the picture at 0.3 s, and at 3.0 s the second brightness read, which
    // brings its count from 1 to 2.
    loop.advance(3);
    EXPECT_EQ(fakes.count("gammaReapply 3"), 1u);
    EXPECT_EQ(fakes.count("refreshBrightness 3"), 2u);
}

TEST_F(TheDisplayList, TheAppsOwnMirrorDisplayIsOnlineButNeverListed) {
    makeManager();
    settle();
    fakes.clear();
    platform::VirtualDisplayDescriptor mirror;
    mirror.name = "Lumaren Mirror";
    mirror.vendorID = DisplayManager::kMirrorVendor;
    mirror.productID = 1;
    mirror.serialNumber = DisplayManager::kMirrorSerial;
    mirror.sizeInMillimeters = {600, 340};
    mirror.maxPixelsWide = 3840;
    mirror.maxPixelsHigh = 2160;
    auto handle = ws().createVirtualDisplay(mirror);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->applySettings({true, {{3840, 2160, 60}}}));
    settle();
    loop.advance(1);
    const auto number = handle->displayID();
    ASSERT_TRUE(ws().isOnline(number));

    // The mirror service gets the full online set, new display included, while the list, the
    // accessor, the usage events and the fingerprints leave it out. At least once, because the
    // number of rebuilds isn't fixed.
    EXPECT_GE(fakes.count("mirrorReconcile 1,2,3," + std::to_string(number)), 1u);
    EXPECT_EQ(idsOf(manager->displays.get()), "1,2,3");
    EXPECT_EQ(idsOf(accessor.displays), "1,2,3");
    EXPECT_EQ(usage.events().size(), 3u);
    EXPECT_EQ(manager->externalChannelFingerprints().count(number), 0u);
    EXPECT_EQ(fakes.count("restoreColorMode " + std::to_string(number)), 0u);

    handle.reset();
    settle();
    loop.advance(1);
}

// A list that can't be read says nothing about which displays left: everything stays, and the
// list is read again a second later. An empty list that was read still counts.
TEST_F(TheDisplayList, AFailedQueryKeepsTheListAndReadsAgain) {
    makeManager();
    settle();
    ASSERT_TRUE(machine().setFault("ws.online=fail"));
    fakes.clear();
    manager->refreshDisplays();
    manager->refreshDisplays();  // one retry, however many failed reads
    EXPECT_EQ(manager->displays->size(), 3u);
    EXPECT_EQ(accessor.displays.size(), 3u);
    EXPECT_TRUE(fakes.names().empty());

    // Unplugged while the list can't be read: the retry finds it gone.
    ASSERT_TRUE(machine().unplug("ext1080"));
    settle();
    EXPECT_EQ(manager->displays->size(), 3u);
    // Cleared before time moves on, so that the retry, due at 1.0 s, is the first read to succeed.
    machine().clearFault("ws.online");
    fakes.clear();
    loop.advance(1.0);
    settle();
    EXPECT_EQ(manager->displays->size(), 2u);
    EXPECT_EQ(fakes.count("clearCache 3"), 1u);
    // toggleReconcile runs once per rebuild, so 1 shows that the failed reads together led to a
    // single retry.
    EXPECT_EQ(fakes.count("toggleReconcile"), 1u);

    ASSERT_TRUE(machine().setFault("ws.online=empty"));
    manager->refreshDisplays();
    EXPECT_TRUE(manager->displays->empty());
    // The log still holds the retry's calls, but the display forgotten there was 3; 1 and 2 are
    // forgotten by this empty read.
    for (const auto* id : {"1", "2"}) EXPECT_EQ(fakes.count(std::string("clearCache ") + id), 1u);
}

TEST_F(TheDisplayList, RotationReportsItsOutcomeAndAlwaysRebuilds) {
    makeManager();
    settle();
    loop.advance(10);
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        fakes.rotationSucceeds = succeeds;
        fakes.clear();
        // Read before the call, because the usage action carries the time the rotation began, not
        // when it ended.
        const double since = loop.clock().uptime();
        auto result = run(loop, manager->rotate(display(2), DisplayRotation::quarter));
        settle();
        EXPECT_EQ(result->value, succeeds);
        // The quarter turn is passed on as 90 degrees, and before the rebuild: the fresh list must
        // see the new orientation.
        EXPECT_EQ(fakes.names().front(), "rotate 2 90");
        EXPECT_EQ(fakes.count("invalidateAllChannelMappings"), 1u);
        ASSERT_FALSE(usage.actions().empty());
        EXPECT_EQ(usage.actions().back(),
                  (lumaren::testing::RecordingUsageEvents::Action{"rotation", succeeds, since}));
    }
    // Without the mode-switching service a rotation cannot be done.
    manager.reset();
    makeBareManager();
    auto result = run(loop, manager->rotate(display(2), DisplayRotation::half));
    settle();
    EXPECT_EQ(result->value, false);
}

TEST_F(TheDisplayList, NamesFollowTheScreensButTheBuiltInDisplayKeepsItsOwn) {
    makeManager();
    settle();
    display(1)->name = "My Panel";
    display(2)->name = "stale";
    auto& server = ws();
    // Moving display 3 changes no name; it only makes the window server report a change, upon
    // which names are read again.
    auto config = server.beginConfig();
    ASSERT_TRUE(config);
    ASSERT_TRUE(server.configOrigin(*config, 3, -1920, 200));
    ASSERT_TRUE(server.completeConfig(*config, platform::ConfigScope::session));
    settle();
    loop.advance(0.1);  // screen parameters follow the reports
    EXPECT_EQ(display(2)->name.get(), "SIM-27U4K");
    EXPECT_EQ(display(1)->name.get(), "My Panel");
}

TEST_F(TheDisplayList, PluggingAndUnpluggingUpdateTheListWithinOneTurnOfTheLoop) {
    // As the app runs today, with no neighbouring service.
    makeBareManager();
    settle();
    EXPECT_EQ(idsOf(manager->displays.get()), "1,2,3");
    int announcements = 0;
    auto watch = manager->displays.didChange.connect([&](const DisplayList&) { ++announcements; });

    const auto plugged = machine().plug("uw34");
    ASSERT_TRUE(plugged);
    // The plug is only a queued report so far; the list changes once the loop has run.
    EXPECT_EQ(manager->displays->size(), 3u);
    loop.runUntilIdle();
    ASSERT_EQ(manager->displays->size(), 4u);
    const auto added = manager->displays->back();
    EXPECT_EQ(added->displayID, *plugged);
    EXPECT_EQ(added->name.get(), "SIM-34UW");
    EXPECT_EQ(added->pixelWidth.get(), 3440);
    EXPECT_FALSE(added->availableModes->empty());
    EXPECT_GE(announcements, 1);

    ASSERT_TRUE(machine().unplug("ext4k"));
    loop.runUntilIdle();
    EXPECT_EQ(idsOf(manager->displays.get()), "1,3," + std::to_string(*plugged));
    EXPECT_EQ(accessor.displays, manager->displays.get());
}

}  // namespace
