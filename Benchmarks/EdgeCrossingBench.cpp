// Cursor crossing: what handle() costs per mouse-moved event on the main loop, with 2 and with
// 6 displays. It runs for every motion anywhere on the desktop while the feature is on, so it
// must stay far below the event rate's budget (about 8 ms at 120 Hz).
//
// BM_HandleInterior: motion inside the built-in panel, the common case: no edge, no warp.
// BM_HandleEdgePush: pushing left at the 4K's edge below the panel, alternately crossing and
// pushing straight back, so every event warps the pointer (the machine's warp is included).
#include <benchmark/benchmark.h>

#include "LumarenApp/displays/EdgeCrossingService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;

namespace {

struct Rig {
    explicit Rig(int displays) {
        // The default world has three; the others sit right of the rightmost.
        if (displays == 2) (void)machine.unplug("ext1080");
        if (displays == 6)
            for (const char* t : {"4k", "1080", "uw34"}) (void)machine.plug(t);
        loop.advance(1);
        service->setEnabled(true);
    }
    ~Rig() {
        service.reset();
        loop.manualClock().shutdown();
    }
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    std::shared_ptr<EdgeCrossingService> service = EdgeCrossingService::create(
        {loop, machine.windowServer(), machine.screens(), machine.input()});
};

platform::InputEvent moved(platform::Point at, platform::Point delta) {
    platform::InputEvent e;
    e.type = platform::kEventMouseMoved;
    e.location = at;
    e.delta = delta;
    return e;
}

void BM_HandleInterior(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    state.counters["displays"] = static_cast<double>(rig.service->displayBounds().size());
    double x = 100;
    for (auto _ : state) {
        x = x > 1400 ? 100 : x + 3;
        rig.service->handle(moved({x, 500}, {3, 1}));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HandleEdgePush(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    state.counters["displays"] = static_cast<double>(rig.service->displayBounds().size());
    bool crossed = false;
    for (auto _ : state) {
        if (!crossed)
            rig.service->handle(moved({1512, 1000}, {-5, 0}));
        else
            rig.service->handle(moved({1515, 981}, {4, 0}));
        crossed = rig.service->lastJump().has_value();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HandleInterior)->Arg(2)->Arg(6);
BENCHMARK(BM_HandleEdgePush)->Arg(2)->Arg(6);

BENCHMARK_MAIN();
