#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DisplayKit/DisplayQueries.hpp"
#include "DisplayKit/EngineTestSupport.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Support/SimWorlds.hpp"

using namespace lumaren;
using namespace lumaren::displaykittest;
using lumaren::testing::readFile;
using lumaren::testing::writeFile;

TEST_F(EngineTest, RestoreWithNothingToDoTouchesNoFile) {
    const auto result = engine->restore();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.value, true);
    EXPECT_FALSE(engine->recoveredAtLaunch());
    EXPECT_FALSE(std::filesystem::exists(DisplayEngine::defaultFolder()));
}

TEST_F(EngineTest, ASessionRecordsTheLayoutOnceAndRestorePutsItBack) {
    const auto before = layoutOf(ws);
    const auto snapshot = engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor);
    ASSERT_TRUE(snapshot.success);
    EXPECT_TRUE(engine->externalSession());
    EXPECT_TRUE(engine->holdsLock());
    EXPECT_EQ((std::filesystem::status(DisplayEngine::defaultFolder()).permissions() &
               std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    EXPECT_EQ(
        (std::filesystem::status(engine->lockURL()).permissions() & std::filesystem::perms::all),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // One record per display, in online order, with the mode's six values and the origin.
    const auto recorded = journalJson();
    ASSERT_EQ(recorded["layout"].size(), 3u);
    const auto& ext = recorded["layout"][1];
    EXPECT_EQ(ext["uuid"], "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002");
    EXPECT_EQ(ext["mode"]["logical"], (nlohmann::json{{"height", 1080}, {"width", 1920}}));
    EXPECT_EQ(ext["mode"]["pixels"], (nlohmann::json{{"height", 2160}, {"width", 3840}}));
    EXPECT_EQ(ext["mode"]["hz"], 60.0);
    EXPECT_EQ(ext["x"], 1512);
    EXPECT_EQ(ext["y"], 0);
    EXPECT_FALSE(ext.contains("mirror"));
    EXPECT_EQ(recorded["layout"][2]["x"], -1920);

    // Risky changes, then a second snapshot: the journal keeps the layout from before the first.
    apply(ws,
          {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))},
           {kExt1080, Change::toMirror(kExt4k)}},
          ConfigScope::permanent);
    const auto text = readFile(journal());
    EXPECT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    EXPECT_EQ(readFile(journal()), text);
    EXPECT_NE(layoutOf(ws), before);

    std::vector<DisplayEngine::PutBack> putBack;
    const auto heard = engine->putBack.connect([&](const auto& changes) { putBack = changes; });
    const auto logged = logLines("Layout journal put back display 2 ");
    const auto restored = engine->restore();
    EXPECT_TRUE(restored.success);
    EXPECT_EQ(layoutOf(ws), before);
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_FALSE(engine->externalSession());
    EXPECT_FALSE(engine->holdsLock());
    // What it undid is announced and logged, display by display.
    ASSERT_EQ(putBack.size(), 2u);
    EXPECT_EQ(putBack[0].display, kExt4k);
    EXPECT_TRUE(putBack[0].modeChanged);
    EXPECT_FALSE(putBack[0].moved || putBack[0].mirroringChanged);
    ASSERT_TRUE(putBack[0].shown);
    EXPECT_EQ(putBack[0].shown->logical, (displaykit::Size{2560, 1440}));
    EXPECT_EQ(putBack[0].recorded.logical, (displaykit::Size{1920, 1080}));
    EXPECT_EQ(putBack[1].display, kExt1080);
    EXPECT_TRUE(putBack[1].mirroringChanged);
    EXPECT_FALSE(putBack[1].modeChanged);
    EXPECT_EQ(logLines("Layout journal put back display 2 "), logged + 1);
    // The put-back is one session transaction.
    const auto last = machine.events().ofKind("ws.transaction").back();
    EXPECT_EQ(last["scope"], "session");
    EXPECT_EQ(last["result"], "ok");
}

