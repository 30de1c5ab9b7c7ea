#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "DisplayKit/DisplayEngine.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/SimWorlds.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using displaykit::DisplayEngine;
using platform::ConfigScope;
using platform::DisplayID;
using platform::Task;

namespace {

struct ResolutionTest : ::testing::Test {
    explicit ResolutionTest(sim::World world = sim::defaultWorld())
        : machine(loop.clock(), std::move(world)) {
        // The display list's part: every report it acts on wakes the tasks that wait for one.
        ws.addReconfigCallback(&ResolutionTest::report, this);
    }
    ~ResolutionTest() override {
        ws.removeReconfigCallback(&ResolutionTest::report, this);
        // Let a transaction still parked on virtual time finish before the service goes.
        loop.manualClock().shutdown();
    }

    static void report(DisplayID display, std::uint32_t flags, void* context) {
        auto* self = static_cast<ResolutionTest*>(context);
        if (flags & platform::ReconfigFlag::begin) return;
        self->loop.post([self, display, flags] { self->events.resolve(display, flags); });
    }

    // Runs a task to its end on virtual time; its result and when it came.
    template <class T>
    std::optional<T> run(Task<T> task, double limit = 40) {
        std::optional<T> result;
        [](Task<T> t, std::optional<T>* out, double* at,
           platform::MainLoop* loop) -> Task<void> {
            auto value = co_await std::move(t);
            *out = std::move(value);
            *at = loop->clock().monotonic();
        }(std::move(task), &result, &finishedAt, &loop)
                                            .detach(loop);
        for (double waited = 0; !result && waited < limit; waited += 0.05) loop.advance(0.05);
        return result;
    }

    DisplayMode available(DisplayID d, int w, int h, bool hidpi, double hz = 60) {
        for (const auto& m : DisplayMode::availableModes(ws, d))
            if (m.width == w && m.height == h && m.isHiDPI == hidpi && m.refreshRate == hz)
                return m;
        ADD_FAILURE() << "display " << d << " offers no " << w << "x" << h;
        return {};
    }
    std::vector<nlohmann::json> transactions() { return machine.events().ofKind("ws.transaction"); }

    platform::ManualMainLoop loop;
    sim::Machine machine;
    platform::WindowServer& ws = machine.windowServer();
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "resolution.json"};
    ReconfigEvents events{loop};
    DisplayEngine engine{{.loop = loop,
                          .windowServer = ws,
                          .screens = machine.screens(),
                          .workspace = machine.workspace(),
                          .system = machine.systemInfo(),
                          .folder = {},
                          .exitHandler = false}};
    int manualChanges = 0;
    std::set<DisplayID> virtualDisplays, shownThroughMirror;
    ResolutionService service{{
        .loop = loop,
        .windowServer = ws,
        .defaults = defaults,
        .reconfigEvents = events,
        .layoutJournal = engine,
        .noteManualChange = [this] { ++manualChanges; },
        .isVirtualDisplay = [this](DisplayID d) { return virtualDisplays.count(d) > 0; },
        .isShownThroughMirror = [this](DisplayID d) { return shownThroughMirror.count(d) > 0; },
    }};
    double finishedAt = -1;
};

struct ResolutionTest5994 : ResolutionTest {
    ResolutionTest5994() : ResolutionTest(lumaren::testing::worldWith5994()) {}
};

}  // namespace

TEST_F(ResolutionTest, TheLegacyKeyGoesWhenTheServiceStarts) {
    defaults.setString(ResolutionService::kLegacySavedModesKey, "{}");
    ResolutionService::Dependencies d{loop, ws, defaults, events, engine, {}, {}, {}};
    ResolutionService another(d);
    EXPECT_FALSE(defaults.objectExists(ResolutionService::kLegacySavedModesKey));
}

