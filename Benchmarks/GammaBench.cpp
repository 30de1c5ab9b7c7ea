// Image adjustments on the simulated 1080p monitor, on virtual time: a one-second contrast drag
// (60 set calls, one per frame) and a 0.5 s fade (30 steps). The world is opened from a file,
// as the app opens it, to see that gamma tables never make it write.
//
// Counters: `main_us_per_call` (real time on the main loop inside one set call of the drag),
// `main_us_per_step` (real time of one fade step on the main loop, the table write on the
// brightness queue included, since the manual loop lets background work settle), `table_writes`
// (tables the window server took), `world_writes` (1 when world.json changed meanwhile).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/color/GammaService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;
namespace fs = std::filesystem;

namespace {

using Real = std::chrono::steady_clock;

// The process id keeps concurrent runs of the benchmark apart, but within one process the same
// name gives the same path. Two rigs must therefore not be alive at once, and each has to remove
// its folder before the next one starts.
fs::path scratch(const std::string& name) {
    return fs::temp_directory_path() /
           ("lumaren-gamma-bench-" + std::to_string(::getpid()) + "-" + name);
}

// Lets the gamma service ask for software brightness through an interface, forwarding to the
// brightness service. The pointer is not owned and is not checked for null, so it must be set
// before the first call.
struct Dimmer final : SoftwareDimmerCalls {
    BrightnessService* service = nullptr;
    std::optional<double> currentSoftwareBrightness(platform::DisplayID d) override {
        return service->currentSoftwareBrightness(d);
    }
};

// One complete app stack on virtual time, built anew for each benchmark iteration. The loop is
// declared first because the other parts are handed references to it or its clock, and members are
// destroyed in reverse order.
struct Rig {
    platform::ManualMainLoop loop;
    fs::path folder = scratch("state");
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<platform::NotificationCenter> notifications;
    DisplayManagerAccessor accessor;
    std::unique_ptr<DDCService> ddc;
    std::shared_ptr<BrightnessService> brightness;
    Dimmer dimmer;
    std::shared_ptr<GammaService> gamma;
    std::shared_ptr<DisplayInfo> monitor;

