#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ControlProtocol/LumarenControlSocket.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/shell/AppDelegate.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/shell/InstanceLock.hpp"
#include "LumarenApp/shell/WakeRestore.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;

TEST(LegacyDefaults, OldKeysMoveOnceAndNeverOverwriteNewOnes) {
    platform::UserDefaults defaults(lumaren::testing::sandbox() / "config" / "migration.json");
    defaults.setDouble("vy.menuWidth", 400);          // moves
    defaults.setBool("vy.showVolumeSliders", false);  // the new key wins
    defaults.setBool("lumaren.showVolumeSliders", true);
    defaults.setString("vy.", "empty name");  // becomes "lumaren."
    defaults.setString("vyx.other", "kept");  // not the prefix
    defaults.setString("lumaren.vy.nested", "kept");

    EXPECT_TRUE(AppDelegate::migrateLegacyDefaultsNamespace(defaults));
    const nlohmann::json expected = {
        {"lumaren.menuWidth", 400.0},  {"lumaren.showVolumeSliders", true},
        {"lumaren.", "empty name"},    {"vyx.other", "kept"},
        {"lumaren.vy.nested", "kept"}, {"lumaren.didMigrateLegacyDefaults", true},
    };
    EXPECT_EQ(nlohmann::json(defaults.dictionaryRepresentation()), expected);

    // Once only: a legacy key that turns up later stays where it is.
    defaults.setDouble("vy.menuWidth", 500);
    EXPECT_FALSE(AppDelegate::migrateLegacyDefaultsNamespace(defaults));
    EXPECT_EQ(defaults.object("vy.menuWidth"), 500.0);
    EXPECT_EQ(defaults.object("lumaren.menuWidth"), 400.0);
}

