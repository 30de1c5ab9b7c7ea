// Extra Brightness on the built-in panel in real time, on Qt's event loop and a simulated
// machine in memory: the CPU the process uses and how often its threads wake up in 10 s
//  - with Extra Brightness never switched on (the machine and the loop alone),
//  - while the panel is boosted at 150 of 200 (the overlay re-rendered every 0.2 s, its frames
//    presented, the headroom polled every 0.5 s once the first 3 s are over),
//  - after a switch-off (once the overlay is gone and the poll has ended, nothing of Extra
//    Brightness should be left running).
//
// Counters: `cpu_ms_in_10s` (user and system CPU of every thread of the process),
// `thread_wakeups_in_10s` (how many times its threads were switched in), `main_loop_jobs`
// (timer and posted jobs the main loop ran in the 10 s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "Benchmarks/BenchRig.hpp"
#include "Benchmarks/CountingLoop.hpp"
#include "LumarenApp/brightness/BrightnessBoostService.hpp"
#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/brightness/EDROverlayManager.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/QtMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;
namespace fs = std::filesystem;

namespace {

fs::path scratch(const std::string& name) {
    return bench::scratch("boostbench", name);
}

// CPU nanoseconds and switches-in of every thread of this process.
struct Use {
    long long cpuNanoseconds = 0;
    long long switches = 0;
};

std::map<std::string, Use> threadUse() {
    std::map<std::string, Use> out;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        Use use;
        long long waiting = 0;
        if (in >> use.cpuNanoseconds >> waiting >> use.switches)
            out[task.path().filename().string()] = use;
    }
    return out;
}

Use usedSince(const std::map<std::string, Use>& before) {
    Use sum;
    for (const auto& [tid, use] : threadUse()) {
        auto it = before.find(tid);
        const Use base = it == before.end() ? Use{} : it->second;
        sum.cpuNanoseconds += use.cpuNanoseconds - base.cpuNanoseconds;
        sum.switches += use.switches - base.switches;
    }
    return sum;
}

// The brightness service, the overlays and Extra Brightness on one machine, as the app wires them.
struct Rig {
    struct OverlayLink final : BrightnessOverlayCalls {
        BrightnessBoostService* boost = nullptr;
        void syncOverlay(DisplayInfo& display) override {
            if (boost) boost->syncOverlay(display);
        }
    };
    struct BrightnessLink final : BoostBrightnessCalls {
        BrightnessService* service = nullptr;
        void cancelAnimation(platform::DisplayID d) override { service->cancelAnimation(d); }
        void applyLatestSoftwareBrightness(double p, platform::DisplayID d) override {
            service->applyLatestSoftwareBrightness(p, d);
        }
        void setHDRSoftwareDimming(bool on, platform::DisplayID d) override {
            service->setHDRSoftwareDimming(on, d);
        }
        bool isHDRSoftwareDimming(platform::DisplayID d) override {
            return service->routeState(d).hdrDimmed;
        }
        void reapplyRouteBrightness(platform::DisplayID d) override {
            service->reapplyRouteBrightness(d);
        }
    };

    platform::QtMainLoop qtLoop;
    bench::CountingLoop loop{qtLoop};
    sim::Machine machine{loop.clock()};
    platform::UserDefaults defaults{scratch("defaults.json")};
    platform::NotificationCenter notifications{loop};
    DisplayManagerAccessor accessor;
    DDCService ddc{{machine.registry(), machine.i2c(), machine.windowServer(),
                    machine.nativeBrightness(), loop.clock()}};
    OverlayLink overlayLink;
    BrightnessLink brightnessLink;
    std::shared_ptr<BrightnessService> service;
    std::shared_ptr<const DisplayInfo::Context> context;
    std::shared_ptr<EDROverlayManager> overlays;
    std::shared_ptr<BrightnessBoostService> boost;
    std::shared_ptr<DisplayInfo> builtin;

