// The panel's block list: a full rebuild for three displays (time, hosts made), and a display
// list published again unchanged (time, no host made).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "CanvasSubscriptions.hpp"
#include "DefaultWorld.hpp"
#include "DisplayInfo.hpp"
#include "Machine.hpp"
#include "ManualMainLoop.hpp"
#include "PanelBlockBuilder.hpp"
#include "UserDefaults.hpp"

namespace lumaren {
namespace {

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
};

struct Panel {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    platform::UserDefaults defaults{std::filesystem::temp_directory_path() /
                                    "lumaren-panel-bench.json"};
    std::shared_ptr<const DisplayInfo::Context> context = std::make_shared<DisplayInfo::Context>(
        DisplayInfo::Context{loop, machine.windowServer(), machine.screens(), defaults, nullptr});
    PanelSectionState state;
    PanelViews views;
    NullCanvas canvas;
    platform::NotificationCenter notifications{loop};
    platform::Published<DisplayList> displays;
    platform::Published<std::optional<std::string>> pending;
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
        .rebuildBlocksIfNeeded = [this](bool force) { builder.rebuildBlocksIfNeeded(force); },
    }};

    Panel() {
        displays = DisplayList{DisplayInfo::make(context, 1), DisplayInfo::make(context, 2),
                               DisplayInfo::make(context, 3)};
        builder.rebuildBlocksIfNeeded(true);
        subscriptions.wire();
    }
    ~Panel() { loop.manualClock().shutdown(); }
};

void BM_PanelFullRebuildThreeDisplays(benchmark::State& state) {
    Panel p;
    const auto before = p.builder.hostsMade();
    for (auto _ : state) p.builder.rebuildBlocksIfNeeded(true);
    state.counters["hosts/rebuild"] =
        double(p.builder.hostsMade() - before) / double(state.iterations());
}
BENCHMARK(BM_PanelFullRebuildThreeDisplays)->Unit(benchmark::kMillisecond);

void BM_PanelUnchangedDisplayList(benchmark::State& state) {
    Panel p;
    const auto before = p.builder.hostsMade();
    for (auto _ : state) {
        p.displays = DisplayList(p.displays.get());
        p.loop.runUntilIdle();
    }
    state.counters["hosts_made"] = double(p.builder.hostsMade() - before);
}
BENCHMARK(BM_PanelUnchangedDisplayList)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumaren

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LUMAREN_LOG_STDERR", "0", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