TEST_F(EngineTest, AnotherOwnerOfTheLockMakesSnapshotAndRestoreBusy) {
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    auto second = makeEngine();  // its own creation restore finds the lock taken
    EXPECT_FALSE(second->recoveredAtLaunch());
    EXPECT_EQ(second->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).reason,
              HiDPIError::busy);
    const auto restored = second->restore();
    EXPECT_FALSE(restored.success);
    EXPECT_EQ(restored.reason, HiDPIError::busy);
    EXPECT_FALSE(restored.value);
    EXPECT_TRUE(std::filesystem::exists(journal()));
    EXPECT_TRUE(engine->externalSession());
    EXPECT_FALSE(second->holdsLock());

    // Busy from another process too, and the JSON of a failure carries no value.
    engine->restore();
    {
        lumaren::testing::ForeignLock other(engine->lockURL());
        ASSERT_TRUE(other.held());
        const auto refused = engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor);
        const nlohmann::json encoded = refused;
        EXPECT_EQ(encoded["success"], false);
        EXPECT_EQ(encoded["reason"], "busy");
        EXPECT_TRUE(encoded.contains("elapsedMs"));
        EXPECT_FALSE(encoded.contains("value"));
    }
    const nlohmann::json ok = engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor);
    EXPECT_EQ(ok["value"], true);
    EXPECT_FALSE(ok.contains("reason"));
}

// A journal that names a display that is gone puts back what it can and then waits for that
// display: no sleeping on the main loop, no attempt on screen changes that don't bring it back,
// one attempt when it does. A display change may open a session meanwhile.
TEST_F(EngineTest, AJournalWaitsForAnAbsentDisplayWithoutStallingTheMainLoop) {
    const auto before = layoutOf(ws);
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    apply(ws,
          {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))},
           {kExt1080, Change::toMode(modeOf(ws, kExt1080, 1280, 720, false))}},
          ConfigScope::permanent);
    ASSERT_TRUE(machine.unplug("ext1080"));
    loop.advance(1.0);
    StallProbe probe(loop);
    const auto failures = logLines("Layout journal not put back");

    const double start = loop.clock().monotonic();
    const auto transactionsBefore = transactionCount();
    const auto restored = engine->restore();
    EXPECT_EQ(restored.reason, HiDPIError::restoreFailed);
    // One transaction puts the 4K monitor back, and that is all the attempt costs.
    EXPECT_EQ(transactionCount() - transactionsBefore, 1u);
    EXPECT_NEAR(loop.clock().monotonic() - start, 0.15, 1e-9);
    EXPECT_NEAR(restored.elapsedMs, 150.0, 1e-6);
    EXPECT_EQ(ws.currentMode(kExt4k)->id, before.at(kExt4k).mode);
    EXPECT_TRUE(std::filesystem::exists(journal()));
    EXPECT_FALSE(engine->holdsLock());
    EXPECT_EQ(logLines("Layout journal not put back"), failures + 1);
    EXPECT_EQ(logLines("waiting for display 37D8832A-2D66-4A4E-9C61-0C1F5B3E0003"), 1u);

    // Screen changes that don't bring it back: no attempt, no stall.
    loop.advance(1.0);
    probe.reset();
    const auto plugged = machine.plug("1080");
    ASSERT_TRUE(plugged);
    loop.advance(1.0);
    ASSERT_TRUE(machine.unplug(std::to_string(*plugged)));
    loop.advance(1.0);
    EXPECT_LT(probe.longest(), 1e-6);
    apply(ws, {{kBuiltin, Change::toMode(modeOf(ws, kBuiltin, 1352, 878, true, 120))}},
          ConfigScope::session);
    probe.reset();  // the test's own transaction
    loop.advance(1.0);
    EXPECT_LT(probe.longest(), 1e-6);
    EXPECT_EQ(transactionCount() - transactionsBefore, 2u);  // the built-in's change
    EXPECT_EQ(logLines("Layout journal not put back"), failures + 1);
    apply(ws, {{kBuiltin, Change::toMode(modeOf(ws, kBuiltin, 1512, 982, true, 120))}},
          ConfigScope::session);

    // A HiDPI switch meanwhile: the new journal keeps the absent display's record, and its
    // put-back waits for that display again.
    const auto waiting = journalJson()["layout"][2];
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    const auto recorded = journalJson()["layout"];
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], waiting);
    apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
          ConfigScope::permanent);
    EXPECT_EQ(engine->restore().reason, HiDPIError::restoreFailed);
    EXPECT_EQ(ws.currentMode(kExt4k)->id, before.at(kExt4k).mode);
    EXPECT_TRUE(std::filesystem::exists(journal()));

    // It comes back in the mode it was changed to: one attempt puts everything back.
    loop.advance(1.0);
    probe.reset();
    const auto failed = logLines("Layout journal not put back");
    const auto transactionsNow = transactionCount();
    ASSERT_TRUE(machine.plug("ext1080"));
    loop.advance(1.0);
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_EQ(layoutOf(ws), before);
    EXPECT_EQ(transactionCount() - transactionsNow, 1u);
    EXPECT_LE(probe.longest(), 0.15 + 1e-6);
    EXPECT_EQ(logLines("Layout journal not put back"), failed);
}

