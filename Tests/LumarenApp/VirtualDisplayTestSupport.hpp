#pragma once

// A simulated machine on a manual loop with what the virtual-display and mirrored-HiDPI services
// stand on: reconfiguration reports, the layout journal, mode switching and the panel guard; and
// the real virtual-display service over it, with stored records of the tests' own.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "DisplayKit/DisplayEngine.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::virtualtest {

using platform::DisplayID;
using platform::Task;

struct MachineFixture : ::testing::Test {
    explicit MachineFixture(sim::World world = sim::defaultWorld())
        : machine(loop.clock(), std::move(world)) {}
    ~MachineFixture() override {
        if (bridged_) ws.removeReconfigCallback(&MachineFixture::report, this);
        // A call still parked on virtual time (a hang) finishes before the machine goes.
        loop.manualClock().shutdown();
    }

    // Where no display list runs: every report wakes the tasks waiting for one.
    void bridgeReports() {
        bridged_ = true;
        ws.addReconfigCallback(&MachineFixture::report, this);
    }
    static void report(DisplayID display, std::uint32_t flags, void* context) {
        auto* self = static_cast<MachineFixture*>(context);
        if (flags & platform::ReconfigFlag::begin) return;
        self->loop.post([self, display, flags] { self->reconfig.resolve(display, flags); });
    }
    // Lets what is still running end (hangs included) before a service goes.
    void settleAll() {
        machine.clearFault("all");
        loop.advance(60);
    }

    // Runs a task to its end on virtual time, in steps of 50 ms.
    template <class T>
    std::optional<T> run(Task<T> task, double limit = 60) {
        auto result = std::make_shared<std::optional<T>>();
        start(std::move(task), result);
        for (double waited = 0; !*result && waited < limit; waited += 0.05) loop.advance(0.05);
        return *result;
    }
    // Starts a task; its result lands in `out` when it ends.
    template <class T>
    void start(Task<T> task, std::shared_ptr<std::optional<T>> out) {
        [](Task<T> t, std::shared_ptr<std::optional<T>> o, double* at,
           platform::MainLoop* l) -> Task<void> {
            auto value = co_await std::move(t);
            *o = std::move(value);
            *at = l->clock().monotonic();
        }(std::move(task), std::move(out), &finishedAt, &loop)
                                         .detach(loop);
    }
    void run(Task<void> task, double limit = 60) {
        run(
            [](Task<void> t) -> Task<bool> {
                co_await std::move(t);
                co_return true;
            }(std::move(task)),
            limit);
    }
    double now() { return loop.clock().monotonic(); }

    // Online displays of the app's own vendor.
    std::vector<DisplayID> ownDisplays() {
        std::vector<DisplayID> out;
        for (auto d : ws.onlineDisplays().value_or(std::vector<DisplayID>{}))
            if (ws.vendorNumber(d) == 0xEEEE) out.push_back(d);
        return out;
    }
    bool logged(const std::string& text) {
        const auto lines = platform::Log::readBack(400);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::size_t events(const std::string& kind) { return machine.events().ofKind(kind).size(); }

    platform::ManualMainLoop loop;
    sim::Machine machine;
    platform::WindowServer& ws = machine.windowServer();
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "virtual.json"};
    ReconfigEvents reconfig{loop};
    displaykit::DisplayEngine engine{{.loop = loop,
                                      .windowServer = ws,
                                      .screens = machine.screens(),
                                      .workspace = machine.workspace(),
                                      .system = machine.systemInfo(),
                                      .folder = {},
                                      .exitHandler = false}};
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
    PanelOpenGuard guard;
    lumaren::testing::RecordingUsageEvents usage;
    int snapshots = 0;
    bool snapshotSucceeds = true;
    std::function<bool()> takeSnapshot = [this] {
        ++snapshots;
        return snapshotSucceeds &&
               engine.snapshotExternalSession(displaykit::DisplayEngine::kAppVirtualVendor).success;
    };
    double finishedAt = -1;

private:
    bool bridged_ = false;
};

inline platform::Uuid idOf(const char* text) {
    return *VirtualDisplayConfig::parseID(text);
}
// Two record ids; the first sorts first.
inline constexpr const char* kIdA = "12345678-9ABC-DEF0-1122-334455667788";
inline constexpr const char* kIdB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// The virtual-display service on the machine, every report bridged to it.
struct VirtualDisplayFixture : MachineFixture {
    explicit VirtualDisplayFixture(sim::World world = sim::defaultWorld())
        : MachineFixture(std::move(world)) {
        bridgeReports();
    }
    void TearDown() override {
        settleAll();
        service.reset();
    }

    // The service over the records the defaults file holds now.
    VirtualDisplayService& makeOverDefaults() {
        service = std::make_unique<VirtualDisplayService>(VirtualDisplayService::Dependencies{
            .loop = loop,
            .windowServer = ws,
            .defaults = defaults,
            .reconfigEvents = reconfig,
            .resolution = resolution,
            .panelGuard = guard,
            .takeLayoutSnapshot = takeSnapshot,
            .usage = &usage,
            .defaultName = "Lumaren Virtual",
            .demoMode = false,
        });
        return *service;
    }
    // The service over `stored` alone.
    VirtualDisplayService& make(std::vector<VirtualDisplayConfig> stored = {}) {
        // The defaults file outlives a test run in the same process: each starts from its own.
        if (stored.empty())
            defaults.removeObject(VirtualDisplayService::kConfigsKey);
        else
            defaults.setData(VirtualDisplayService::kConfigsKey,
                             encodeVirtualDisplayConfigs(stored));
        return makeOverDefaults();
    }

    bool isOn(const char* id) { return service->activeConfigIDs->count(idOf(id).toString()) > 0; }

    // Turns the loop until `done` holds, at most `limit` seconds.
    template <class F>
    bool until(F done, double limit = 30) {
        for (double t = 0; t < limit; t += 0.05) {
            if (done()) return true;
            loop.advance(0.05);
            stepped();
        }
        return done();
    }
    // What until() does after each step beside turning the loop.
    virtual void stepped() {}

    std::unique_ptr<VirtualDisplayService> service;
};

}  // namespace lumaren::virtualtest
