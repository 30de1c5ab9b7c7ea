// Idle cost of the global hot keys and of an unlimited keep-awake: how many times the main loop
// wakes up in an idle hour with them on, against the same machine without them. Virtual time,
// so an hour takes no real time; the real work (registration, the assertion) is timed too.
#include <benchmark/benchmark.h>

#include "Benchmarks/BenchMain.hpp"
#include "Benchmarks/CountingLoop.hpp"
#include "LumarenApp/services/HotkeyService.hpp"
#include "LumarenApp/services/KeepAwakeService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/PrivateHome.hpp"
#include "VyApp/UsageEvents.hpp"

using namespace lumaren;

namespace {

struct NoUsage final : vy::UsageEvents {
    void setting(const std::string&, SettingValue) override {}
    void action(const std::string&, bool, double) override {}
    void event(vy::Events, const nlohmann::json&) override {}
};

struct SixShortcuts final : HotkeyPresets {
    std::vector<Entry> presetShortcuts() override {
        std::vector<Entry> out;
        for (std::uint32_t key = 0; key < 6; ++key)
            out.push_back({"p" + std::to_string(key), KeyboardShortcut{key, 0x0900, "K"}});
        return out;
    }
    bool isApplying() override { return false; }
    void applyPreset(const std::string&) override {}
};

void BM_IdleHourWakeUps(benchmark::State& state) {
    static const auto root = lumaren::testing::makePrivateHome("lumaren-life-idle-");
    if (!root) {
        state.SkipWithError("no private home");
        return;
    }
    const bool on = state.range(0) != 0;
    long long wakeUps = 0;
    for (auto _ : state) {
        platform::ManualMainLoop manual;
        bench::CountingLoop loop(manual);
        sim::Machine machine(manual.clock());
        platform::UserDefaults defaults(*root / "defaults.json");
        NoUsage usage;
        SixShortcuts presets;
        HotkeyService hotkeys({.loop = loop,
                               .hotKeys = machine.hotKeys(),
                               .input = machine.input(),
                               .screens = machine.screens(),
                               .workspace = machine.workspace(),
                               .usage = usage,
                               .presets = &presets});
        KeepAwakeService keepAwake(loop, defaults, machine.power(), usage);
        if (on) {
            hotkeys.syncRegistrations();
            keepAwake.start(KeepAwakeDuration::untilTurnedOff);
        }
        manual.runUntilIdle();
        loop.jobs = 0;
        manual.advance(3600);
        wakeUps = loop.jobs.load();
    }
    state.counters["main_loop_wakeups_per_idle_hour"] = static_cast<double>(wakeUps);
}
BENCHMARK(BM_IdleHourWakeUps)->ArgName("hotkeys_and_keep_awake")->Arg(0)->Arg(1)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The benchmark's own home is made below this one.
    const auto home = lumaren::testing::makePrivateHome("lumaren-life-bench-");
    if (!home) return 1;
    return bench::runInHome(argc, argv, *home);
}