// Any other failure is tried again on main-loop timers, never by sleeping, and keeps display
// changes from opening a session while it is pending.
TEST_F(EngineTest, AFailedPutBackIsTriedAgainOnTimersAndHoldsOffSessionsMeanwhile) {
    const auto before = layoutOf(ws);
    const auto hidpi = modeOf(ws, kExt4k, 2560, 1440, true);
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    apply(ws, {{kExt4k, Change::toMode(hidpi)}}, ConfigScope::permanent);
    const auto failedTransactions = [&] {
        std::size_t n = 0;
        for (const auto& t : machine.events().ofKind("ws.transaction")) n += t["result"] == "fail";
        return n;
    };
    StallProbe probe(loop);

    ASSERT_TRUE(machine.setFault("ws.config.complete=fail"));
    const auto failures = logLines("Layout journal not put back");
    const double start = loop.clock().monotonic();
    EXPECT_FALSE(engine->restore().success);
    EXPECT_EQ(loop.clock().monotonic(), start);
    EXPECT_EQ(failedTransactions(), 1u);
    EXPECT_EQ(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).reason,
              HiDPIError::mirrorFailed);
    EXPECT_FALSE(engine->externalSession());
    // Four more attempts, 0.15 s apart, then none until the next trigger.
    loop.advance(4 * DisplayEngine::kReplayPause + 0.001);
    EXPECT_EQ(failedTransactions(), 2u + 4u);
    loop.advance(10.0);
    EXPECT_EQ(failedTransactions(), 6u);
    EXPECT_EQ(logLines("Layout journal not put back"), failures + 6);
    EXPECT_TRUE(std::filesystem::exists(journal()));
    EXPECT_EQ(ws.currentMode(kExt4k)->id, hidpi.id);

    // Two failures, then the third attempt, on its timer, puts it back.
    ASSERT_TRUE(machine.setFault("ws.config.complete=fail", "count:2"));
    EXPECT_FALSE(engine->restore().success);
    loop.advance(DisplayEngine::kReplayPause);
    EXPECT_TRUE(std::filesystem::exists(journal()));
    loop.advance(DisplayEngine::kReplayPause);
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_EQ(layoutOf(ws), before);
    EXPECT_EQ(logLines("Layout journal put back at attempt 3"), 1u);
    EXPECT_LE(probe.longest(), 0.15 + 1e-6);  // the one completion that went through
    EXPECT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
}

TEST_F(EngineTest, ScreenChangesLeaveAnOpenSessionAlone) {
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
          ConfigScope::permanent);
    loop.advance(1.0);  // the change's own screen-parameters notification
    EXPECT_TRUE(engine->externalSession());
    EXPECT_TRUE(std::filesystem::exists(journal()));
}

// A mirror master that is gone: a physical one blocks the replay; one of the app's own virtual
// displays (dead with its process) is put back as "not mirrored".
TEST_F(EngineTest, AGoneMirrorMasterBlocksOnlyWhenItWasPhysical) {
    const sim::ProcessIdentity app{424242, 7};
    auto appWs = machine.windowServerFor(app);
    platform::VirtualDisplayDescriptor descriptor{
        "SIM-24FHD (Lumaren)", 0xEEEE, 3, 0x4D495252, {527, 296}, 3840, 2160};
    auto mirror = appWs->createVirtualDisplay(descriptor);
    ASSERT_TRUE(mirror && mirror->applySettings({true, {{3840, 2160, 60}, {1920, 1080, 60}}}));
    loop.advance(1.0);
    const DisplayID vd = mirror->displayID();
    apply(*appWs, {{kExt1080, Change::toMirror(vd)}}, ConfigScope::appOnly);
    const auto mirrored = layoutOf(ws);

    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    const auto recorded = journalJson()["layout"];
    ASSERT_EQ(recorded.size(), 3u);  // the virtual display itself is left out
    EXPECT_EQ(recorded[2]["mirror"], ws.uuid(vd)->toString());
    EXPECT_EQ(recorded[2]["mirrorVirtual"], true);
    apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
          ConfigScope::permanent);

    // The app dies with its mirror display; its mirroring goes too.
    mirror.reset();
    machine.processEnded(app);
    loop.advance(1.0);
    EXPECT_TRUE(engine->restore().success);
    EXPECT_EQ(ws.currentMode(kExt4k)->id, mirrored.at(kExt4k).mode);
    EXPECT_EQ(ws.mirrorMaster(kExt1080), 0u);
    EXPECT_EQ(ws.bounds(kExt1080).origin, (platform::Point{-1920, 0}));
    EXPECT_FALSE(std::filesystem::exists(journal()));

    // A physical master that left: the mirror member keeps its recorded state unapplied.
    apply(ws, {{kExt1080, Change::toMirror(kExt4k)}}, ConfigScope::session);
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    EXPECT_FALSE(journalJson()["layout"][2].contains("mirrorVirtual"));
    ASSERT_TRUE(machine.unplug("ext4k"));
    loop.advance(1.0);
    EXPECT_EQ(engine->restore().reason, HiDPIError::restoreFailed);
    EXPECT_TRUE(std::filesystem::exists(journal()));
}

