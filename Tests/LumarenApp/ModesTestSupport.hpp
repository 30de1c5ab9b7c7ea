/*
 * Builds the app's display services on one simulated machine and hands them to the controllers
 * under test. Later members are given earlier ones, so the order of the fixture's members is the
 * order in which the services are made. SetUp adds the display manager once they stand; a test
 * then takes a controller from controllerFor and moves time by hand. TearDown lifts the faults and
 * lets late work finish before the members go, in reverse order.
 */
#pragma once

// The display-mode controllers' world: a simulated machine on a manual loop with the display
// list and the real services a controller calls (mode switching, mirrored sizes, override
// files with the sim's administrator shell), and the test worlds beside the default one.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DisplayKit/DisplayEngine.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "LumarenApp/hidpi/MirrorService.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/Settle.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::modestest {

using platform::DisplayID;

// A world file of Tests/LumarenApp/worlds.
inline sim::World loadWorld(const std::string& name) {
    const auto file = std::filesystem::path(LUMAREN_MODES_WORLDS) / name;
    return sim::worldFromJson(nlohmann::json::parse(lumaren::testing::readFile(file)));
}

// Names the test's own files and folders. current_test_info() is null unless a test is running, so
// this works in the fixture's member initialisers but not in a static one. The suite isn't part of
// the name: tests with one name in two suites get the same paths.
inline std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

struct ModesFixture : ::testing::Test, lumaren::testing::OnManualLoop {
    // The loop comes from a base class, so its clock exists before the machine is built on it. A
    // derived fixture can pass another world here, such as one from loadWorld.
    explicit ModesFixture(sim::World world = sim::defaultWorld())
        : machine(loop.clock(), std::move(world)) {}

    void SetUp() override {
        // Files left by an earlier run would otherwise be found as the machine's own, so they go
        // before it is pointed at the folder.
        std::filesystem::remove_all(root);
        machine.useSystemFolders(sim::SystemFolders(root, platform::Paths::home()));
        DisplayNeighbours neighbours;
        neighbours.mirroredMode = &mirrored;
        manager = std::make_unique<DisplayManager>(DisplayManager::Dependencies{
            loop, ws, machine.screens(), machine.registry(), machine.nativeBrightness(), defaults,
            reconfig, accessor, neighbours, false});
        loop.advance(1.0);
    }
    void TearDown() override {
        // What still runs (a hung prompt, a late switch) ends before the services go.
        machine.clearFault("all");
        loop.advance(60);
    }
    // Runs before the members are destroyed, while the services and the base class's loop are
    // still whole.
    ~ModesFixture() override { loop.manualClock().shutdown(); }

