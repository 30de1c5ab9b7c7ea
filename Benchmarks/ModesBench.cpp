// The display-mode lists of a display with 300 modes, as the controller redoes them after every
// change of the display's modes: the resolution groups, the looks-like slider sizes (external and
// built-in rules) and the smooth-scaling test the slider block reads on each redraw.
//
// The list: a 3840 × 2160 monitor whose override file added HiDPI sizes every 16 points from the
// native width down to half of it (121 sizes) at 60 and 50 Hz, plus plain sizes and their
// low-resolution twins at 60, 50 and 30 Hz, cut to 300 modes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "LumarenApp/hidpi/HiDPIOverride.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/modes/ResolutionGroup.hpp"

using namespace lumaren;

namespace {

std::vector<DisplayMode> threeHundredModes() {
    std::vector<DisplayMode> modes;
    std::int32_t id = 1;
    auto add = [&](int w, int h, double rate, bool hidpi) {
        DisplayMode m;
        m.id = id++;
        m.width = w;
        m.height = h;
        m.pixelWidth = hidpi ? 2 * w : w;
        m.pixelHeight = hidpi ? 2 * h : h;
        m.refreshRate = rate;
        m.isHiDPI = hidpi;
        m.isNative = m.pixelWidth >= 3840;
        modes.push_back(m);
    };
    for (const auto& s : smoothScaledLogicalSizes(3840, 2160, 0.5))
        for (double rate : {60.0, 50.0}) add(s.width, s.height, rate, true);
    const std::vector<std::pair<int, int>> plain = {{3840, 2160}, {3008, 1692}, {2560, 1440},
                                                    {1920, 1080}, {1600, 900},  {1280, 720},
                                                    {1024, 576}};
    for (int round = 0; modes.size() < 300; ++round)
        for (const auto& [w, h] : plain)
            for (double rate : {60.0, 50.0, 30.0})
                if (modes.size() < 300) add(w, h, rate - round * 0.01, false);
    std::sort(modes.begin(), modes.end(), DisplayMode::sortsBefore);
    return modes;
}

const std::vector<DisplayMode>& list() {
    static const auto modes = threeHundredModes();
    return modes;
}

void BM_ResolutionGroups(benchmark::State& state) {
    const auto& modes = list();
    const auto current = modes[modes.size() / 2];
    for (auto _ : state) {
        auto groups = computeResolutionGroups(modes, current, false, {3840, 2160});
        benchmark::DoNotOptimize(groups);
    }
    state.counters["modes"] = static_cast<double>(modes.size());
    state.counters["groups"] =
        static_cast<double>(computeResolutionGroups(modes, current, false, {3840, 2160}).size());
}
BENCHMARK(BM_ResolutionGroups);

void BM_SliderModesExternal(benchmark::State& state) {
    const auto& modes = list();
    const std::vector<LogicalSize> beyond = {{3600, 2025}, {3440, 1935}};
    for (auto _ : state) {
        auto sizes = DisplayModeController::smoothModes(modes, {3840, 2160}, beyond);
        benchmark::DoNotOptimize(sizes);
    }
    state.counters["sizes"] =
        static_cast<double>(DisplayModeController::smoothModes(modes, {3840, 2160}, beyond).size());
}
BENCHMARK(BM_SliderModesExternal);

void BM_SliderModesBuiltin(benchmark::State& state) {
    const auto& modes = list();
    for (auto _ : state) {
        auto sizes = DisplayModeController::builtinLooksLikeModes(modes, {3840, 2160});
        benchmark::DoNotOptimize(sizes);
    }
}
BENCHMARK(BM_SliderModesBuiltin);

void BM_SmoothModesPresent(benchmark::State& state) {
    const auto& modes = list();
    for (auto _ : state) {
        bool present = DisplayModeController::smoothModesPresent(modes, {3840, 2160}, 0);
        benchmark::DoNotOptimize(present);
    }
}
BENCHMARK(BM_SmoothModesPresent);

// Everything one mode change costs before the next redraw. The controller drops both caches
// on the change and its views read them again: the groups around the new current mode, and the
// slider sizes (for an external display the mirrored sizes past the HiDPI cap come first, when
// the in-between sizes are there). Each iteration is a change to the next mode of the list.
// builtin:1 takes a built-in display's rules.
void BM_AfterAModeChange(benchmark::State& state) {
    const auto& modes = list();
    const bool builtin = state.range(0) != 0;
    const DisplayInfo::Resolution native{3840, 2160};
    std::size_t next = 0;
    std::size_t groups = 0, sizes = 0;
    for (auto _ : state) {
        const DisplayMode& current = modes[next++ % modes.size()];
        auto resolutionGroups = computeResolutionGroups(modes, current, builtin, native);
        std::vector<DisplayMode> sliderModes;
        if (builtin) {
            sliderModes = DisplayModeController::builtinLooksLikeModes(modes, native);
        } else {
            std::vector<LogicalSize> beyond;
            if (DisplayModeController::smoothModesPresent(modes, native, 0))
                beyond =
                    MirroredModeService::beyondCapStops(false, native.width, native.height, modes);
            sliderModes = DisplayModeController::smoothModes(modes, native, beyond);
        }
        groups = resolutionGroups.size();
        sizes = sliderModes.size();
        benchmark::DoNotOptimize(resolutionGroups);
        benchmark::DoNotOptimize(sliderModes);
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["slider_sizes"] = static_cast<double>(sizes);
}
BENCHMARK(BM_AfterAModeChange)->ArgName("builtin")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