TEST_F(EngineTest, SleepAndWakeEndASessionWithTheLayoutBack) {
    const auto before = layoutOf(ws);
    for (const bool wakeToo : {false, true}) {
        ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
        apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
              ConfigScope::permanent);
        if (wakeToo) {
            ASSERT_TRUE(machine.wake());
        } else {
            ASSERT_TRUE(machine.sleep());
        }
        loop.advance(0.1);
        EXPECT_FALSE(engine->externalSession());
        EXPECT_FALSE(std::filesystem::exists(journal()));
        EXPECT_EQ(ws.currentMode(kExt4k)->id, before.at(kExt4k).mode);
    }
}

// A change made for good is put back for good: a log out can't bring it back.
TEST_F(EngineTest, APermanentChangeIsPutBackPermanently) {
    const auto hidpi = modeOf(ws, kExt4k, 2560, 1440, true);
    const auto original = ws.currentMode(kExt4k)->id;

    // Without the mark (the plain journal), the session put-back gives way at log out.
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    apply(ws, {{kExt4k, Change::toMode(hidpi)}}, ConfigScope::permanent);
    ASSERT_TRUE(engine->restore().success);
    EXPECT_EQ(ws.currentMode(kExt4k)->id, original);
    machine.logout();
    EXPECT_EQ(ws.currentMode(kExt4k)->id, hidpi.id);

    // Back to the start for good, then the same change announced as permanent; the mark may
    // come with a later snapshot of the open session.
    apply(ws, {{kExt4k, Change::toMode(*ws.currentMode(kExt4k))}}, ConfigScope::permanent);
    apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 1920, 1080, true))}},
          ConfigScope::permanent);
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    EXPECT_FALSE(journalJson().contains("permanent"));
    ASSERT_TRUE(
        engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor, ConfigScope::permanent)
            .success);
    EXPECT_EQ(journalJson()["permanent"], true);
    apply(ws, {{kExt4k, Change::toMode(hidpi)}}, ConfigScope::permanent);
    ASSERT_TRUE(engine->restore().success);
    EXPECT_EQ(machine.events().ofKind("ws.transaction").back()["scope"], "permanent");
    machine.logout();
    EXPECT_EQ(ws.currentMode(kExt4k)->id, original);
}

TEST_F(EngineTest, TheEnginesOwnDisplaysAreNeverRecordedAndTheAppsOnlyOnRequest) {
    platform::VirtualDisplayDescriptor own{
        "Lumaren", DisplayEngine::kVendor, 2, 1, {597, 336}, 3840, 2160};
    platform::VirtualDisplayDescriptor apps{
        "Lumaren Virtual", DisplayEngine::kAppVirtualVendor, 9, 1, {597, 336}, 3840, 2160};
    auto a = ws.createVirtualDisplay(own);
    auto b = ws.createVirtualDisplay(apps);
    ASSERT_TRUE(a && a->applySettings({true, {{1920, 1080, 60}}}));
    ASSERT_TRUE(b && b->applySettings({true, {{1920, 1080, 60}}}));
    loop.advance(1.0);

    const auto uuids = [&] {
        std::vector<std::string> out;
        const auto recorded = journalJson();
        for (const auto& p : recorded["layout"]) out.push_back(p["uuid"]);
        return out;
    };
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    EXPECT_EQ(uuids().size(), 3u);
    ASSERT_TRUE(engine->restore().success);
    ASSERT_TRUE(engine->snapshotExternalSession(0).success);
    EXPECT_EQ(uuids().size(), 4u);
    EXPECT_EQ(uuids().back(), ws.uuid(b->displayID())->toString());
    ASSERT_TRUE(engine->restore().success);

    const auto inventory = engine->list();
    ASSERT_TRUE(inventory.success);
    EXPECT_EQ(inventory.value->displays.size(), 4u);
    for (const auto& panel : inventory.value->displays)
        EXPECT_NE(panel.vendorID, DisplayEngine::kVendor);
}

