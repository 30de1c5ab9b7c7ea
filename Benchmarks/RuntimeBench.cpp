// Baselines for the runtime: how fast the main loop runs posted jobs and how fast a signal
// reaches its observers.
#include <benchmark/benchmark.h>

#include <vector>

#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

using namespace lumaren::platform;

// Times a million small jobs posted to a fresh loop and then drained, and one signal emitted to
// ten connected slots. Both add into a sum that is kept from being optimised away.
static void BM_PostAndRunAMillionJobs(benchmark::State& state) {
    for (auto _ : state) {
        ManualMainLoop loop;
        std::int64_t sum = 0;
        // The jobs hold sum by reference, so they must run before it goes out of scope at the end
        // of the pass.
        for (int i = 0; i < 1'000'000; ++i) loop.post([&sum, i] { sum += i; });
        loop.runUntilIdle();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_PostAndRunAMillionJobs)->Unit(benchmark::kMillisecond);

static void BM_EmitToTenObservers(benchmark::State& state) {
    Signal<int> signal;
    std::vector<Connection> connections;
    std::int64_t sum = 0;
    for (int i = 0; i < 10; ++i) connections.push_back(signal.connect([&sum](int v) { sum += v; }));
    for (auto _ : state) signal.emit(1);
    benchmark::DoNotOptimize(sum);
    // One item is one emit, which means ten slot calls.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitToTenObservers);

BENCHMARK_MAIN();
