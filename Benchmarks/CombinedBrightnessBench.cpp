// A one-second drag of the combined brightness slider over the three displays of the default
// world, on virtual time: 60 values, one per frame, through the slider's model (the first held
// back, each later one written to every display, the last once more at the release).
//
// Counters, per display: `writes_*` (brightness writes it took: DDC/CI VCP 0x10 sets of the two
// monitors, native brightness sets of the built-in panel) and `lag_*_ms` (from the release to
// the start of the last write, virtual time); `final_ok` (1 when both monitors ended on the
// targets of the released value). The time per iteration is what one whole drag costs to run.
#include <cmath>

#include "Benchmarks/BenchRig.hpp"
#include "LumarenApp/views/brightness/BrightnessViewCalls.hpp"
#include "LumarenApp/views/brightness/CombinedBrightnessModel.hpp"

using namespace lumaren;

namespace {

constexpr int kValues = 60;
constexpr double kFrame = 1.0 / kValues;

struct PerDisplay {
    int writes = 0;
    double lastStart = -1;
};

struct DragResult {
    PerDisplay builtin, monitor4k, monitor1080;
    double release = 0;
    bool finalOk = false;
};

DragResult drag(bool matchByLuminance) {
    bench::MachineRig rig("bench");
    auto& loop = rig.loop;
    auto& notifications = rig.notifications;
    auto service = rig.makeBrightness();
    DisplayList displays = rig.makeDisplays(*service, {1, 2, 3});
    // The peaks the luminance service would have measured: 500, 350 and 250 nits.
    displays[0]->nominalMaxNits = 500.0;
    displays[1]->nominalMaxNits = 350.0;
    displays[2]->nominalMaxNits = 250.0;
    rig.accessor.displays = displays;
    for (const auto& d : displays) service->refreshBrightness(d, false).detach(loop);
    loop.advance(1);

    ServiceBrightnessViewCalls calls(*service);
    CombinedBrightnessSettings settings{
        [matchByLuminance] { return matchByLuminance; }, [] { return 1.0; }, {}, {}};
    DragResult result;
    {
        CombinedBrightnessModel model({loop, calls, notifications, nullptr}, displays, settings);
        const double t0 = loop.clock().now();
        model.editingChanged(true);
        for (int i = 0; i < kValues; ++i) {
            model.valueChanged(20 + i);
            loop.advance(kFrame);
        }
        result.release = loop.clock().now() - t0;
        model.editingChanged(false);
        loop.advance(2);
        const double released = model.combinedBrightness.get();
        const auto target = [&](int i) {
            return static_cast<int>(std::lround(model.targetBrightness(released, *displays[i])));
        };
        const auto& world = rig.machine.world();
        result.finalOk = world.findKey("ext4k")->i2c->monitor->vcp.at(0x10).current == target(1) &&
                         world.findKey("ext1080")->i2c->monitor->vcp.at(0x10).current == target(2);
        for (const auto& e : rig.machine.events().ofKind("ddc.vcp")) {
            if (e["op"] != "set" || e["code"] != 0x10) continue;
            auto& slot = e["display"] == 2 ? result.monitor4k : result.monitor1080;
            ++slot.writes;
            slot.lastStart = e["t"].get<double>() - t0;
        }
        for (const auto& e : rig.machine.events().ofKind("brightness.native")) {
            if (e.value("source", "") != "app") continue;
            ++result.builtin.writes;
            result.builtin.lastStart = e["t"].get<double>() - t0;
        }
    }
    rig.close(service);
    return result;
}

void report(benchmark::State& state, const DragResult& r) {
    const auto lag = [&](const PerDisplay& d) { return (d.lastStart - r.release) * 1000; };
    state.counters["writes_int"] = r.builtin.writes;
    state.counters["writes_4k"] = r.monitor4k.writes;
    state.counters["writes_1080"] = r.monitor1080.writes;
    state.counters["lag_int_ms"] = lag(r.builtin);
    state.counters["lag_4k_ms"] = lag(r.monitor4k);
    state.counters["lag_1080_ms"] = lag(r.monitor1080);
    state.counters["final_ok"] = r.finalOk ? 1 : 0;
}

}  // namespace

static void BM_CombinedDragByPercentage(benchmark::State& state) {
    DragResult r;
    for (auto _ : state) r = drag(false);
    report(state, r);
}
BENCHMARK(BM_CombinedDragByPercentage)->Unit(benchmark::kMillisecond);

static void BM_CombinedDragByLuminance(benchmark::State& state) {
    DragResult r;
    for (auto _ : state) r = drag(true);
    report(state, r);
}
BENCHMARK(BM_CombinedDragByLuminance)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, "bench", "combined.log", {"defaults.json"});
}