// A journal that can never be put back (it does not decode, or is no file the engine could
// have written) is moved aside and logged; it neither blocks nor holds off display changes.
TEST_F(EngineTest, AnUnusableJournalIsMovedAsideAndLogged) {
    namespace fs = std::filesystem;
    const std::string kFarOrigin =
        R"({"layout":[{"uuid":"X","mode":{"id":1,"logical":{"width":1920,"height":1080},)"
        R"("pixels":{"width":1920,"height":1080},"hz":60.0},"x":-2147483648,"y":2147483647}]})";
    const auto folder = DisplayEngine::defaultFolder();
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string text;  // what the moved file holds, when it is a plain file
    };
    const auto text = [&](std::string t) { return [this, t] { writeFile(journal(), t); }; };
    // A journal as the engine writes it, then spoilt: records no window server could show.
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    const auto recorded = journalJson();
    ASSERT_TRUE(engine->restore().success);
    const auto spoilt = [&](std::function<void(nlohmann::json & layout)> spoil) {
        auto j = recorded;
        spoil(j["layout"]);
        return j.dump();
    };
    const auto uuid = [&](int i) { return recorded["layout"][i]["uuid"].get<std::string>(); };
    const std::string noSize = spoilt([](auto& l) {
        l[1]["mode"]["logical"] = {{"width", 0}, {"height", 0}};
        l[1]["mode"]["pixels"] = {{"width", 0}, {"height", 0}};
    });
    const std::string huge = spoilt([](auto& l) {
        l[1]["mode"]["logical"] = {{"width", 100000}, {"height", 100000}};
        l[1]["mode"]["pixels"] = {{"width", 100000}, {"height", 100000}};
    });
    const std::string itself = spoilt([&](auto& l) { l[1]["mirror"] = uuid(1); });
    const std::string loop = spoilt([&](auto& l) {
        l[1]["mirror"] = uuid(2);
        l[2]["mirror"] = uuid(1);
    });
    const std::string twice = spoilt([](auto& l) { l.push_back(l[1]); });
    std::string lowerCase = uuid(1);
    for (auto& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string otherForm = spoilt([&](auto& l) { l[1]["uuid"] = lowerCase; });
    const std::string slanted = spoilt([](auto& l) { l[2]["rotation"] = 45; });
    const std::vector<Case> cases = {
        {"not JSON", text("{"), "{"},
        {"a key missing", text(R"({"layout":[{"uuid":"X","x":0,"y":0}]})"),
         R"({"layout":[{"uuid":"X","x":0,"y":0}]})"},
        {"not an object", text("[]"), "[]"},
        {"layout not a list", text(R"({"layout":7})"), R"({"layout":7})"},
        // Put back, it would move a display out of anyone's reach.
        {"an origin outside the display space", text(kFarOrigin), kFarOrigin},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0); }, ""},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", journal()); }, ""},
        {"a folder", [&] { fs::create_directory(journal()); }, ""},
        {"over the read limit",
         [&] {
             writeFile(journal(), "{");
             fs::resize_file(journal(), platform::FileIO::kDefaultReadLimit + 1);
         },
         ""},
        {"a mode of no size", text(noSize), noSize},
        {"a mode of 100000x100000", text(huge), huge},
        {"a display mirroring itself", text(itself), itself},
        {"two displays mirroring each other", text(loop), loop},
        {"one display twice", text(twice), twice},
        {"a UUID in another form", text(otherForm), otherForm},
        {"a rotation of 45 degrees", text(slanted), slanted},
    };
    fs::create_directories(folder);
    for (const auto& c : cases) {
        c.make();
        const auto movedBefore = logLines("moved aside");
        const auto restored = engine->restore();
        EXPECT_EQ(restored.reason, HiDPIError::restoreFailed) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal()))) << c.what;
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with("layout.json.bad-"))
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(readFile(aside[0]), c.text) << c.what;
        }
        EXPECT_EQ(logLines("moved aside"), movedBefore + 1) << c.what;
        // Nothing is waiting: a display change opens its session.
        EXPECT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success)
            << c.what;
        EXPECT_TRUE(engine->restore().success) << c.what;
        fs::remove_all(aside[0]);
    }

    // The same at creation, as the launch after a crash meets it.
    writeFile(journal(), "{");
    const auto movedBefore = logLines("moved aside");
    engine = makeEngine();
    EXPECT_FALSE(engine->recoveredAtLaunch());
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(logLines("moved aside"), movedBefore + 1);

    // A journal folder that can't be made is a file error, reported as restoreFailed too.
    fs::remove_all(folder);
    writeFile(folder, "");
    EXPECT_EQ(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).reason,
              HiDPIError::restoreFailed);
    fs::remove(folder);  // the tests after this one in the process need the folder
}