// Which display is configured, and for how long.
TEST_F(ResolutionTest, TheScopeFollowsTheDisplay) {
    // The app's own virtual display, and one the virtual-display service says is its own.
    auto own = ws.createVirtualDisplay({"Lumaren Virtual", 0xEEEE, 7, 1, {597, 336}, 3840, 2160});
    auto listed = ws.createVirtualDisplay({"Other", 0x1234, 7, 2, {597, 336}, 3840, 2160});
    ASSERT_TRUE(own && own->applySettings({true, {{3840, 2160, 60}}}));
    ASSERT_TRUE(listed && listed->applySettings({true, {{3840, 2160, 60}}}));
    loop.advance(1.0);
    virtualDisplays.insert(listed->displayID());
    // The second one under the 4K: a smaller mode of the first leaves neither alone.
    {
        auto config = ws.beginConfig();
        ASSERT_TRUE(config && ws.configOrigin(*config, listed->displayID(), 1512, 1080));
        ASSERT_TRUE(ws.completeConfig(*config, ConfigScope::permanent));
        loop.advance(1.0);
    }

    struct Case {
        const char* what;
        std::function<std::pair<DisplayMode, DisplayID>()> choose;
        DisplayID configured;
        const char* scope;
    };
    const std::vector<Case> cases = {
        {"external display",
         [&] {
             return std::pair{available(kExt4k, 2560, 1440, true), kExt4k};
         },
         kExt4k, "permanent"},
        {"built-in display",
         [&] {
             return std::pair{available(kBuiltin, 1352, 878, true, 120), kBuiltin};
         },
         kBuiltin, "permanent"},
        {"the app's virtual display",
         [&] {
             return std::pair{available(own->displayID(), 1920, 1080, true), own->displayID()};
         },
         own->displayID(), "session"},
        {"a virtual display of the service",
         [&] {
             return std::pair{available(listed->displayID(), 1920, 1080, true),
                              listed->displayID()};
         },
         listed->displayID(), "session"},
        // A mirror member's mode goes to its master; an id the master doesn't list becomes the
        // master's mode of the same size and HiDPI-ness.
        {"a mirror member",
         [&] {
             auto config = ws.beginConfig();
             EXPECT_TRUE(ws.configMirror(*config, kExt1080, kExt4k));
             EXPECT_TRUE(ws.completeConfig(*config, ConfigScope::session));
             loop.advance(0.5);
             DisplayMode foreign = available(kExt4k, 1280, 720, true);
             foreign.id = 99999;
             return std::pair{foreign, kExt1080};
         },
         kExt4k, "session"},
        // Still a member, but its master lists no modes: the member itself, for good.
        {"a mirror member whose master lists nothing",
         [&] {
             EXPECT_EQ(ws.mirrorMaster(kExt1080), kExt4k);
             const auto own = available(kExt1080, 1280, 720, false);
             EXPECT_TRUE(machine.setFault("ws.modes@2=absent"));
             return std::pair{own, kExt1080};
         },
         kExt1080, "permanent"},
    };
    for (const auto& c : cases) {
        const auto [mode, display] = c.choose();
        const int changesBefore = manualChanges;
        ASSERT_EQ(run(service.performSetDisplayModeAction(mode, display)), true) << c.what;
        machine.clearFault("all");
        const auto last = transactions().back();
        EXPECT_EQ(last["scope"], c.scope) << c.what;
        EXPECT_EQ(last["changes"][0]["display"], c.configured) << c.what;
        EXPECT_TRUE(last["changes"][0].contains("mode")) << c.what;
        EXPECT_EQ(manualChanges, changesBefore + 1) << c.what;
        engine.restore();
    }
}

TEST_F(ResolutionTest, AHiDPIModeOnAnExternalDisplayNeedsTheJournalsSnapshot) {
    const auto hidpi = available(kExt4k, 2560, 1440, true);
    {
        lumaren::testing::ForeignLock other(engine.lockURL());
        ASSERT_TRUE(other.held());
        const auto before = transactions().size();
        EXPECT_EQ(run(service.performSetDisplayModeAction(hidpi, kExt4k)), false);
        EXPECT_EQ(transactions().size(), before);
        EXPECT_EQ(manualChanges, 0);
        // Not needed on the built-in display, nor for a 1x mode.
        EXPECT_EQ(run(service.performSetDisplayModeAction(available(kBuiltin, 1352, 878, true, 120),
                                                          kBuiltin)),
                  true);
        EXPECT_EQ(
            run(service.performSetDisplayModeAction(available(kExt4k, 2560, 1440, false), kExt4k)),
            true);
        EXPECT_FALSE(std::filesystem::exists(engine.journalURL()));
    }
    // With the journal free the snapshot comes first, marked for a permanent put-back.
    EXPECT_EQ(run(service.performSetDisplayModeAction(hidpi, kExt4k)), true);
    EXPECT_TRUE(engine.externalSession());
    const auto journal = nlohmann::json::parse(lumaren::testing::readFile(engine.journalURL()));
    EXPECT_EQ(journal["permanent"], true);
    EXPECT_EQ(journal["layout"][1]["mode"]["logical"]["width"], 2560);  // the 1x mode before
    EXPECT_EQ(ws.currentMode(kExt4k)->id, hidpi.id);
}

