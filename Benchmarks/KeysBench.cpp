// The brightness and volume keys: what the tap's callback costs per key (it decides on the main
// loop while the system waits), and a one-second volume drag on two monitors on virtual time.
//
// BM_TapCallbackVolumeKey: a volume key with two monitors that have speakers; the callback reads
// the default output's properties and matches names, then swallows the key. BM_TapCallback-
// BrightnessKeyPassing: a brightness key with the pointer on the built-in, which passes.
// BM_VolumeDragTwoMonitors: 60 values in one second to the 4K and a second monitor with
// speakers. Counters: `writes_a`, `writes_b` (VCP 0x62 writes each monitor took), `lag_ms` (from
// the last input to the start of the write that carried it, virtual time), `final_ok`.
#include "Benchmarks/BenchRig.hpp"
#include "LumarenApp/brightness/BrightnessKeyService.hpp"
#include "LumarenApp/brightness/VolumeService.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "Support/RecordingUsageEvents.hpp"

using namespace lumaren;

namespace {

// The app's keys on the default world plus an ultra-wide monitor with speakers.
struct Rig : bench::MachineRig {
    lumaren::testing::RecordingUsageEvents usage;
    LaunchService launch{machine.loginItems()};
    SettingsService settings{
        SettingsService::Dependencies{.loop = loop,
                                      .defaults = defaults,
                                      .launch = launch,
                                      .usage = usage,
                                      .notifications = notifications,
                                      .supportDir = bench::scratch("keys-bench", "support")}};
    std::shared_ptr<BrightnessService> brightness = makeBrightness(&settings);
    VolumeService volume{{.loop = loop,
                          .ddc = ddc,
                          .defaults = defaults,
                          .audio = &machine.audio(),
                          .settings = &settings,
                          .usage = &usage}};
    BrightnessKeyService keys{{.loop = loop,
                               .input = machine.input(),
                               .screens = machine.screens(),
                               .workspace = machine.workspace(),
                               .brightness = *brightness,
                               .volume = &volume,
                               .settings = &settings,
                               .defaults = defaults,
                               .displays = accessor}};
    platform::DisplayID second = 0;

    Rig() : MachineRig("keys-bench") {
        second = *machine.plug("uw34");
        accessor.displays = makeDisplays(*brightness, {1u, 2u, second});
        for (auto& d : accessor.displays) volume.refreshVolume(d);
        loop.advance(1);
    }
    ~Rig() { close(brightness); }
    std::shared_ptr<DisplayInfo> display(platform::DisplayID id) {
        for (auto& d : accessor.displays)
            if (d->displayID == id) return d;
        return nullptr;
    }
};

platform::InputEvent volumeUp() {
    platform::InputEvent e;
    e.type = platform::kEventSystemDefined;
    e.subtype = platform::kMediaKeySubtype;
    e.data1 = 0 << 16 | platform::kMediaKeyStateDown << 8;
    return e;
}

}  // namespace

static void BM_TapCallbackVolumeKey(benchmark::State& state) {
    Rig rig;
    // An HDMI output named after neither: with two candidates the key would pass, so the sound
    // goes to the 4K, and twins would both take it; here the 4K alone.
    (void)rig.machine.setDefaultOutput("SIM-27U4K");
    const auto e = volumeUp();
    int swallowed = 0;
    for (auto _ : state) {
        swallowed += !rig.keys.handleEventFromCallback(e.type, e).has_value();
        state.PauseTiming();
        rig.loop.runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["swallowed"] = benchmark::Counter(swallowed, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TapCallbackVolumeKey)->Unit(benchmark::kMicrosecond);

static void BM_TapCallbackBrightnessKeyPassing(benchmark::State& state) {
    Rig rig;
    rig.machine.movePointer({700, 400}, false);
    platform::InputEvent e;
    e.type = platform::kEventKeyDown;
    e.keyCode = 144;
    int passed = 0;
    for (auto _ : state) passed += rig.keys.handleEventFromCallback(e.type, e).has_value();
    state.counters["passed"] = benchmark::Counter(passed, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TapCallbackBrightnessKeyPassing)->Unit(benchmark::kMicrosecond);

static void BM_VolumeDragTwoMonitors(benchmark::State& state) {
    int writesA = 0, writesB = 0;
    double lag = 0;
    bool finalOk = false;
    for (auto _ : state) {
        Rig rig;
        auto a = rig.display(2);
        auto b = rig.display(rig.second);
        double lastInput = 0;
        int value = 0;
        for (int i = 0; i < 60; ++i) {
            value = 20 + i;
            lastInput = rig.loop.clock().monotonic();
            rig.volume.setVolume(value, a);
            rig.volume.setVolume(value, b);
            rig.loop.advance(1.0 / 60);
        }
        rig.loop.advance(1);
        writesA = writesB = 0;
        double lastStart = 0;
        for (const auto& ev : rig.machine.events().ofKind("ddc.vcp")) {
            if (ev["op"] != "set" || ev["code"] != 0x62) continue;
            if (ev["display"] == 2) {
                ++writesA;
                lastStart = std::max(
                    lastStart, ev["t"].get<double>() - platform::ManualClock::kDefaultWallStart);
            }
            if (ev["display"] == rig.second) ++writesB;
        }
        lag = lastStart - lastInput;
        finalOk = rig.machine.world().findKey("ext4k")->i2c->monitor->vcp.at(0x62).current == value;
    }
    state.counters["writes_a"] = writesA;
    state.counters["writes_b"] = writesB;
    state.counters["lag_ms"] = lag * 1000;
    state.counters["final_ok"] = finalOk ? 1 : 0;
}
BENCHMARK(BM_VolumeDragTwoMonitors)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, "keys-bench", "keys.log", {"defaults.json", "support"});
}