TEST(SingleInstance, TheLockIsTakenHeldElsewhereOrUnavailable) {
    const auto file = lumaren::testing::sandbox() / "run" / InstanceLock::kFileName;
    EXPECT_EQ(InstanceLock::defaultFile(), file);
    {
        // A file left by a crashed instance blocks nothing: the lock decides.
        lumaren::testing::writeFile(file, "");
        auto lock = InstanceLock::acquire();
        ASSERT_TRUE(lock);

        // Another process finds it held.
        const pid_t child = fork();
        if (child == 0) {
            auto second = InstanceLock::acquire(file);
            _exit(!second && second.error().kind == InstanceLockError::Kind::held ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Released with its holder.
    EXPECT_TRUE(InstanceLock::acquire(file));

    // A lock file that can't be opened is an error, not another instance.
    const auto folder = lumaren::testing::sandbox() / "tmp" / "lock-folder";
    std::filesystem::create_directories(folder);
    const auto unusable = InstanceLock::acquire(folder);
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().kind, InstanceLockError::Kind::error);
    EXPECT_NE(unusable.error().description().find(folder.string()), std::string::npos);
    const auto missing =
        InstanceLock::acquire(lumaren::testing::sandbox() / "no-such-folder" / "x.lock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstanceLockError::Kind::error);
}

// The way out with background work in flight, on the virtual clock: a job that uses a service
// and ends within the wait does so before any service goes; one stuck in its call makes the
// process leave with the exit status before anything is torn down.
TEST(WayOut, BackgroundWorkInFlightFinishesBeforeTheServicesGoOrTheProcessLeaves) {
    struct Case {
        const char* name;
        double jobBlocksFor;
        bool leaves;
    };
    for (const auto& c : {Case{"a slow query", CompositionRoot::kExitWait * 0.75, false},
                          Case{"a hung call", 30, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<int> leftWith;
        std::atomic<int> displaysSeen{-1};
        // The machine's socket, which only its teardown would take away otherwise.
        const auto simSocket = sim::WorldFiles::resolve().socket();
        bool socketLeftBehind = false;
        {
            platform::ManualMainLoop loop;
            CompositionRoot root(loop, {.environment = {},
                                        .headless = true,
                                        .exitLoop = {},
                                        .leaveProcess = [&](int status) {
                                            leftWith.push_back(status);
                                            socketLeftBehind = std::filesystem::exists(
                                                std::filesystem::symlink_status(simSocket));
                                        }});
            ASSERT_TRUE(root.openPlatform());
            ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(simSocket)));
            auto& displays = root.displayManager();
            loop.advance(5);
            const bool leaves = c.leaves;
            platform::runInBackground([&displays, &displaysSeen, &clock = loop.clock(),
                                       blocksFor = c.jobBlocksFor, leaves] {
                clock.sleepFor(blocksFor);
                // A stuck call that comes back this late finds nothing of the app left.
                if (!leaves) displaysSeen = static_cast<int>(displays.displays.get().size());
            });
            root.exit(128 + SIGTERM);
        }
        ASSERT_TRUE(platform::Activity::waitQuiescent());
        if (c.leaves) {
            ASSERT_FALSE(leftWith.empty());
            EXPECT_EQ(leftWith.front(), 128 + SIGTERM);
            EXPECT_FALSE(socketLeftBehind);
        } else {
            EXPECT_TRUE(leftWith.empty());
            EXPECT_EQ(displaysSeen.load(), 3);
        }
    }
}

// The display engine is made at launch, before the overlay manager: its Extra Brightness reaches
// the manager once there is one, and nothing before.
TEST(EngineOverlays, TheEnginesExtraBrightnessReachesTheAppsOverlayManager) {
    platform::ManualMainLoop loop;
    CompositionRoot root(loop,
                         {.environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = {}});
    ASSERT_TRUE(root.openPlatform());
    ASSERT_TRUE(root.layoutJournal());
    auto& engine = *root.displayEngine();
    EXPECT_EQ(engine.enable(1.5).reason, displaykit::HiDPIError::unsupported);
    EXPECT_TRUE(engine.setExtraBrightness(false, 1).success);

    root.brightnessService();
    auto& overlays = *root.overlaysIfCreated();
    EXPECT_EQ(engine.enable(1.5).value, 1.5);
    EXPECT_EQ(overlays.factor(1), 1.5);
    EXPECT_TRUE(engine.setExtraBrightness(false, 1).success);
    EXPECT_FALSE(overlays.hasOverlay(1));
    EXPECT_EQ(engine.setExtraBrightness(true, 1).value, true);
    EXPECT_EQ(overlays.factor(1), 2.0);
    EXPECT_TRUE(engine.disable().success);
    EXPECT_FALSE(overlays.hasOverlay(1));
    root.exit(0);
}

namespace {

// Answers every alert with the given button and counts them.
struct ScriptedAlerts final : vy::AlertPresenter {
    std::size_t answer = 0;
    int asked = 0;
    void present(const vy::Alert&, Answered answered) override {
        ++asked;
        answered(answer);
    }
    void showError(const std::string&, std::function<void()> dismissed) override {
        if (dismissed) dismissed();
    }
};

struct QuitFixture {
    platform::ManualMainLoop loop;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::vector<int> exits;
    std::unique_ptr<CompositionRoot> root;
    int confirmedSteps = 0;
    // Where the process would leave at once; the test's own teardown goes on from there.
    std::function<void(int)> onLeave = [](int) {};

    explicit QuitFixture(LaunchEnvironment environment = {}) {
        root = std::make_unique<CompositionRoot>(
            loop, CompositionRoot::Options{.environment = std::move(environment),
                                           .headless = true,
                                           .exitLoop = [this](int s) { exits.push_back(s); },
                                           .leaveProcess = [this](int s) { onLeave(s); },
                                           .alerts = alerts});
        root->appDelegate().addConfirmedQuitStep([this] { ++confirmedSteps; });
    }
    // A normal launch, as far as the display services.
    void start() {
        // The socket's path is worked out once per process, in the home of the test that first
        // asked; that home may be gone by now, so its folder is made again for this test.
        const auto socket = control::LumarenControlSocket::path();
        ASSERT_TRUE(socket) << socket.error();
        const auto folder = std::filesystem::path(*socket).parent_path();
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ASSERT_TRUE(root->openPlatform());
        root->appDelegate().startDisplayServices();
        loop.advance(5);
    }
    std::size_t count(const char* kind) { return root->machine()->events().ofKind(kind).size(); }
    // A wide monitor plugged in and shown in a mirrored HiDPI mode: an open display session of
    // the engine. Null when it could not be made.
    std::shared_ptr<DisplayInfo> mirroredUltraWide() {
        const auto plugged = root->machine()->plug("uw34");
        if (!plugged) return nullptr;
        loop.advance(2);
        std::shared_ptr<DisplayInfo> ultraWide;
        for (const auto& d : root->displayManager().displays.get())
            if (d->displayID == *plugged) ultraWide = d;
        if (!ultraWide) return nullptr;
        std::optional<bool> mirrored;
        [](MirroredModeService& service, std::shared_ptr<DisplayInfo> d,
           std::optional<bool>& done) -> platform::Task<void> {
            done = co_await service.performApplyAction(std::move(d), 3008, 1259);
        }(root->mirroredModeService(), ultraWide, mirrored)
                                             .detach(loop);
        for (int i = 0; i < 200 && !mirrored; ++i) loop.advance(0.05);
        if (mirrored != true || !root->displayEngine()->externalSession()) return nullptr;
        return ultraWide;
    }
    ~QuitFixture() {
        root.reset();
        platform::Activity::waitQuiescent();
    }
};

}  // namespace

namespace {

// The steps of a start or a quit ("Start", "Quit") as the log records them while they run,
// after the line holding `marker`.
std::vector<std::string> stepsLogged(const std::string& kind, const std::string& marker) {
    const auto lines = platform::Log::processLines();
    const auto from = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
        return line.find(marker) != std::string::npos;
    });
    EXPECT_NE(from, lines.rend()) << "no line with " << marker;
    const std::string tag = kind + " step: ";
    std::vector<std::string> steps;
    for (auto it = from.base(); it != lines.end(); ++it)
        if (const auto at = it->find(tag); at != std::string::npos)
            steps.push_back(it->substr(at + tag.size()));
    return steps;
}

// What the way out told of the monitors' brightness ("display 2: the monitor holds …"), after a
// line that marker() logged.
const platform::Log& testLog() {
    static const platform::Log log("test");
    return log;
}
std::string marker(const std::string& name) {
    static int n = 0;
    const auto text = "way out, case " + std::to_string(++n) + ": " + name;
    testLog().notice(text);
    return text;
}
std::vector<std::string> saidOfBrightnessAtTheQuit(const std::string& marker) {
    const auto lines = platform::Log::processLines();
    const auto from = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
        return line.find(marker) != std::string::npos;
    });
    EXPECT_NE(from, lines.rend()) << "no line with " << marker;
    std::vector<std::string> said;
    for (auto it = from.base(); it != lines.end(); ++it)
        if (it->find("as the app quits") != std::string::npos)
            said.push_back(it->substr(it->find("display ")));
    return said;
}

}  // namespace