// The private switch: its mode shows up late, and the switch waits for it for 3 s.
TEST_F(ResolutionTest, AHiddenModeGoesToThePrivateSwitchAndWaitsThreeSeconds) {
    const auto hidden = available(kExt4k, 2304, 1296, true);
    const auto listed = *ws.modes(kExt4k, true);
    ASSERT_TRUE(std::none_of(listed.begin(), listed.end(),
                             [&](const auto& m) { return m.id == hidden.id; }));
    struct Case {
        const char* fault;
        bool switched;
        double after;  // seconds from the start
    };
    const std::vector<Case> cases = {
        {"ws.privateSwitch=delay:2.9", true, 0.15 + 2.9},
        {"ws.privateSwitch=delay:3.1", false, 0.15 + 3.0},
        {"ws.privateSwitch=fail", false, 0.0},
    };
    for (const auto& c : cases) {
        engine.restore();
        ASSERT_TRUE(machine.setFault(c.fault));
        const double start = loop.clock().monotonic();
        EXPECT_EQ(run(service.performSetDisplayModeAction(hidden, kExt4k)), c.switched) << c.fault;
        EXPECT_NEAR(finishedAt - start, c.after, 0.051) << c.fault;
        EXPECT_EQ(transactions().back()["changes"][0].contains("modeById"),
                  std::string(c.fault) != "ws.privateSwitch=fail")
            << c.fault;
        machine.clearFault("all");
        loop.advance(1.0);
    }
    // Without a fault the mode lands 0.4 s after the transaction; once shown, no wait at all.
    engine.restore();
    for (const double after : {0.15 + 0.4, 0.15}) {
        const double start = loop.clock().monotonic();
        EXPECT_EQ(run(service.performSetDisplayModeAction(hidden, kExt4k)), true);
        EXPECT_NEAR(finishedAt - start, after, 0.051);
    }
}

// A transaction that hangs past its time-out: the fallback's transaction waits for it, so the
// two never race and the later one is the one that stays.
TEST_F(ResolutionTest, AHangingTransactionTimesOutAndTheFallbackRunsAfterIt) {
    const auto mode = available(kExt4k, 2560, 1440, false);
    ASSERT_TRUE(machine.setFault("ws.config.complete=hang"));
    std::optional<bool> result;
    [](ResolutionService& s, DisplayMode m, std::optional<bool>* out) -> Task<void> {
        *out = co_await s.performSetDisplayModeAction(m, kExt4k);
    }(service, mode, &result)
                                                                             .detach(loop);
    loop.advance(9.9);
    EXPECT_FALSE(result);
    loop.advance(2.1);  // 12 s: the time-out has passed, the fallback's transaction waits
    EXPECT_FALSE(result);
    EXPECT_TRUE(transactions().empty());
    machine.clearFault("ws.config.complete");
    loop.advance(1.0);
    ASSERT_EQ(result, true);
    const auto done = transactions();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_TRUE(done[0]["changes"][0].contains("mode"));  // the one that hung
    EXPECT_TRUE(done[1]["changes"][0].contains("modeById"));
    EXPECT_EQ(ws.currentMode(kExt4k)->id, mode.id);
}

// A mode change keeps the app from rest while it is out, whichever picker asked for it: the
// tools' wait after it answers with the mode landed.
TEST_F(ResolutionTest, AModeChangeKeepsTheAppFromRestUntilItIsDone) {
    const auto mode = available(kExt4k, 2560, 1440, false);
    const auto before = platform::Motion::running();
    ASSERT_TRUE(machine.setFault("ws.config.complete=delay:1"));
    std::optional<bool> result;
    [](ResolutionService& s, DisplayMode m, std::optional<bool>* out) -> Task<void> {
        *out = co_await s.performSetDisplayModeAction(m, kExt4k);
    }(service, mode, &result)
                                                                             .detach(loop);
    loop.advance(0.9);
    EXPECT_FALSE(result);
    EXPECT_EQ(platform::Motion::running(), before + 1);
    for (double waited = 0; !result && waited < 5; waited += 0.05) loop.advance(0.05);
    ASSERT_EQ(result, true);
    EXPECT_EQ(ws.currentMode(kExt4k)->id, mode.id);
    EXPECT_EQ(platform::Motion::running(), before);
}

