// How fast the DDC/CI channel reads a VCP feature from the simulated 4K monitor, with the
// protocol's delays in force. One read walks bus 0 (empty, 0.1 ms) and then waits on bus 1 for
// the 50 ms minimum reply delay plus 17 bytes on the wire (1.7 ms): 51.8 ms, so at most
// 1 / 0.0518 = 19.3 reads per second on one display (20 per second from the reply delay alone).
#include <benchmark/benchmark.h>

#include <future>

#include "LumarenApp/brightness/DDCService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;

namespace {

constexpr double kSecondsPerRead = 0.0001 + 0.050 + 0.0017;

void reportLimit(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["limit_reads_per_s"] = 1.0 / kSecondsPerRead;
}

}  // namespace

// Real time: the simulated monitor really makes the caller wait.
static void BM_ReadOnTheSystemClock(benchmark::State& state) {
    auto& clock = platform::SystemClock::shared();
    sim::Machine machine(clock);
    DDCService ddc({machine.registry(), machine.i2c(), machine.windowServer(),
                    machine.nativeBrightness(), clock});
    for (auto _ : state) {
        ddc.clearCache(2);  // every read goes to the monitor
        std::promise<bool> done;
        ddc.readAsync(2, 0x10, [&](std::optional<VCPReading> r) { done.set_value(r.has_value()); });
        if (!done.get_future().get()) state.SkipWithError("no reply");
    }
    reportLimit(state);
}
BENCHMARK(BM_ReadOnTheSystemClock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Virtual time: the delays cost nothing real, so this is what the code itself costs per read
// (packets, bus walk, the simulated monitor, the hop to the display's queue).
static void BM_ReadOnVirtualTime(benchmark::State& state) {
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock());
    DDCService ddc({machine.registry(), machine.i2c(), machine.windowServer(),
                    machine.nativeBrightness(), loop.clock()});
    const double start = loop.clock().monotonic();
    std::int64_t answered = 0;
    for (auto _ : state) {
        ddc.clearCache(2);
        ddc.readAsync(2, 0x10, [&](std::optional<VCPReading> r) { answered += r.has_value(); });
        loop.advance(kSecondsPerRead);
    }
    const double virtualSeconds = loop.clock().monotonic() - start;
    if (answered != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("a read went unanswered");
    reportLimit(state);
    state.counters["virtual_reads_per_s"] = static_cast<double>(answered) / virtualSeconds;
    loop.manualClock().shutdown();
}
BENCHMARK(BM_ReadOnVirtualTime)->Unit(benchmark::kMicrosecond);

// A reading younger than 5 s answers on the calling thread without bus traffic.
static void BM_CachedRead(benchmark::State& state) {
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock());
    DDCService ddc({machine.registry(), machine.i2c(), machine.windowServer(),
                    machine.nativeBrightness(), loop.clock()});
    ddc.readAsync(2, 0x10, [](std::optional<VCPReading>) {});
    loop.advance(1.0);
    for (auto _ : state) {
        std::uint16_t current = 0;
        ddc.readAsync(2, 0x10, [&](std::optional<VCPReading> r) { current = r->current; });
        benchmark::DoNotOptimize(current);
    }
    state.SetItemsProcessed(state.iterations());
    loop.manualClock().shutdown();
}
BENCHMARK(BM_CachedRead);

BENCHMARK_MAIN();
