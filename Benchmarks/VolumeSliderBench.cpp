// A one-second drag of the panel's volume row: 60 values, one per frame, through the row's model
// into the volume service and over DDC/CI to the simulated 4K, on virtual time. The service
// keeps one write in flight with a 50 ms pause after each, so most values are dropped on the
// way; at the end the row writes its final value once more.
//
// BM_VolumeRowDrag: the single display's row. BM_CombinedVolumeDrag: the combined row over the
// 4K and an ultra-wide monitor with speakers. Counters: `writes` (VCP 0x62 writes the 4K took),
// `lag_ms` (from the drag's end to the start of the write that carried the final value, virtual
// time), `final_ok` (1 when the monitor ended on the final value). The time per iteration is
// what one whole drag costs to run.
#include "Benchmarks/BenchRig.hpp"
#include "LumarenApp/brightness/VolumeService.hpp"
#include "LumarenApp/views/panel/details/VolumeSliderModel.hpp"

using namespace lumaren;

namespace {

constexpr int kValues = 60;

struct Rig : bench::MachineRig {
    std::shared_ptr<BrightnessService> brightness = makeBrightness();
    VolumeService volume{{.loop = loop, .ddc = ddc, .defaults = defaults}};
    platform::DisplayID second = 0;

    Rig() : MachineRig("volume-bench") {
        second = *machine.plug("uw34");
        accessor.displays = makeDisplays(*brightness, {2u, second});
        for (auto& d : accessor.displays) volume.refreshVolume(d);
        loop.advance(1);
    }
    ~Rig() { close(brightness); }
    SetVolume setter() {
        return [this](double v, const std::shared_ptr<DisplayInfo>& d) { volume.setVolume(v, d); };
    }
};

// Drags the slider from 20 to 79 over one second and lets the writes finish.
bench::DragResult drag(Rig& rig, VolumeSliderState& row) {
    row.beginEditing();
    int value = 0;
    for (int i = 0; i < kValues; ++i) {
        value = 20 + i;
        row.edit(value);
        rig.loop.advance(1.0 / kValues);
    }
    const double end = rig.loop.clock().monotonic();
    row.endEditing();
    rig.loop.advance(1);

    bench::DragResult result;
    double finalStart = -1;
    for (const auto& e : rig.machine.events().ofKind("ddc.vcp")) {
        if (e["display"] != 2 || e["op"] != "set" || e["code"] != 0x62) continue;
        ++result.writes;
        if (e["value"] == value)
            finalStart = e["t"].get<double>() - platform::ManualClock::kDefaultWallStart;
    }
    result.lag = finalStart - end;
    result.finalOk =
        rig.machine.world().findKey("ext4k")->i2c->monitor->vcp.at(0x62).current == value;
    return result;
}

}  // namespace

static void BM_VolumeRowDrag(benchmark::State& state) {
    bench::DragResult r;
    for (auto _ : state) {
        Rig rig;
        VolumeSliderModel row(rig.accessor.displays[0], rig.setter(), nullptr);
        r = drag(rig, row);
    }
    bench::reportDrag(state, r);
}
BENCHMARK(BM_VolumeRowDrag)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_CombinedVolumeDrag(benchmark::State& state) {
    bench::DragResult r;
    for (auto _ : state) {
        Rig rig;
        CombinedVolumeModel row(rig.accessor.displays, rig.setter(), nullptr);
        r = drag(rig, row);
    }
    bench::reportDrag(state, r);
}
BENCHMARK(BM_CombinedVolumeDrag)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, "volume-bench", "volume.log", {"defaults.json"});
}