TEST_F(ResolutionTest, TheModeRememberedAtSleepIsPutBackAfterWakeForTheSession) {
    service.snapshotModesForSleep();
    ASSERT_EQ(service.sleepModes()->size(), 3u);
    EXPECT_EQ(service.sleepModes()->at(ws.uuid(kExt4k)->toString()),
              (ResolutionService::SavedMode{1920, 1080, 60, true}));

    // Unchanged displays need nothing.
    for (const DisplayID d : {kBuiltin, kExt4k, kExt1080})
        EXPECT_EQ(service.restoreModeAfterWakeIfNeeded(d), nullptr);

    // Changed behind the app's back: no journal to put it back.
    const auto small = [&] {
        const auto modes =
            ws.modes(kExt4k, true).value_or(std::vector<platform::WindowServerMode>{});
        for (const auto& m : modes)
            if (m.width == 1280 && m.pixelWidth == 2560 && m.refreshRate == 60) return m;
        return platform::WindowServerMode{};
    }();
    const auto transactionsBefore = transactions().size();
    ASSERT_EQ(run(service.applyModeSync(small, kExt4k, ConfigScope::permanent)), true);
    auto restore = service.restoreModeAfterWakeIfNeeded(kExt4k);
    ASSERT_NE(restore, nullptr);
    loop.advance(1.0);
    EXPECT_EQ(restore->result, true);
    EXPECT_EQ(ws.currentMode(kExt4k)->width, 1920u);
    EXPECT_EQ(ws.currentMode(kExt4k)->pixelWidth, 3840u);
    const auto last = transactions().back();
    EXPECT_EQ(last["scope"], "session");
    EXPECT_GT(transactions().size(), transactionsBefore);
    // A restore neither counts as a change by hand nor takes a snapshot.
    EXPECT_EQ(manualChanges, 0);
    EXPECT_FALSE(std::filesystem::exists(engine.journalURL()));
    // The memory stays: the next pass finds the mode unchanged.
    EXPECT_EQ(service.restoreModeAfterWakeIfNeeded(kExt4k), nullptr);

    // Shown through the mirrored-HiDPI service: never restored here.
    ASSERT_EQ(run(service.applyModeSync(small, kExt4k, ConfigScope::permanent)), true);
    shownThroughMirror.insert(kExt4k);
    EXPECT_EQ(service.restoreModeAfterWakeIfNeeded(kExt4k), nullptr);
    shownThroughMirror.clear();

    // A display set that changed since the sleep cancels every restore.
    ASSERT_TRUE(machine.unplug("ext1080"));
    loop.advance(0.5);
    EXPECT_EQ(service.restoreModeAfterWakeIfNeeded(kExt4k), nullptr);
    ASSERT_TRUE(machine.plug("ext1080"));
    loop.advance(0.5);
    EXPECT_NE(service.restoreModeAfterWakeIfNeeded(kExt4k), nullptr);
    loop.advance(1.0);
}

// The journal puts its layout back before the modes are remembered at sleep: what is remembered
// is the mode the user chose all the same, and after the wake the chosen mode comes back,
// journaled again.
TEST_F(ResolutionTest, TheSleepOfTheMachineRemembersTheModesTheUserChose) {
    // As the app wires it: the engine's observer first, then the service's.
    auto connection = machine.workspace().observe(platform::WorkspaceEvent::willSleep, loop,
                                                  [&] { service.snapshotModesForSleep(); });
    const auto before = ws.currentMode(kExt4k)->width;
    const auto chosen = available(kExt4k, 2560, 1440, true);
    ASSERT_EQ(run(service.performSetDisplayModeAction(chosen, kExt4k)), true);
    ASSERT_TRUE(machine.sleep());
    loop.advance(0.5);
    EXPECT_EQ(ws.currentMode(kExt4k)->width, before) << "the journal's layout is back";
    EXPECT_EQ(service.sleepModes()->at(ws.uuid(kExt4k)->toString()),
              (ResolutionService::SavedMode{2560, 1440, 60, true}));
    EXPECT_FALSE(engine.externalSession());

    ASSERT_TRUE(machine.wake());
    loop.advance(0.5);
    auto restore = service.restoreModeAfterWakeIfNeeded(kExt4k);
    ASSERT_NE(restore, nullptr);
    loop.advance(1.0);
    EXPECT_EQ(restore->result, true);
    EXPECT_EQ(ws.currentMode(kExt4k)->id, chosen.id);
    EXPECT_TRUE(engine.externalSession());
}