// The order docs/architecture.md states for the start and the quit, held against the steps as
// they run.
TEST(StartAndQuit, TheStartAndTeardownRunInTheOrderTheArchitectureStates) {
    const std::string marker = std::string("before the start of ") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    platform::Log("test").notice(marker);
    QuitFixture f;
    f.start();
    f.root->appDelegate().terminateAfterSignal(SIGTERM);
    EXPECT_EQ(
        stepsLogged("Start", marker),
        (std::vector<std::string>{
            "started", "services", "control server", "key tap", "hot keys",
            "auto brightness and resolution", "extra brightness", "colour modes", "sleep observers",
            "wake observers", "wake handler", "status items", "screen parameters",
            "menu tracking begins", "menu tracking ends", "warm panel", "update service"}));
    EXPECT_EQ(stepsLogged("Quit", marker),
              (std::vector<std::string>{
                  "services", "control socket", "monitor brightness", "gamma tables",
                  "wake observers", "key tap", "extended-range overlays", "mirrored HiDPI",
                  "virtual displays", "layout", "monitor brightness written"}));
}

TEST(StartAndQuit, AConfirmedQuitTearsDownOnceThenRunsTheFinalStep) {
    struct Recording final : VirtualDisplayTeardown {
        std::vector<std::string> calls;
        void teardownAll() override { calls.push_back("mirrors"); }
        void destroyAll() override { calls.push_back("virtual"); }
    } virtualDisplays;
    QuitFixture f;
    f.root->appDelegate().setVirtualDisplayTeardown(&virtualDisplays);
    f.start();
    ASSERT_TRUE(f.root->appDelegate().started());
    ASSERT_TRUE(f.root->appDelegate().wakeRestore());
    const auto socket = control::LumarenControlSocket::path();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(std::filesystem::exists(*socket));

    // Cancelled: nothing changes.
    f.alerts->answer = 1;
    f.root->appDelegate().terminate();
    EXPECT_EQ(f.alerts->asked, 1);
    EXPECT_TRUE(f.exits.empty());
    EXPECT_EQ(f.confirmedSteps, 0);
    EXPECT_TRUE(std::filesystem::exists(*socket));
    EXPECT_TRUE(virtualDisplays.calls.empty());

    f.alerts->answer = 0;
    f.root->appDelegate().terminate();
    EXPECT_EQ(f.exits, std::vector<int>{0});
    EXPECT_EQ(f.confirmedSteps, 1);
    EXPECT_FALSE(std::filesystem::exists(*socket));
    EXPECT_EQ(virtualDisplays.calls, (std::vector<std::string>{"mirrors", "virtual"}));
    // The loop ending afterwards, or another way out, tears nothing down again.
    f.root->appDelegate().eventLoopEnding();
    f.root->appDelegate().terminateAfterSignal(SIGTERM);
    EXPECT_EQ(virtualDisplays.calls.size(), 2u);
    EXPECT_EQ(f.exits.size(), 1u);
}

TEST(StartAndQuit, ASignalOrTheLoopEndingTearsDownWithoutAQuestionOrTheFinalStep) {
    for (const bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "signal" : "loop ended");
        QuitFixture f;
        f.start();
        if (signal)
            f.root->appDelegate().terminateAfterSignal(SIGTERM);
        else
            f.root->appDelegate().eventLoopEnding();
        EXPECT_EQ(f.alerts->asked, 0);
        EXPECT_EQ(f.confirmedSteps, 0);
        EXPECT_FALSE(std::filesystem::exists(*control::LumarenControlSocket::path()));
        EXPECT_EQ(f.exits, signal ? std::vector<int>{128 + SIGTERM} : std::vector<int>{});
        // A user's quit afterwards changes nothing.
        f.root->appDelegate().terminate();
        EXPECT_EQ(f.alerts->asked, 0);
    }
}

TEST(StartAndQuit, TheDemonstrationQuitsWithoutAnAlertOrATeardown) {
    LaunchEnvironment demo;
    demo.demo = "1";
    QuitFixture f(demo);
    f.root->appDelegate().applicationDidFinishLaunching();
    f.root->appDelegate().terminate();
    EXPECT_EQ(f.alerts->asked, 0);
    EXPECT_EQ(f.exits, std::vector<int>{0});
    EXPECT_FALSE(f.root->appDelegate().started());
    // The demonstration's model shows its sample displays.
    EXPECT_EQ(f.root->services().model().rows.get().size(), 2u);
}

TEST(StartAndQuit, AServerThatNeverListenedLeavesTheSocketPathAlone) {
    QuitFixture f;
    const auto socket = control::LumarenControlSocket::path();
    ASSERT_TRUE(socket);
    std::filesystem::create_directories(std::filesystem::path(*socket).parent_path());
    // Someone else's file where the socket would go: the server never listens.
    ASSERT_TRUE(platform::FileIO::writeAtomically(*socket, "not a socket", 0600));
    f.start();
    f.root->appDelegate().terminate();
    EXPECT_EQ(f.exits, std::vector<int>{0});
    EXPECT_TRUE(std::filesystem::exists(*socket));
    EXPECT_EQ(platform::FileIO::read(*socket).value_or(""), "not a socket");
    // The path is the process's, not this test's home's: the next test's server must find it free.
    std::filesystem::remove(*socket);
}

