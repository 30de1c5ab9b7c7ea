// The settings window on the default world, every panel view registered: the first
// show(tab: "displays") until the first frame of its content is painted (the window, the sidebar
// and the page made), and a page switch until the new page is painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>

#include "CompositionRoot.hpp"
#include "ManualMainLoop.hpp"
#include "PrivateHome.hpp"

namespace lumaren {
namespace {

struct Root {
    platform::ManualMainLoop loop;
    std::unique_ptr<CompositionRoot> root;
    Root() {
        (void)lumaren::testing::makePrivateHome("lumaren-settings-bench-");
        root = std::make_unique<CompositionRoot>(
            loop, CompositionRoot::Options{
                      .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
        (void)root->openPlatform();
        root->displayManager();
        loop.advance(5);
        root->registerPanelViews();
    }
};

// Runs Qt's events until the content painted past `before` (at most a second).
bool paintedAfter(AdvancedSettingsWindowController& window, int before) {
    QElapsedTimer timer;
    timer.start();
    while (window.paints() <= before && timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return window.paints() > before;
}

void BM_FirstShowDisplaysToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto r = std::make_unique<Root>();
        state.ResumeTiming();
        auto& window = r->root->settingsWindow();
        window.show("displays");
        if (!paintedAfter(window, 0)) state.SkipWithError("never painted");
        state.PauseTiming();
        r.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstShowDisplaysToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PageSwitchToPaintedFrame(benchmark::State& state) {
    Root r;
    auto& window = r.root->settingsWindow();
    window.show("displays");
    (void)paintedAfter(window, 0);
    const char* pages[] = {"brightness", "colors"};
    int i = 0;
    for (auto _ : state) {
        const int before = window.paints();
        window.sidebar()->pick(pages[i++ % 2]);
        if (!paintedAfter(window, before)) state.SkipWithError("never painted");
    }
}
BENCHMARK(BM_PageSwitchToPaintedFrame)->Unit(benchmark::kMillisecond);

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
