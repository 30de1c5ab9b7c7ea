// A one-second slider drag on the DDC/CI route: 60 values, one per frame, to the simulated 4K
// monitor on virtual time. The pump keeps only the newest target and starts writes at least
// 0.05 s apart, so the drag may cost at most 21 writes (at 0, 0.05, …, 1.0 s), and the last
// value must reach the monitor within one write interval of the last input.
//
// Counters: `writes` (brightness writes the monitor took), `lag_ms` (from the last input to the
// start of the write that carried it, virtual time), `final_ok` (1 when the monitor ended on the
// last value). The time per iteration is what the code costs to run one whole drag.
#include "Benchmarks/BenchRig.hpp"

using namespace lumaren;

namespace {

constexpr int kValues = 60;
constexpr double kFrame = 1.0 / kValues;

// One drag from 20 % to 79 %; `smooth` sends each value as the panel's slider does, with a
// 0.2 s glide, instead of setting it at once.
bench::DragResult drag(bool smooth) {
    bench::MachineRig rig("bench");
    auto& loop = rig.loop;
    auto service = rig.makeBrightness();
    auto monitor = rig.makeDisplays(*service, {2})[0];

    // The monitor has answered before: the display list read it when it came online.
    service->refreshBrightness(monitor, false).detach(loop);
    loop.advance(1);
    double lastInput = 0;
    int value = 0;
    for (int i = 0; i < kValues; ++i) {
        value = 20 + i;
        lastInput = loop.clock().monotonic();
        if (smooth)
            service->setBrightnessSmooth(value, monitor, false, 0.2);
        else
            service->setBrightness(value, monitor, false);
        loop.advance(kFrame);
    }
    loop.advance(1);

    bench::DragResult result;
    double lastStart = 0;
    for (const auto& e : rig.machine.events().ofKind("ddc.vcp")) {
        if (e["display"] != 2 || e["op"] != "set" || e["code"] != 0x10) continue;
        ++result.writes;
        lastStart = e["t"].get<double>() - platform::ManualClock::kDefaultWallStart;
    }
    result.lag = lastStart - lastInput;
    result.finalOk =
        rig.machine.world().findKey("ext4k")->i2c->monitor->vcp.at(0x10).current == value;

    rig.close(service);
    return result;
}

}  // namespace

static void BM_SliderDragOnDDC(benchmark::State& state) {
    bench::DragResult r;
    for (auto _ : state) r = drag(false);
    if (r.writes > 21 || !r.finalOk || r.lag > BrightnessService::kMinDDCWriteInterval)
        state.SkipWithError("the drag wrote more than 21 times or its last value came late");
    bench::reportDrag(state, r);
    state.counters["max_writes"] = 21;
}
BENCHMARK(BM_SliderDragOnDDC)->Unit(benchmark::kMillisecond);

// The same drag as the panel's slider sends it: each value glides over 0.2 s, so the last value
// lands about 0.2 s after the last input by design, and the writes go on (0.05 s apart) until the
// glide ends: about 1.2 s of writes.
static void BM_SmoothSliderDragOnDDC(benchmark::State& state) {
    bench::DragResult r;
    for (auto _ : state) r = drag(true);
    bench::reportDrag(state, r);
}
BENCHMARK(BM_SmoothSliderDragOnDDC)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Keep the app's log and settings out of the user's folders, and the figures readable.
    return bench::runBenchmarks(argc, argv, "bench", "brightness.log", {"defaults.json"});
}