TEST(StartAndQuit, AWakeOnTheMachineRestoresAndKeepAwakeHoldsItsAssertion) {
    QuitFixture f;
    f.start();
    auto& m = *f.root->machine();
    // The 1080p monitor on the software dimmer at 40 %.
    f.root->brightnessService().setSoftwareBrightness(40, 3);
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    f.loop.advance(1);
    const auto dimmed = [&] {
        std::size_t n = 0;
        for (const auto& e : m.events().ofKind("ws.gamma"))
            if (e.value("display", 0) == 3 && !e.contains("reset")) ++n;
        return n;
    };
    const auto before = dimmed();
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(m.sleep());
    ASSERT_TRUE(m.wake());  // the tables go back to identity
    f.loop.advance(0.6);
    EXPECT_TRUE(f.root->appDelegate().wakeRestore()->running());
    f.loop.advance(1.8);
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    EXPECT_EQ(dimmed(), before);
    // Pass 1, 2.5 s after the wake: dimmed again.
    f.loop.advance(0.3);
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    f.loop.runUntilIdle();
    EXPECT_GT(dimmed(), before);
    f.loop.advance(20);
    EXPECT_FALSE(f.root->appDelegate().wakeRestore()->running());
    auto& keepAwake = f.root->keepAwake();
    keepAwake.setActive(true);
    EXPECT_TRUE(keepAwake.isActive.get());
    EXPECT_EQ(f.count("power.assert"), 1u);
    f.root->appDelegate().terminate();
}

// Before the system sleeps the layout journal puts its arrangement back: that undoes the HiDPI
// size a preset chose for the 4K; the wake brings the size back, journaled again, and with it
// the displays show the preset again, which stays marked. When the size does not come back, the
// preset is no longer marked.
TEST(StartAndQuit, AHiDPIChoiceComesBackAfterSleepAndThePresetStaysMarkedWhenItDoes) {
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack);
        QuitFixture f;
        f.start();
        auto& m = *f.root->machine();
        auto& ws = m.windowServer();
        auto& engine = *f.root->displayEngine();
        auto& presets = f.root->presetService();
        DisplayPreset preset;
        preset.id = "7A1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
        preset.name = "Sharp";
        DisplayPresetEntry sharp;
        sharp.id = "7A1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E60";
        sharp.displayUUID = ws.uuid(2)->toString();
        sharp.width = 2560;
        sharp.height = 1440;
        sharp.isHiDPI = true;
        sharp.refreshRate = 60;
        preset.displays = {sharp};
        presets.addPreset(preset);
        bool applied = false;
        [](PresetService& service, DisplayPreset p, bool& done) -> platform::Task<void> {
            auto run = service.applyPreset(std::move(p));
            (void)co_await std::move(run);
            done = true;
        }(presets, preset, applied)
                                                                       .detach(f.loop);
        for (int i = 0; i < 200 && !applied; ++i) f.loop.advance(0.05);
        ASSERT_TRUE(applied);
        const auto chosen = ws.currentMode(2);
        ASSERT_TRUE(chosen);
        ASSERT_EQ(chosen->width, 2560u);
        ASSERT_EQ(chosen->pixelWidth, 5120u);
        const auto marked = std::optional<std::string>(preset.id);
        ASSERT_EQ(presets.activePresetID.get(), marked);
        ASSERT_TRUE(engine.externalSession());

        ASSERT_TRUE(m.sleep());
        f.loop.advance(1);
        EXPECT_EQ(ws.currentMode(2)->width, 1920u) << "the journal put its arrangement back";
        // The wake passes are to bring it back.
        EXPECT_EQ(presets.activePresetID.get(), marked);
        // Neither the transaction nor the private switch goes through.
        if (!comesBack) {
            ASSERT_TRUE(m.setFault("ws.config.complete=fail"));
        }
        ASSERT_TRUE(m.wake());
        f.loop.advance(20);
        ASSERT_TRUE(ws.currentMode(2));
        if (comesBack) {
            EXPECT_EQ(ws.currentMode(2)->id, chosen->id);
            EXPECT_TRUE(engine.externalSession());
            EXPECT_EQ(presets.activePresetID.get(), marked);
        } else {
            EXPECT_EQ(ws.currentMode(2)->width, 1920u);
            EXPECT_FALSE(presets.activePresetID.get());
            m.clearFault("ws.config.complete");
        }
        f.root->appDelegate().terminate();
    }
}

// A preset's shortcut is a global hot key once the preset has it, and pressing it anywhere
// applies that preset.
TEST(StartAndQuit, APresetsShortcutIsRegisteredAndAppliesThePreset) {
    QuitFixture f;
    f.start();
    auto& presets = f.root->presetService();
    DisplayPreset preset;
    preset.id = "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
    preset.name = "Evening";
    presets.addPreset(preset);
    const auto shortcut = KeyboardShortcut::fromModifierFlags(35, 0x100000 | 0x80000, "P");
    ASSERT_TRUE(shortcut);
    presets.commitShortcut(shortcut, preset.id);
    f.loop.advance(0.1);
    auto& m = *f.root->machine();
    bool registered = false;
    for (const auto& e : m.events().ofKind("hotkey.register"))
        registered |= e.value("keyCode", 0) == 35 && e.value("status", -1) == 0;
    EXPECT_TRUE(registered);

    platform::InputEvent press;
    press.type = platform::kEventKeyDown;
    press.keyCode = 35;
    press.flags = 0x100000 | 0x80000;
    m.inject(press, false);  // the key tap answers on this loop
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    f.loop.advance(1);
    EXPECT_EQ(presets.activePresetID.get(), std::optional<std::string>(preset.id));
    f.root->appDelegate().terminate();
}