// A hidden HiDPI mode (one only the private mode table holds), set by another program, goes
// back the way it was set: through the private switch, whose mode shows a moment later.
TEST_F(EngineTest, AHiddenModeIsPutBackThroughThePrivateSwitch) {
    std::optional<std::int32_t> hidden;
    const auto world = machine.world();
    for (const auto& m : world.findKey("ext4k")->modes)
        if (!m.listed && m.width == 3200 && m.height == 1800) hidden = m.id;
    ASSERT_TRUE(hidden);
    {
        auto config = ws.beginConfig();
        ASSERT_TRUE(config && ws.configModeById(*config, kExt4k, *hidden));
        ASSERT_TRUE(ws.completeConfig(*config, ConfigScope::session));
    }
    loop.advance(1.0);
    ASSERT_EQ(ws.currentMode(kExt4k)->id, *hidden);
    const auto before = layoutOf(ws);

    for (const bool atExit : {false, true}) {
        SCOPED_TRACE(atExit ? "at exit" : "restore");
        ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
        apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
              ConfigScope::permanent);
        if (atExit) {
            engine->shutdown();
        } else {
            EXPECT_TRUE(engine->restore().success);
        }
        EXPECT_EQ(layoutOf(ws), before);
        EXPECT_FALSE(std::filesystem::exists(journal()));
        EXPECT_FALSE(engine->holdsLock());
    }
}

// A mode the display does not offer at all can never go back: the rest of the journal is put
// back, then the journal is moved aside and logged, so it does not block later changes.
TEST_F(EngineTest, AModeTheDisplayDoesNotOfferIsLeftOutAndTheJournalMovedAside) {
    const auto before = layoutOf(ws);
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    auto recorded = journalJson();
    recorded["layout"][1]["mode"] = {{"id", 987654},
                                     {"logical", {{"width", 1234}, {"height", 567}}},
                                     {"pixels", {{"width", 2468}, {"height", 1134}}},
                                     {"hz", 60.0}};
    writeFile(journal(), recorded.dump());
    apply(ws,
          {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))},
           {kExt1080, Change::toMode(modeOf(ws, kExt1080, 1280, 720, false))}},
          ConfigScope::permanent);
    const auto logged = logLines("a mode the display does not offer");

    EXPECT_EQ(engine->restore().reason, HiDPIError::restoreFailed);
    EXPECT_EQ(layoutOf(ws).at(kExt1080), before.at(kExt1080));
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_EQ(logLines("a mode the display does not offer"), logged + 1);
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(DisplayEngine::defaultFolder()))
        if (e.path().filename().string().starts_with("layout.json.bad-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), recorded.dump());
    std::filesystem::remove(aside[0]);
    // Nothing is tried again, and nothing holds off the next change.
    const auto transactions = transactionCount();
    loop.advance(2.0);
    EXPECT_EQ(transactionCount(), transactions);
    EXPECT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
}

// A window server that never finishes the put-back's transaction holds the caller (the exit
// path too) no longer than the limit; the journal stays, and no other transaction piles up
// behind it. Once the window server answers, the journal goes at the next attempt.
TEST_F(EngineTest, AHungPutBackEndsWithinItsLimitAndLeavesTheJournal) {
    const auto before = layoutOf(ws);
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
          ConfigScope::permanent);
    ASSERT_TRUE(machine.setFault("ws.config.complete=hang"));
    const auto transactions = transactionCount();
    const auto logged = logLines("did not finish the transaction");

    double start = loop.clock().monotonic();
    engine->shutdown();
    EXPECT_LE(loop.clock().monotonic() - start, DisplayEngine::kTransactionLimit + 1e-6);
    EXPECT_TRUE(std::filesystem::exists(journal()));
    EXPECT_FALSE(engine->holdsLock());
    EXPECT_EQ(logLines("did not finish the transaction"), logged + 1);

    start = loop.clock().monotonic();
    EXPECT_EQ(engine->restore().reason, HiDPIError::mirrorFailed);
    EXPECT_EQ(loop.clock().monotonic(), start);
    EXPECT_EQ(transactionCount(), transactions);

    machine.clearFault("ws.config.complete");
    loop.advance(2.0);
    EXPECT_TRUE(engine->restore().success);
    EXPECT_EQ(layoutOf(ws), before);
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST_F(EngineTest, ACrashedSessionIsRecoveredAtTheNextCreation) {
    const auto before = layoutOf(ws);
    const auto written = logLines("written before a display change");
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    EXPECT_EQ(logLines("written before a display change"), written + 1);
    const auto left = readFile(journal());
    engine.reset();  // puts the layout back, as an orderly exit does
    EXPECT_FALSE(std::filesystem::exists(journal()));

    // As a crash would leave it: the journal on disk and the change in place. The log says
    // what was found and how it ended, also when nothing needed putting back.
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        if (changed) {
            apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
                  ConfigScope::permanent);
        }
        writeFile(journal(), left);
        const auto found = logLines("left by an earlier run: putting it back");
        const auto removed = logLines("Layout journal put back and removed");
        const auto asRecorded = logLines("the displays already stood as it records");
        engine = makeEngine();
        EXPECT_TRUE(engine->recoveredAtLaunch());
        EXPECT_EQ(layoutOf(ws), before);
        EXPECT_FALSE(std::filesystem::exists(journal()));
        EXPECT_EQ(logLines("left by an earlier run: putting it back"), found + 1);
        EXPECT_EQ(logLines("Layout journal put back and removed"), removed + 1);
        EXPECT_EQ(logLines("the displays already stood as it records"),
                  asRecorded + (changed ? 0 : 1));
    }

    // A replay that fails at creation: not recovered, the journal stays.
    writeFile(journal(), left);
    ASSERT_TRUE(machine.unplug("ext1080"));
    loop.runUntilIdle();
    engine = makeEngine();
    EXPECT_FALSE(engine->recoveredAtLaunch());
    EXPECT_TRUE(std::filesystem::exists(journal()));
}

