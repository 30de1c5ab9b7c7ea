// The banner: CPU per frame while a held key keeps one up (a press every key repeat, the frame
// timer running, the view redrawn on each level), and what is left scheduled once it hid.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "Benchmarks/BenchMain.hpp"
#include "LumarenApp/osd/OSDBannerService.hpp"
#include "LumarenApp/views/osd/OSDBannerWindow.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"

namespace lumaren {
namespace {

constexpr double kFrame = 1.0 / 60;
constexpr double kKeyRepeat = 0.033;

struct Banner {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    OSDBannerService service{OSDBannerService::Dependencies{
        .loop = loop,
        .screens = machine.screens(),
        .look = {false, false},
        .windows = &machine.windowList(),
        .suppressed = [] { return false; },
        .dark = [] { return false; },
        .makeWindow = OSDBannerWindow::factory(loop, &machine.windowList()),
    }};
};

void BM_BannerHeldKeyFrame(benchmark::State& state) {
    Banner b;
    double level = 0, sinceKey = kKeyRepeat;
    for (auto _ : state) {
        sinceKey += kFrame;
        if (sinceKey >= kKeyRepeat) {
            sinceKey = 0;
            level = level >= 100 ? 0 : level + 6.25;
            b.service.show(level, OSDImage::brightness, 2);
        }
        b.loop.advance(kFrame);
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BannerHeldKeyFrame)->Unit(benchmark::kMicrosecond);

void BM_BannerIdleAfterHide(benchmark::State& state) {
    Banner b;
    b.service.show(50, OSDImage::brightness, 2);
    b.loop.advance(3);
    for (auto _ : state) b.loop.advance(1);
    state.counters["timers_left"] = double(b.loop.pendingCount());
    state.counters["banner_alpha"] = b.service.panel(2)->alpha();
}
BENCHMARK(BM_BannerIdleAfterHide)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumaren

int main(int argc, char** argv) {
    return lumaren::bench::runInApplication<QApplication>(argc, argv);
}