// Lines of the log that people and their scripts look for, each read as written: a row's steps
// run on the whole app in turn, and its lines are looked for among what was logged meanwhile.
TEST(LogTexts, TheAppsLinesReadWordForWord) {
    QuitFixture f;
    DisplayPreset preset;
    preset.id = "5E1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
    preset.name = "Sharp";
    platform::InputEvent press;
    press.type = platform::kEventKeyDown;
    press.keyCode = 35;
    press.flags = 0x100000 | 0x80000;
    struct Row {
        const char* what;
        std::function<void()> steps;
        // Each line as the pieces it holds in this order (the parts between are the values).
        std::vector<std::vector<std::string>> lines;
    };
    const std::vector<Row> rows = {
        {"the volume probes at the start",
         [&] { f.start(); },
         {{"display: volume probe ok 30/100, slider shown"},
          {"display: volume probe (VCP 0x62) got no valid reply, slider hidden; the Volume "
           "Control toggle forces write-only"}}},
        {"a HiDPI size a preset puts back",
         [&] {
             DisplayPresetEntry sharp;
             sharp.id = "5E1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E60";
             sharp.displayUUID = f.root->machine()->windowServer().uuid(2)->toString();
             sharp.width = 2560;
             sharp.height = 1440;
             sharp.isHiDPI = true;
             sharp.refreshRate = 60;
             preset.displays = {sharp};
             f.root->presetService().addPreset(preset);
             f.root->presetService().startApplying(preset);
             const std::optional<std::string> applied = preset.id;
             for (int i = 0; i < 200 && f.root->presetService().activePresetID.get() != applied;
                  ++i)
                 f.loop.advance(0.05);
         },
         {{"display 2: 2560x1440 hiDPI true, route "}}},
        {"a press of a preset's shortcut",
         [&] {
             f.root->presetService().commitShortcut(
                 KeyboardShortcut::fromModifierFlags(35, 0x100000 | 0x80000, "P"), preset.id);
             f.loop.advance(0.1);
             f.root->machine()->inject(press, false);
             ASSERT_TRUE(platform::Activity::waitQuiescent());
             f.loop.advance(1);
         },
         {{"hotkey press: id ", ", known=true"}}},
        {"a system wake with the external displays back",
         [&] {
             ASSERT_TRUE(f.root->machine()->sleep());
             f.loop.advance(1);
             ASSERT_TRUE(f.root->machine()->wake());
             f.loop.advance(20);
         },
         {{"True Tone re-asserted after wake with an external display back (issue #131)"}}},
        {"an input switch the monitor took",
         [&] {
             std::shared_ptr<DisplayInfo> display;
             for (const auto& d : f.root->displayManager().displays.get())
                 if (d->displayID == 2) display = d;
             ASSERT_TRUE(display);
             f.root->inputSwitch().switchInput(display, 0x11).detach(f.loop);
             f.loop.advance(1);
         },
         {{"display 2 switched to input 17, kept connected"}}},
    };

    const platform::Log marks("test");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        marks.notice("log texts row ", i);
        rows[i].steps();
    }
    marks.notice("log texts row ", rows.size());
    const auto logged = platform::Log::processLines();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The lines between this row's mark and the next.
        auto from = logged.end(), to = logged.end();
        for (auto it = logged.begin(); it != logged.end(); ++it) {
            if (it->ends_with("log texts row " + std::to_string(i))) from = it;
            if (it->ends_with("log texts row " + std::to_string(i + 1))) to = it;
        }
        ASSERT_NE(from, logged.end()) << rows[i].what;
        for (const auto& pieces : rows[i].lines) {
            const bool found = std::any_of(from, to, [&](const std::string& line) {
                std::size_t at = 0;
                for (const auto& piece : pieces) {
                    at = line.find(piece, at);
                    if (at == std::string::npos) return false;
                    at += piece.size();
                }
                return true;
            });
            EXPECT_TRUE(found) << rows[i].what << ": " << pieces.front();
        }
    }
    f.root->appDelegate().terminate();
}