// A display the user turned a quarter after the journal was written has another shape, and the
// window server keeps every display touching: the recorded places can't be had while the turn
// stands. The turn stays, the modes go back, and the journal is done with.
TEST_F(EngineTest, ADisplayTurnedSinceTheJournalKeepsItsTurnAndTheRestGoesBack) {
    const auto before = layoutOf(ws);
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    const auto left = readFile(journal());
    EXPECT_FALSE(journalJson()["layout"][2].contains("rotation"));
    engine.reset();

    // The crash left the HiDPI mode, and the 1080 monitor turned to portrait meanwhile.
    apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
          ConfigScope::permanent);
    ASSERT_EQ(ws.setRotation(kExt1080, 90), 0);
    loop.advance(0.5);
    ASSERT_EQ(ws.rotation(kExt1080), 90.0);
    writeFile(journal(), left);
    const auto failures = logLines("Layout journal not put back");
    const auto turned = logLines("is turned otherwise than it records");
    engine = makeEngine();
    EXPECT_TRUE(engine->recoveredAtLaunch());
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_EQ(logLines("Layout journal not put back"), failures);
    EXPECT_EQ(logLines("is turned otherwise than it records"), turned + 1);
    EXPECT_EQ(ws.currentMode(kExt4k)->id, before.at(kExt4k).mode);
    EXPECT_EQ(layoutOf(ws).at(kBuiltin), before.at(kBuiltin));
    EXPECT_EQ(layoutOf(ws).at(kExt4k), before.at(kExt4k));
    // Still portrait, beside the built-in panel where the window server put it.
    EXPECT_EQ(ws.rotation(kExt1080), 90.0);
    EXPECT_EQ(ws.bounds(kExt1080), (platform::Rect{{-1080, 0}, {1080, 1920}}));
    EXPECT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);

    // A journal written with the display turned records the turn: put back while the turn
    // stands, it finds none.
    EXPECT_EQ(journalJson()["layout"][2]["rotation"], 90);
    apply(ws, {{kExt4k, Change::toMode(modeOf(ws, kExt4k, 2560, 1440, true))}},
          ConfigScope::permanent);
    const auto placed = layoutOf(ws);
    EXPECT_TRUE(engine->restore().success);
    EXPECT_EQ(logLines("is turned otherwise than it records"), turned + 1);
    EXPECT_EQ(layoutOf(ws).at(kExt1080), placed.at(kExt1080));
    EXPECT_EQ(ws.currentMode(kExt4k)->id, before.at(kExt4k).mode);
}