    std::shared_ptr<DisplayInfo> display(DisplayID id) {
        for (const auto& d : manager->displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
    // Each call gives a new bundle over the same fixture members, so controllers made one after
    // another share the services, the usage record and the task set. focusPanel only counts its
    // calls.
    DisplayModeController::Services services() {
        return {.loop = loop,
                .windowServer = ws,
                .registry = machine.registry(),
                .resolution = resolution,
                .mirroredMode = mirrored,
                .hidpi = hidpi,
                .panelGuard = guard,
                .usage = &usage,
                .focusPanel = [this] { ++panelFocusRequests; },
                .texts = {},
                .tasks = &tasks};
    }
    // An unlisted display is recorded as a failure that doesn't stop the test, and the result is
    // null: the caller has to check it before use.
    std::shared_ptr<DisplayModeController> controllerFor(DisplayID id) {
        auto d = display(id);
        EXPECT_TRUE(d) << "no display " << id;
        return d ? DisplayModeController::make(d, *manager, services()) : nullptr;
    }
    // Moves time in steps of 10 ms until `done` holds, for at most `limit` seconds.
    template <class F>
    bool advanceUntil(F done, double limit = 30) {
        // The condition is checked before each step and once more at the end. With a limit of 0.02
        // that is at 0, 0.01 and 0.02 s; if it holds at the start, no time passes.
        for (double waited = 0; waited < limit; waited += 0.01) {
            if (done()) return true;
            loop.advance(0.01);
        }
        return done();
    }
    double now() { return loop.clock().monotonic(); }
    std::size_t events(const std::string& kind) { return machine.events().ofKind(kind).size(); }
    std::vector<std::string> actionNames() {
        std::vector<std::string> out;
        for (const auto& a : usage.actions())
            out.push_back(a.name + (a.success ? " ok" : " failed"));
        return out;
    }
    static std::vector<std::string> labels(const std::vector<ResolutionGroup>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) out.push_back(g.menuLabel());
        return out;
    }

    sim::Machine machine;
    platform::WindowServer& ws = machine.windowServer();
    std::filesystem::path root = lumaren::testing::sandbox() / "modes-root" / testName();
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" /
                                    (testName() + ".json")};
    ReconfigEvents reconfig{loop};
    displaykit::DisplayEngine engine{
        {.loop = loop,
         .windowServer = ws,
         .screens = machine.screens(),
         .workspace = machine.workspace(),
         .system = machine.systemInfo(),
         .folder = lumaren::testing::sandbox() / "modes-journal" / testName(),
         .exitHandler = false,
         .registry = nullptr,
         .avServices = nullptr,
         .overlays = nullptr,
         .pump = {}}};
    ResolutionService resolution{{
        .loop = loop,
        .windowServer = ws,
        .defaults = defaults,
        .reconfigEvents = reconfig,
        .layoutJournal = engine,
        .noteManualChange = {},
        .isVirtualDisplay = {},
        .isShownThroughMirror = {},
    }};
    // Mirror changes share one transaction queue with the resolution service, which owns it and so
    // must be declared first.
    MirrorService mirror{{.windowServer = ws, .transactions = &resolution.transactionQueue()}};
    // The mirrored modes, HiDPI and the controllers are given this one guard, so they act on the
    // same state.
    PanelOpenGuard guard;
    lumaren::testing::RecordingUsageEvents usage;
    // Passed to the mirrored modes and to HiDPI, so it must be declared before both. Of the
    // engine's result only the success is handed on.
    std::function<bool()> snapshot = [this] {
        return engine.snapshotExternalSession(displaykit::DisplayEngine::kAppVirtualVendor).success;
    };
    MirroredModeService mirrored{{
        .loop = loop,
        .windowServer = ws,
        .defaults = defaults,
        .reconfigEvents = reconfig,
        .resolution = resolution,
        .mirror = mirror,
        .panelGuard = guard,
        .takeLayoutSnapshot = snapshot,
        .usage = &usage,
        .nameFormat = "%s (Lumaren)",
    }};
    HiDPIService hidpi{{
        .loop = loop,
        .adminShell = machine.adminShell(),
        .systemFiles = machine.systemFiles(),
        .systemInfo = machine.systemInfo(),
        .windowServer = ws,
        .panelGuard = guard,
        .takeLayoutSnapshot = snapshot,
        .registry = machine.registry(),
    }};
    DisplayManagerAccessor accessor;
    // Empty until SetUp has run, so a derived fixture's constructor can't call display() or
    // controllerFor().
    std::unique_ptr<DisplayManager> manager;
    int panelFocusRequests = 0;
    // Goes first: frees whatever controller task is still parked.
    platform::TaskSet tasks;
};

// A mode of a hand-made list: sizes in points, HiDPI at twice the pixels.
inline DisplayMode mode(std::int32_t id, int width, int height, double rate, bool hidpi = false,
                        bool variable = false) {
    // For example, mode(1, 1280, 720, 60, true) keeps 1280 by 720 points and gets 2560 by 1440
    // pixels; without HiDPI the two sizes are equal.
    DisplayMode m;
    m.id = id;
    m.width = width;
    m.height = height;
    m.pixelWidth = hidpi ? 2 * width : width;
    m.pixelHeight = hidpi ? 2 * height : height;
    m.refreshRate = rate;
    m.isHiDPI = hidpi;
    m.isVariableRefresh = variable;
    return m;
}

}  // namespace lumaren::modestest
