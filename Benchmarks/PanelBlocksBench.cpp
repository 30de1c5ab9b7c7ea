// The panel's block list: a full rebuild for three displays (time, hosts made), and a display
// list published again unchanged (time, no host made); with a canvas that only keeps the blocks,
// and with the panel's own canvas, which clips, measures and lays them out.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>

#include "Benchmarks/BenchMain.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/shell/PanelCanvas.hpp"
#include "LumarenApp/views/panel/CanvasSubscriptions.hpp"
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"

namespace lumaren {
namespace {

// Measures the block builder against two canvases behind one interface: this one, which stores the
// blocks and does nothing else with them, and the panel's own. Panel picks one through PanelOf and
// hands it to both the builder and the subscriptions. The constructor publishes three displays,
// forces a first build and only then wires the subscriptions. After that one benchmark calls the
// builder directly, while the other assigns the display list and lets the subscriptions decide
// whether to rebuild. Both compare hostsMade with its value after construction.
struct NullCanvas final : PanelBlockCanvas {
    std::vector<HostedPanelBlock> blocks;
    HostedPanelBlock footer;
    void setBlocks(std::vector<HostedPanelBlock> b, HostedPanelBlock f) override {
        blocks = std::move(b);
        footer = std::move(f);
    }
    void snapToTargets() override {}
    bool reorderSections(const std::vector<std::string>&) override { return true; }
    void contentChanged(const std::string&, double) override {}
    void requestApply() override {}
    bool hasPanel() const override { return false; }
    void useFlightShadow() override {}
    void tintBands() override {}
    void retintViews(const Theme&) override {}
};

// The panel's own canvas, not installed in a window (the blocks are clipped, measured and set to
// their targets; no window to lay out).
struct RealCanvas {
    // Kept by reference, so the loop must outlive this struct. The canvas initialiser below reads
    // both loop and metrics, which is why they are declared ahead of it.
    platform::ManualMainLoop& loop;
    PanelMetrics metrics;
    PanelCanvas canvas{{.loop = loop,
                        .look = SystemLook{{26, 2, 0}},
                        .metrics = metrics,
                        .dark = [] { return false; },
                        .framesPerSecond = [](platform::DisplayID) { return 60.0; }}};
};

// Left undefined on purpose: a canvas type without a specialisation below fails to compile.
template <class Canvas>
struct PanelOf;

template <>
struct PanelOf<NullCanvas> {
    // Takes a loop it does not need, so that Panel can write of{loop} for either canvas.
    explicit PanelOf(platform::ManualMainLoop&) {}
    NullCanvas null;
    PanelBlockCanvas& canvas() { return null; }
};

template <>
struct PanelOf<PanelCanvas> {
    // Only the loop and empty metrics are given; the canvas is built by its own default
    // initialiser.
    explicit PanelOf(platform::ManualMainLoop& loop) : real{loop, {}} {}
    RealCanvas real;
    PanelBlockCanvas& canvas() { return real.canvas; }
};

template <class Canvas>
struct Panel {
    // Member order matters from here on: each initialiser uses members above it, and destruction
    // runs in reverse, so the subscriptions and the builder go before the canvas, state and loop
    // they refer to.
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    platform::UserDefaults defaults{std::filesystem::temp_directory_path() /
                                    "lumaren-panel-bench.json"};
    std::shared_ptr<const DisplayInfo::Context> context = std::make_shared<DisplayInfo::Context>(
        DisplayInfo::Context{loop, machine.windowServer(), machine.screens(), defaults, nullptr});
    PanelSectionState state;
    PanelViews views;
    PanelOf<Canvas> of{loop};
    // Refers into the member above, and the lambdas below capture this, so a Panel has to stay
    // where it was constructed.
    PanelBlockCanvas& canvas = of.canvas();
    platform::NotificationCenter notifications{loop};
    platform::Published<DisplayList> displays;
    platform::Published<std::optional<std::string>> pending;
    // The callbacks read displays when called, not now. The list is still empty at this point and
    // is filled in the constructor body.
    PanelBlockBuilder builder{{
        .context = {&loop, nullptr, {}},
        .state = state,
        .views = views,
        .canvas = canvas,
        .visibleDisplays = [this] { return displays.get(); },
        .managerDisplayCount = [this] { return displays->size(); },
        .showCombinedBrightness = [] { return true; },
        .keepAwakeDisabled = [] { return false; },
        .effectsAvailable = [] { return true; },
    }};
    CanvasSubscriptions subscriptions{{
        .loop = loop,
        .state = state,
        .canvas = canvas,
        .notifications = notifications,
        .effects = machine.screenEffects(),
        .displays = displays,
        .pendingResolutionExpandUUID = pending,
        .rebuildBlocksIfNeeded = [this] { builder.rebuildBlocksIfNeeded(false); },
    }};

    Panel() {
        displays = DisplayList{DisplayInfo::make(context, 1), DisplayInfo::make(context, 2),
                               DisplayInfo::make(context, 3)};
        // Passing true forces the build; the subscriptions' callback passes false and leaves the
        // decision to the builder.
        builder.rebuildBlocksIfNeeded(true);
        subscriptions.wire();
    }
    // Runs before any member is destroyed, so the clock is shut down while the machine and the
    // views still exist.
    ~Panel() { loop.manualClock().shutdown(); }
};

template <class Canvas>
void BM_PanelFullRebuildThreeDisplays(benchmark::State& state) {
    Panel<Canvas> p;
    // Taken after the constructor's own build, so those hosts are not counted.
    const auto before = p.builder.hostsMade();
    for (auto _ : state) p.builder.rebuildBlocksIfNeeded(true);
    state.counters["hosts/rebuild"] =
        double(p.builder.hostsMade() - before) / double(state.iterations());
}
BENCHMARK_TEMPLATE(BM_PanelFullRebuildThreeDisplays, NullCanvas)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PanelFullRebuildThreeDisplays, PanelCanvas)->Unit(benchmark::kMillisecond);

template <class Canvas>
void BM_PanelUnchangedDisplayList(benchmark::State& state) {
    Panel<Canvas> p;
    const auto before = p.builder.hostsMade();
    for (auto _ : state) {
        // Assigns a copy of the current list, so the contents are the same but an assignment still
        // takes place. Running the loop in the same pass puts the work posted in response inside
        // the measured time.
        p.displays = DisplayList(p.displays.get());
        p.loop.runUntilIdle();
    }
    // A total over all passes, not an average, so even one host made in a long run shows up as
    // more than zero.
    state.counters["hosts_made"] = double(p.builder.hostsMade() - before);
}
BENCHMARK_TEMPLATE(BM_PanelUnchangedDisplayList, NullCanvas)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PanelUnchangedDisplayList, PanelCanvas)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumaren

int main(int argc, char** argv) {
    return lumaren::bench::runInApplication<QApplication>(argc, argv);
}