    Rig() {
        service = std::make_shared<BrightnessService>(BrightnessService::Dependencies{
            loop, machine.windowServer(), machine.registry(), machine.nativeBrightness(), defaults,
            notifications, ddc, accessor, nullptr, BrightnessNeighbours{.overlay = &overlayLink}});
        context = std::make_shared<const DisplayInfo::Context>(DisplayInfo::Context{
            loop, machine.windowServer(), machine.screens(), defaults, nullptr, service.get()});
        overlays = std::make_shared<EDROverlayManager>(
            EDROverlayManager::Dependencies{loop, machine.edrSurface(), machine.screens()});
        overlays->start();
        boost = std::make_shared<BrightnessBoostService>(BrightnessBoostService::Dependencies{
            .loop = loop,
            .screens = machine.screens(),
            .windowServer = machine.windowServer(),
            .panel = &machine.panelPrefs(),
            .defaults = defaults,
            .displays = accessor,
            .overlays = overlays.get(),
        });
        brightnessLink.service = service.get();
        boost->setBrightnessCalls(&brightnessLink);
        overlayLink.boost = boost.get();
        boost->start();
        builtin = DisplayInfo::make(context, 1);
        accessor.displays.push_back(builtin);
        builtin->brightness.set(100);
    }
    ~Rig() {
        overlayLink.boost = nullptr;
        overlays->removeAllOverlays();
        boost.reset();
        overlays.reset();
        accessor.displays.clear();
        builtin.reset();
        context.reset();
        service.reset();
        spin(0.1);
    }

    // Runs the event loop for `seconds` of real time.
    void spin(double seconds) {
        qtLoop.postAfter(seconds, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }
    void setEnabled(bool on) { boost->setEnabled(on, builtin).detach(loop); }
};

enum class Phase { never, boosted, switchedOff };

void measure(benchmark::State& state, Phase phase) {
    for (auto _ : state) {
        Rig rig;
        if (phase != Phase::never) {
            rig.setEnabled(true);
            rig.spin(0.5);
            rig.service->setBrightness(150, rig.builtin, false);
            rig.spin(4.0);  // past the 3 s of 16 ms polls
            if (!rig.overlays->hasOverlay(1)) {
                state.SkipWithError("no overlay over the boosted panel");
                return;
            }
        }
        if (phase == Phase::switchedOff) {
            rig.setEnabled(false);
            rig.spin(3.0);  // the collapse, the overlay's 2 s, the poll's last pass
            if (rig.overlays->hasOverlay(1) || rig.boost->headroomPollRunning()) {
                state.SkipWithError("Extra Brightness left work running after its switch-off");
                return;
            }
        } else {
            rig.spin(2.0);
        }
        const auto before = threadUse();
        const long long jobsBefore = rig.loop.jobs;
        rig.spin(10.0);
        const auto used = usedSince(before);
        state.counters["cpu_ms_in_10s"] = static_cast<double>(used.cpuNanoseconds) / 1e6;
        state.counters["thread_wakeups_in_10s"] = static_cast<double>(used.switches);
        state.counters["main_loop_jobs"] = static_cast<double>(rig.loop.jobs - jobsBefore);
    }
}

}  // namespace

static void BM_NeverSwitchedOn(benchmark::State& state) {
    measure(state, Phase::never);
}
BENCHMARK(BM_NeverSwitchedOn)->Iterations(1)->Unit(benchmark::kSecond);

static void BM_BuiltinBoostedAt150(benchmark::State& state) {
    measure(state, Phase::boosted);
}
BENCHMARK(BM_BuiltinBoostedAt150)->Iterations(1)->Unit(benchmark::kSecond);

static void BM_AfterSwitchOff(benchmark::State& state) {
    measure(state, Phase::switchedOff);
}
BENCHMARK(BM_AfterSwitchOff)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    bench::offscreen();
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv, "boostbench", "boost.log", {"defaults.json"});
}