    Rig() {
        fs::create_directories(folder);
        // Set before the machine and the services are built, so that state looked up through this
        // variable lands in the scratch folder. It changes the whole process and stays set after
        // the rig is gone.
        setenv("XDG_STATE_HOME", folder.c_str(), 1);
        sim::Machine::Options options;
        options.worldFile = folder / "world.json";
        options.serve = false;
        machine = std::move(sim::Machine::open(loop.clock(), options).value());
        // Coalesced writes off the loop, as the app has them.
        defaults = std::make_unique<platform::UserDefaults>(folder / "defaults.json", loop);
        notifications = std::make_unique<platform::NotificationCenter>(loop);
        ddc = std::make_unique<DDCService>(
            DDCService::Platform{machine->registry(), machine->i2c(), machine->windowServer(),
                                 machine->nativeBrightness(), loop.clock()});
        brightness = std::make_shared<BrightnessService>(BrightnessService::Dependencies{
            loop, machine->windowServer(), machine->registry(), machine->nativeBrightness(),
            *defaults, *notifications, *ddc, accessor});
        // Filled in before the gamma service receives the dimmer's address, so even a call made
        // during its construction finds a target.
        dimmer.service = brightness.get();
        gamma = std::make_shared<GammaService>(
            GammaService::Dependencies{loop, machine->windowServer(), *defaults, *notifications,
                                       brightness->gammaWriteQueue(), &dimmer});
        auto context = std::make_shared<const DisplayInfo::Context>(
            DisplayInfo::Context{loop, machine->windowServer(), machine->screens(), *defaults,
                                 nullptr, brightness.get()});
        monitor = DisplayInfo::make(context, 3);
        // Lets start-up work run out, so that the stamp and table count taken next form a baseline
        // without it.
        loop.advance(5);
    }
    // Order matters: gamma goes first because it was given the brightness service's write queue
    // and the dimmer that points at that service. The loop then drains while the machine still
    // exists, and the folder goes after the machine.
    ~Rig() {
        gamma.reset();
        brightness.reset();
        loop.runUntilIdle();
        loop.manualClock().shutdown();
        ddc.reset();
        machine.reset();
        fs::remove_all(folder);
    }
    // A running total since the machine was opened, so callers subtract an earlier count. Events
    // of this kind without a "last" field are skipped.
    std::size_t tableWrites() {
        std::size_t n = 0;
        for (const auto& e : machine->events().ofKind("ws.gamma"))
            if (e.contains("last")) ++n;
        return n;
    }
    // A missing file yields the default time instead of throwing. Absent before and after compares
    // as unchanged, while a file that appears in between counts as a write.
    fs::file_time_type worldStamp() {
        std::error_code error;
        const auto stamp = fs::last_write_time(folder / "world.json", error);
        return error ? fs::file_time_type{} : stamp;
    }
};

void ContrastDrag(benchmark::State& state) {
    double mainSeconds = 0;
    std::size_t calls = 0, writes = 0;
    bool worldWritten = false;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig;
        const auto stamp = rig.worldStamp();
        const auto before = rig.tableWrites();
        state.ResumeTiming();
        for (int i = 1; i <= 60; ++i) {
            GammaAdjustment a;
            // Runs from 1 to 60, so no call repeats the value before it.
            a.contrast = i;
            const auto start = Real::now();
            rig.gamma->set(a, *rig.monitor, 0);
            mainSeconds += std::chrono::duration<double>(Real::now() - start).count();
            ++calls;
            rig.loop.advance(1.0 / 60);
        }
        state.PauseTiming();
        // Writes still pending after the last frame get time to finish before they are counted.
        rig.loop.advance(5);
        writes += rig.tableWrites() - before;
        worldWritten = worldWritten || rig.worldStamp() != stamp;
        state.ResumeTiming();
    }
    // Averaged over every call of every iteration: 20 iterations of 60 calls make 1200, so 0.012 s
    // in total would read as 10 µs.
    state.counters["main_us_per_call"] = mainSeconds / static_cast<double>(calls) * 1e6;
    state.counters["table_writes"] = static_cast<double>(writes) / state.iterations();
    state.counters["world_writes"] = worldWritten ? 1 : 0;
}

void HalfSecondFade(benchmark::State& state) {
    double stepSeconds = 0;
    std::size_t steps = 0, writes = 0;
    bool worldWritten = false;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig;
        const auto stamp = rig.worldStamp();
        const auto before = rig.tableWrites();
        GammaAdjustment a;
        a.contrast = 50;
        a.colorTemperature = 30;
        state.ResumeTiming();
        // Starts the fade outside the per-step stopwatch; the 30 advances of 1/60 s below then
        // cover its 0.5 s exactly.
        rig.gamma->set(a, *rig.monitor, 0.5);
        for (int i = 0; i < 30; ++i) {
            const auto start = Real::now();
            rig.loop.advance(1.0 / 60);
            stepSeconds += std::chrono::duration<double>(Real::now() - start).count();
            ++steps;
        }
        state.PauseTiming();
        rig.loop.advance(5);
        writes += rig.tableWrites() - before;
        worldWritten = worldWritten || rig.worldStamp() != stamp;
        state.ResumeTiming();
    }
    state.counters["main_us_per_step"] = stepSeconds / static_cast<double>(steps) * 1e6;
    state.counters["table_writes"] = static_cast<double>(writes) / state.iterations();
    // A single changed stamp in any iteration makes this 1; it is a flag, not a count.
    state.counters["world_writes"] = worldWritten ? 1 : 0;
}

}  // namespace

BENCHMARK(ContrastDrag)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(HalfSecondFade)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