// A put-back counts as a change of the displays (the active preset is no longer marked) when it
// leaves them elsewhere; not when it put a mode back as the system went to sleep and the wake
// passes bring the chosen mode back.
TEST_F(ResolutionTest, APutBackUnmarksThePresetOnlyWhenItLeavesTheDisplaysElsewhere) {
    auto connection = machine.workspace().observe(platform::WorkspaceEvent::willSleep, loop,
                                                  [&] { service.snapshotModesForSleep(); });
    struct Case {
        const char* name;
        bool sleeps;  // else the put-back comes on its own
        bool movesExt1080;
        const char* wakeFault;  // failing while the wake restores, or none
        int unmarkedAtPutBack;
        int unmarkedAfterWake;
    };
    const Case cases[] = {
        {"the wake brings the mode back", true, false, nullptr, 0, 0},
        {"the mode does not come back", true, false, "ws.config.complete", 0, 1},
        {"a put-back without a sleep", false, false, nullptr, 1, 1},
        {"a place put back", true, true, nullptr, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = available(kExt4k, 2560, 1440, true);
        ASSERT_EQ(run(service.performSetDisplayModeAction(chosen, kExt4k)), true);
        if (c.movesExt1080) {
            // Moved after the journal's snapshot: the put-back moves it back.
            const auto config = ws.beginConfig();
            ASSERT_TRUE(config);
            ASSERT_TRUE(ws.configOrigin(*config, kExt1080, -1920, 200));
            ASSERT_TRUE(ws.completeConfig(*config, ConfigScope::session));
            loop.advance(0.5);
        }
        const int changes = manualChanges;
        if (c.sleeps) {
            ASSERT_TRUE(machine.sleep());
        } else {
            ASSERT_TRUE(engine.restore().success);
        }
        loop.advance(0.5);
        ASSERT_NE(ws.currentMode(kExt4k)->id, chosen.id) << "the journal put its mode back";
        EXPECT_EQ(manualChanges, changes + c.unmarkedAtPutBack);

        if (c.sleeps) {
            if (c.wakeFault) {
                ASSERT_TRUE(machine.setFault(std::string(c.wakeFault) + "=fail"));
            }
            ASSERT_TRUE(machine.wake());
            loop.advance(2.5);
            (void)service.restoreModeAfterWakeIfNeeded(kExt4k);
            service.wakePassesEnded();
            loop.advance(5);
            if (c.wakeFault) machine.clearFault(c.wakeFault);
        }
        EXPECT_EQ(manualChanges, changes + c.unmarkedAfterWake);
        // The journal's layout back (that of the default world) for the next case.
        ASSERT_TRUE(engine.restore().success);
        loop.advance(1);
    }
}

TEST_F(ResolutionTest5994, ARateWithinOneHertzCountsAsUnchanged) {
    service.snapshotModesForSleep();
    EXPECT_EQ(service.sleepModes()->at(ws.uuid(kExt1080)->toString()).refresh, 59.94);
    ASSERT_EQ(run(service.performSetDisplayModeAction(available(kExt1080, 1920, 1080, false, 60),
                                                      kExt1080)),
              true);
    EXPECT_EQ(ws.currentMode(kExt1080)->refreshRate, 60.0);
    EXPECT_EQ(service.restoreModeAfterWakeIfNeeded(kExt1080), nullptr);
}

TEST_F(ResolutionTest, RotationSendsTheAngleAndReportsTheWindowServersAnswer) {
    EXPECT_EQ(run(service.performSetRotationAction(DisplayRotation::half, kExt4k)), true);
    EXPECT_EQ(machine.events().ofKind("ws.rotate").back()["degrees"], 180);
    EXPECT_EQ(run(service.performSetRotationAction(DisplayRotation::quarter, kBuiltin)), false);
    const auto lines = platform::Log::readBack(5);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("display 1 rotation set to 90 degrees: failed 1000"),
              std::string::npos)
        << lines.back();
}