// The About page's copy reaches the machine's own pasteboard, kept in its file beside the world.
TEST(AboutCopy, TheRootsAboutPageCopiesTheReportToTheMachinesPasteboard) {
    QuitFixture app;
    app.start();
    auto& about = app.root->aboutPage();
    about.copyDebugInfo();
    app.loop.runUntilIdle();
    for (int i = 0; i < 50 && about.copying.get(); ++i) {
        platform::Activity::waitQuiescent();
        app.loop.runUntilIdle();
    }
    auto text = app.root->machine()->pasteboard().text();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Lumaren ")) << *text;
    EXPECT_NE(text->find("\n- SIM-27U4K (external)"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nLog, last 30 minutes"), std::string::npos) << *text;
    EXPECT_TRUE(std::filesystem::exists(app.root->machine()->files()->pasteboard()));
    EXPECT_EQ(about.copyTitle(), "Copied");
}

// The monitor's brightness at the way out, on the virtual clock. A level the DDC/CI pump still
// owes the monitor when the quit comes (waiting for its turn 0.05 s after the write before, or
// behind a write still out) is written, still at that pace; a level the monitor refuses leaves
// the display and the settings at what the monitor holds, and the log says so; one whose write
// is still out at the deadline is not known refused: the display and the settings keep it, and
// the log says it is unconfirmed; a later level behind it never went out, and the log says that
// too; a write still queued then never goes out, and the monitor's level stands. Once everything
// out has landed, the monitor holds what the settings kept. (Before, the owed write waited on a
// loop that turned no more: the monitor kept the earlier level while the settings claimed the
// later; a write still out was taken for refused, the settings falling back to a level the
// monitor may have left; a later level behind a write still out was saved though it never went
// out, without a word when the monitor had confirmed that level before the write; and a level
// still queued behind a read was called unconfirmed and saved, and went out later all the same.)
TEST(WayOut, WhatThePumpOwesAMonitorReachesItOrIsNotClaimed) {
    struct Case {
        const char* name;
        const char* before;      // a fault switch set before the first level
        const char* after;       // one set once the monitor has taken the first level
        double outFor;           // how long the first write is out when the second level comes
        int held;                // the level the monitor ends with
        int kept;                // the level the display and the settings end with
        const char* said;        // what the way out tells of it, if anything
        int reads = 0;           // reads queued ahead of the second level, each taking 0.05 s
        int start = 0;           // a level the monitor takes and confirms before the first
        bool readAhead = false;  // a read is queued ahead of the first level
    };
    const Case cases[] = {
        {"waiting for its turn", nullptr, nullptr, 0.02, 80, 80, nullptr},
        {"behind a write still out", "ddc.latency@ext4k=100", nullptr, 0.005, 80, 80, nullptr},
        {"behind reads nobody waits for", nullptr, nullptr, 0.02, 80, 80, nullptr, 60},
        {"refused by the monitor", nullptr, "ddc.mute@ext4k", 0.02, 40, 40,
         "display 2: the monitor holds brightness 40, not 80, as the app quits"},
        {"still out at the deadline", nullptr, "ddc.stall@ext4k=3000", 0.02, 40, 80,
         "display 2: the monitor has not confirmed brightness 80 as the app quits"},
        // The monitor takes each level as its write begins, and answers after the way out; the
        // level behind the write is the one it confirmed before.
        {"behind a write still out at the deadline", "ddc.latency@ext4k=2500", nullptr, 0.02, 40,
         40,
         "display 2: the monitor has not confirmed brightness 40, and was not sent 80 after it, as "
         "the app quits",
         0, 80},
        // A read the monitor stalls on has begun before the first level: that level is still
        // queued behind it at the deadline, and never goes out.
        {"queued behind a read still out at the deadline", "ddc.stall@ext4k=3000", nullptr, 0.02,
         60, 60, "display 2: the monitor holds brightness 60, not 80, as the app quits", 0, 60,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuitFixture f;
        f.start();
        auto& m = *f.root->machine();
        f.onLeave = [&](int) {
            // The process would be gone; here the stalled write is let go, so that the rest of
            // the test's teardown never meets it.
            m.clearFault("all");
            platform::BackgroundWork::drain(f.loop.clock(), 60);
        };
        std::shared_ptr<DisplayInfo> monitor;
        for (const auto& d : f.root->displayManager().displays.get())
            if (d->displayID == 2) monitor = d;
        ASSERT_TRUE(monitor);
        auto& brightness = f.root->brightnessService();
        const auto writes = [&] {
            std::vector<double> out;
            for (const auto& e : m.events().ofKind("ddc.vcp"))
                if (e["display"] == 2 && e["op"] == "set" && e["code"] == 0x10)
                    out.push_back(e["t"].get<double>());
            return out;
        };
        if (c.start) {
            brightness.setBrightness(c.start, monitor, false);
            f.loop.advance(0.2);
        }
        const auto before = writes().size();
        if (c.before) {
            ASSERT_TRUE(m.setFault(c.before));
        }
        if (c.readAhead)
            f.root->ddcServiceIfCreated()->readAsync(2, 0x14, [](std::optional<VCPReading>) {});
        brightness.setBrightness(40, monitor, false);
        f.loop.advance(c.outFor);
        if (c.after) {
            ASSERT_TRUE(m.setFault(c.after));
        }
        // A feature the monitor does not have: every read goes to it, none is kept.
        for (int i = 0; i < c.reads; ++i)
            f.root->ddcServiceIfCreated()->readAsync(2, 0x14, [](std::optional<VCPReading>) {});
        brightness.setBrightness(80, monitor, false);
        const double quit = f.loop.clock().monotonic();
        const auto quitting = marker(c.name);
        f.root->appDelegate().terminateAfterSignal(SIGTERM);
        EXPECT_EQ(f.exits, std::vector<int>{128 + SIGTERM});
        EXPECT_LE(f.loop.clock().monotonic() - quit, CompositionRoot::kExitWait + 1e-6);

        EXPECT_EQ(m.world().findKey("ext4k")->i2c->monitor->vcp.at(0x10).current, c.held);
        EXPECT_EQ(monitor->brightness.get(), c.kept);
        const platform::UserDefaults saved(platform::UserDefaults::defaultFile());
        EXPECT_EQ(saved.doubleForKey(DisplayInfo::kBrightnessKeyPrefix + monitor->displayUUID()),
                  c.kept);
        EXPECT_EQ(saidOfBrightnessAtTheQuit(quitting),
                  c.said ? std::vector<std::string>{c.said} : std::vector<std::string>{});
        const auto w = writes();
        for (std::size_t i = before + 1; i < w.size(); ++i)
            EXPECT_GE(w[i] - w[i - 1], BrightnessService::kMinDDCWriteInterval - 1e-6);
        // The machine outlives the app: the next case starts on a monitor without faults. A
        // write still out lands as the app goes, as it may before the process has gone; then the
        // monitor holds what the settings kept, and nothing owed goes out after the log spoke.
        m.clearFault("all");
        f.root.reset();
        const auto world = sim::loadWorldFile(sim::WorldFiles::resolve().world);
        ASSERT_TRUE(world) << world.error();
        EXPECT_EQ(world->world.findKey("ext4k")->i2c->monitor->vcp.at(0x10).current, c.kept);
    }
}

// A mirrored HiDPI display and a window server that never finishes a transaction: after a
// termination signal the layout's put-back, the unmirroring and the background work stuck in
// them share one deadline instead of waiting in turn, and the process leaves with the signal's
// status once it is up. On the virtual clock.
TEST(WayOut, AHungWindowServerHoldsTheWholeWayOutToOneDeadline) {
    QuitFixture f;
    f.start();
    auto& m = *f.root->machine();
    ASSERT_TRUE(f.mirroredUltraWide());

    ASSERT_TRUE(m.setFault("ws.config.complete=hang"));
    std::vector<int> left;
    std::optional<double> leftAt;
    f.onLeave = [&](int status) {
        left.push_back(status);
        if (!leftAt) leftAt = f.loop.clock().monotonic();
        // The process would be gone; here the hung calls are let go, so that the rest of the
        // test's teardown never meets them.
        m.clearFault("ws.config.complete");
        platform::BackgroundWork::drain(f.loop.clock(), 60);
    };
    const double start = f.loop.clock().monotonic();
    // What a termination signal runs: the layout's put-back first, then the way out.
    f.root->restoreLayoutForExit();
    f.root->appDelegate().terminateAfterSignal(SIGTERM);
    EXPECT_EQ(f.exits, std::vector<int>{128 + SIGTERM});
    f.root.reset();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), 128 + SIGTERM);
    ASSERT_TRUE(leftAt);
    EXPECT_LE(*leftAt - start, CompositionRoot::kExitWait + 1e-6);
}

// A monitor that stalls, does not answer or answers slowly while the DDC/CI pump still owes it a
// brightness at the quit: what would outlive the process on screen goes all the same, within
// the way out (a virtual display of the user's, a mirrored HiDPI mode with its layout, Extra
// Brightness, a display dimmed in its gamma tables). A monitor that refused its level leaves
// the display and the settings at the level it holds, and the log says so; one whose write is
// still out as the way out ends is unconfirmed, not refused: the display and the settings keep
// the level that write asked, and the log says it is unconfirmed, and that the level owed
// behind it was not sent. On the virtual clock. (Before, the monitor's step had all that was
// left of the 2 s: a stalled or a slow monitor spent it, the steps after it had none, and the
// virtual displays were still live as the process left. A muted monitor refuses at once, and
// held nothing up then either. A monitor slower than the way out took the level asked while the
// app claimed, and saved, the one before. And a stalled monitor was said not to have confirmed
// the level owed behind its stalled write, which never went out, and the settings kept that.)
struct MonitorAtQuit {
    const char* name;
    const char* fault;
    int unconfirmed;  // the level of the write still out as the way out ends; 0: none is
};

class WayOutWithAMonitor : public ::testing::TestWithParam<MonitorAtQuit> {};

TEST_P(WayOutWithAMonitor, WhatWouldOutliveTheProcessOnScreenGoes) {
    QuitFixture f;
    f.start();
    auto& m = *f.root->machine();
    auto& ws = m.windowServer();
    auto* engine = f.root->displayEngine();
    const auto identity = [&](platform::DisplayID d) {
        const auto table = ws.gammaTable(d, ws.gammaCapacity(d));
        if (!table) return false;
        for (std::size_t i = 0; i < table->red.size(); ++i) {
            const float x = static_cast<float>(i) / static_cast<float>(table->red.size() - 1);
            for (const auto* channel : {&table->red, &table->green, &table->blue})
                if (std::abs((*channel)[i] - x) > 1e-5f) return false;
        }
        return true;
    };
    // What would outlive the process on screen: with `virtualDisplays`, the virtual displays
    // still in the layout (one the app released leaves a moment later, as the machine goes).
    const auto onScreen = [&](bool virtualDisplays) {
        std::set<std::string> left;
        for (const auto d : ws.onlineDisplays().value_or(std::vector<platform::DisplayID>{})) {
            if (!identity(d)) left.insert("a gamma table");
            if (virtualDisplays && ws.vendorNumber(d) == 0xEEEE) left.insert("a virtual display");
        }
        if (!m.edrJson()["surfaces"].empty()) left.insert("an overlay");
        if (engine->externalSession()) left.insert("the session's layout");
        return left;
    };
    // The process leaves at once when work is still stuck at the end of the way out: what was
    // on screen then stays.
    const auto monitorLevel = [&] {
        return m.world().findKey("ext4k")->i2c->monitor->vcp.at(0x10).current;
    };
    std::optional<std::set<std::string>> leftByAnAbruptEnd;
    std::optional<int> heldAtAnAbruptEnd;
    // What the world file, which outlives the process, says the monitor holds then.
    std::optional<int> keptOnDiskAtAnAbruptEnd;
    f.onLeave = [&](int) {
        if (!leftByAnAbruptEnd) leftByAnAbruptEnd = onScreen(true);
        if (!heldAtAnAbruptEnd) heldAtAnAbruptEnd = monitorLevel();
        if (!keptOnDiskAtAnAbruptEnd)
            if (const auto world = sim::loadWorldFile(sim::WorldFiles::resolve().world))
                keptOnDiskAtAnAbruptEnd =
                    world->world.findKey("ext4k")->i2c->monitor->vcp.at(0x10).current;
        // Here the monitor's calls are let go, so that the rest of the test's teardown never
        // meets them.
        m.clearFault("all");
        platform::BackgroundWork::drain(f.loop.clock(), 60);
    };
    const auto done = [&](const nlohmann::json& request) {
        return roottest::askRoot(*f.root, f.loop, request).value("ok", false);
    };

    ASSERT_TRUE(done({{"command", "createVirtualDisplay"}, {"width", 1920}, {"height", 1080}}));
    ASSERT_TRUE(f.mirroredUltraWide());
    ASSERT_TRUE(done({{"command", "setBrightnessBoost"}, {"display", 1}, {"enabled", true}}));
    // Above 100 the overlay lights the screen past its own top.
    ASSERT_TRUE(done({{"command", "setBrightness"}, {"display", 1}, {"brightness", 150}}));
    // Below 15 % the dimmer takes over from the monitor.
    ASSERT_TRUE(done({{"command", "setBrightness"}, {"display", 3}, {"brightness", 5}}));
    f.loop.advance(1.5);
    ASSERT_EQ(onScreen(true), (std::set<std::string>{"a virtual display", "a gamma table",
                                                     "an overlay", "the session's layout"}));

    // The pump owes the monitor a level behind the one it is writing.
    ASSERT_TRUE(m.setFault(GetParam().fault));
    ASSERT_TRUE(done({{"command", "setBrightness"}, {"display", 2}, {"brightness", 30}}));
    f.loop.advance(0.1);
    ASSERT_TRUE(done({{"command", "setBrightness"}, {"display", 2}, {"brightness", 60}}));
    f.loop.advance(0.1);
    const double quit = f.loop.clock().monotonic();
    const auto quitting = marker(GetParam().name);
    f.root->appDelegate().terminateAfterSignal(SIGTERM);
    EXPECT_EQ(f.exits, std::vector<int>{128 + SIGTERM});
    EXPECT_LE(f.loop.clock().monotonic() - quit, CompositionRoot::kExitWait + 1e-6);
    EXPECT_EQ(onScreen(false), std::set<std::string>{});

    std::shared_ptr<DisplayInfo> monitor;
    for (const auto& d : f.root->displayManager().displays.get())
        if (d->displayID == 2) monitor = d;
    ASSERT_TRUE(monitor);
    const platform::UserDefaults saved(platform::UserDefaults::defaultFile());
    // The process's end. The level the monitor holds then is what the display and the
    // settings keep (a write still out on the bus may land after it).
    const auto shown = monitor->brightness.get();
    const auto key = DisplayInfo::kBrightnessKeyPrefix + monitor->displayUUID();
    const int heldAfterTheTeardown = monitorLevel();
    monitor.reset();
    f.root.reset();
    const int held = heldAtAnAbruptEnd.value_or(heldAfterTheTeardown);
    // However the process ends, what a monitor took stays taken.
    if (heldAtAnAbruptEnd) {
        EXPECT_EQ(keptOnDiskAtAnAbruptEnd, heldAtAnAbruptEnd);
    }
    const int asked = 60;
    const auto said = saidOfBrightnessAtTheQuit(quitting);
    const int unconfirmed = GetParam().unconfirmed;
    const int kept = unconfirmed ? unconfirmed : held;
    EXPECT_EQ(shown, kept) << "the monitor holds " << held;
    EXPECT_EQ(saved.doubleForKey(key), kept) << "the monitor holds " << held;
    if (unconfirmed == asked) {
        EXPECT_EQ(said, std::vector<std::string>{"display 2: the monitor has not confirmed "
                                                 "brightness 60 as the app quits"});
    } else if (unconfirmed) {
        EXPECT_EQ(said,
                  std::vector<std::string>{"display 2: the monitor has not confirmed brightness " +
                                           std::to_string(unconfirmed) +
                                           ", and was not sent 60 after it, as the app quits"});
    } else {
        // Unless a failed write has shown it already, the display is told what the monitor
        // holds.
        for (const auto& line : said)
            EXPECT_EQ(line, "display 2: the monitor holds brightness " + std::to_string(held) +
                                ", not 60, as the app quits");
    }
    if (leftByAnAbruptEnd) {
        EXPECT_EQ(*leftByAnAbruptEnd, std::set<std::string>{});
    } else {
        const auto world = sim::loadWorldFile(sim::WorldFiles::resolve().world);
        ASSERT_TRUE(world) << world.error();
        EXPECT_EQ(std::count_if(world->world.displays.begin(), world->world.displays.end(),
                                [](const auto& d) { return d.isVirtual(); }),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, WayOutWithAMonitor,
    ::testing::Values(MonitorAtQuit{"Stalled", "ddc.stall@ext4k=1100", 30},
                      MonitorAtQuit{"Muted", "ddc.mute@ext4k", 0},
                      MonitorAtQuit{"Slow", "ddc.latency@ext4k=1100", 0},
                      // It takes each level as its write begins, and answers 2.05 s later.
                      MonitorAtQuit{"SlowerThanTheWayOut", "ddc.latency@ext4k=2050", 60}),
    [](const ::testing::TestParamInfo<MonitorAtQuit>& info) {
        return std::string(info.param.name);
    });