// Unfinished journals of writers that were killed before their rename: those of the shared
// atomic write go at the next start, those of older versions with the next session's lock.
TEST_F(EngineTest, UnfinishedJournalsOfKilledWritersAreSweptAway) {
    const auto folder = DisplayEngine::defaultFolder();
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const auto killed = folder / (".layout.json.tmp-" + std::to_string(gone) + "-Ab12Cd");
    const auto older = folder / ".layout.json.Ab12Cd";
    writeFile(killed, "{\"lay");
    writeFile(older, "{\"lay");

    engine = makeEngine();
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::exists(older));
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"layout.json", "owner.lock"}));
    EXPECT_EQ((std::filesystem::status(journal()).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

struct RefreshRateEngineTest : EngineTest {
    RefreshRateEngineTest() : EngineTest(lumaren::testing::worldWith5994()) {}
};

TEST_F(RefreshRateEngineTest, ARecordedRateIsMatchedExactly) {
    ASSERT_EQ(ws.currentMode(kExt1080)->refreshRate, 59.94);
    ASSERT_TRUE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    EXPECT_EQ(journalJson()["layout"][2]["mode"]["hz"], 59.94);
    apply(ws, {{kExt1080, Change::toMode(modeOf(ws, kExt1080, 1920, 1080, false, 60))}},
          ConfigScope::permanent);
    ASSERT_TRUE(engine->restore().success);
    EXPECT_EQ(ws.currentMode(kExt1080)->id, 900);
}

struct OtherMachineEngineTest : EngineTest {
    // A machine whose facts the world overrides.
    OtherMachineEngineTest() : EngineTest(world()) {}
    static sim::World world() {
        auto j = sim::worldToJson(sim::defaultWorld());
        j["system"] = {{"cpuBrand", "Intel(R) Core(TM) i9-9980HK"},
                       {"osVersionString", "Version 14.1 (Build 23B74)"}};
        return sim::worldFromJson(j);
    }
};

TEST_F(OtherMachineEngineTest, TheInventoryReadsTheWorldsFacts) {
    const auto inventory = engine->list().value;
    EXPECT_EQ(inventory->chip, "Intel(R) Core(TM) i9-9980HK");
    EXPECT_FALSE(inventory->appleSilicon);
    EXPECT_EQ(inventory->macOS, "Version 14.1 (Build 23B74)");
    EXPECT_EQ(machine.world().system.model, "LumarenSim1,1");
}

TEST_F(EngineTest, TheInventoryDescribesTheMachineAndItsDisplays) {
    const auto inventory = engine->list();
    ASSERT_TRUE(inventory.success);
    const auto& value = *inventory.value;
    EXPECT_EQ(value.chip, "Apple M3 Pro");
    EXPECT_TRUE(value.appleSilicon);
    EXPECT_EQ(value.macOS, "Version 26.2 (Build 25C56)");
    ASSERT_EQ(value.displays.size(), 3u);
    const auto& builtin = value.displays[0];
    EXPECT_TRUE(builtin.builtin);
    EXPECT_EQ(builtin.native, (displaykit::Size{3024, 1964}));
    EXPECT_TRUE(builtin.hiDPIModes.empty());
    const auto& ext = value.displays[1];
    EXPECT_EQ(ext.vendorID, 0x31A1u);
    EXPECT_EQ(ext.productID, 0x4B27u);
    EXPECT_EQ(ext.native, (displaykit::Size{3840, 2160}));
    EXPECT_EQ(ext.hiDPIModes.size(), 5u);
    EXPECT_EQ(ext.origin, (platform::Point{1512, 0}));
    EXPECT_EQ(ext.current->logical, (displaykit::Size{1920, 1080}));

    const nlohmann::json encoded = value;
    EXPECT_EQ(encoded["displays"][2]["origin"], (nlohmann::json{-1920.0, 0.0}));
    EXPECT_FALSE(encoded["displays"][2].contains("mirrorSource"));

    EXPECT_EQ(displaykit::DisplayQueries::screenFor(machine.screens(), kExt4k)->localizedName,
              "SIM-27U4K");

    // A mirror member names its master and the master's mode, and has no screen of its own.
    apply(ws, {{kExt1080, Change::toMirror(kExt4k)}}, ConfigScope::session);
    loop.advance(0.5);
    EXPECT_FALSE(displaykit::DisplayQueries::screenFor(machine.screens(), kExt1080));
    const auto mirrored = engine->list().value->displays[2];
    EXPECT_EQ(mirrored.mirrorSource, kExt4k);
    EXPECT_EQ(mirrored.mirrorMode, displaykit::Mode::from(*ws.currentMode(kExt4k)));

    // No brand string: not the expected processor. No display list: no inventory.
    ASSERT_TRUE(machine.setFault("sys.control=absent"));
    EXPECT_EQ(engine->list().value->chip, "");
    EXPECT_FALSE(engine->list().value->appleSilicon);
    ASSERT_TRUE(machine.setFault("ws.online=empty"));
    EXPECT_EQ(engine->list().reason, HiDPIError::displayUnavailable);
    EXPECT_EQ(displaykit::DisplayQueries::online(ws).error(), HiDPIError::displayUnavailable);
}
