// The settings window on the default world, with the root's services and every panel view
// registered, as the app has them once its panel exists:
//  - BM_FirstShowDisplaysToFirstFrame: from the first show(tab: "displays") (the window, the
//    sidebar and the displays page made) until Qt has painted the window's content once;
//  - BM_PageSwitchToPaintedFrame/<page>: a pick in the sidebar from "general" to <page> until
//    the new page is painted (the way back is not timed).
// Qt paints on its offscreen platform. Work the views post to the app's own loop is left out:
// the window-list picture the window takes after each show, and pictures decoded off the loop.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Benchmarks/BenchMain.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/settings/AdvancedSettingsWindowController.hpp"
#include "LumarenApp/views/settings/PreferencesSidebar.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/PrivateHome.hpp"

namespace lumaren {
namespace {

// A private home of its own, removed again with the environment it found.
class Home {
public:
    Home() {
        if (const char* tmp = std::getenv("TMPDIR")) tmpdir_ = tmp;
        ::unsetenv("LUMAREN_SIM_WORLD");
        folder_ = lumaren::testing::makePrivateHome("lumaren-settings-bench-");
    }
    ~Home() {
        if (tmpdir_)
            ::setenv("TMPDIR", tmpdir_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ec;
        if (folder_) std::filesystem::remove_all(*folder_, ec);
    }
    explicit operator bool() const { return folder_.has_value(); }

private:
    std::optional<std::string> tmpdir_;
    std::optional<std::filesystem::path> folder_;
};

// The app on the default world in a fresh home: the machine open, the displays listed and the
// panel's views registered; the settings window not made yet.
struct App {
    Home home;
    platform::ManualMainLoop loop;
    std::unique_ptr<CompositionRoot> root;
    bool ready = false;

    App() {
        if (!home) return;
        root = std::make_unique<CompositionRoot>(
            loop,
            CompositionRoot::Options{
                .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
        if (!root->openPlatform()) return;
        root->displayManager();
        loop.advance(5);
        root->registerPanelViews();
        loop.runUntilIdle();
        QCoreApplication::processEvents();
        ready = root->displayManager().displays.get().size() == 3;
    }
    ~App() {
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Counts the paint events of the settings window's widgets, whichever of them a change
// repaints. Qt paints a frame within one event, so the frame is done once the event-processing
// call that saw them returns.
class WindowPaints final : public QObject {
public:
    WindowPaints() { qApp->installEventFilter(this); }
    ~WindowPaints() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window()->objectName() ==
                QLatin1String("settingsWindow"))
            ++count;
        return false;
    }
};

// Runs Qt's events until the window was painted after `before` paints (a second at most).
bool paintedAfter(const WindowPaints& paints, int before) {
    QElapsedTimer timer;
    timer.start();
    while (paints.count <= before && timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return paints.count > before;
}

// The time is the mean of ten windows, each the first of a fresh root. `cold_ms` is the first of
// them in this process, which also loads what Qt and the sidebar keep for the process (style,
// fonts, icons); `warm_min_ms` is the fastest of the others.
void BM_FirstShowDisplaysToFirstFrame(benchmark::State& state) {
    static bool firstInProcess = true;
    int withContent = 0;
    double cold = 0, warmMin = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<App>();
        if (!app->ready) {
            state.SkipWithError("the default world did not come up with three displays");
            break;
        }
        WindowPaints paints;
        state.ResumeTiming();
        QElapsedTimer elapsed;
        elapsed.start();
        auto& window = app->root->settingsWindow();
        window.show("displays");
        const bool painted = paintedAfter(paints, 0);
        const double ms = double(elapsed.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        if (std::exchange(firstInProcess, false))
            cold = ms;
        else if (warmMin == 0 || ms < warmMin)
            warmMin = ms;
        if (!painted) {
            state.SkipWithError("the window was never painted");
            break;
        }
        // The frame that ended the wait drew the page too.
        withContent += window.paints() > 0 ? 1 : 0;
        app.reset();
        state.ResumeTiming();
    }
    state.counters["frames_with_page"] = withContent;
    if (cold > 0) state.counters["cold_ms"] = cold;
    state.counters["warm_min_ms"] = warmMin;
}
BENCHMARK(BM_FirstShowDisplaysToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PageSwitchToPaintedFrame(benchmark::State& state, const std::string& page) {
    App app;
    if (!app.ready) {
        state.SkipWithError("the default world did not come up with three displays");
        return;
    }
    WindowPaints paints;
    auto& window = app.root->settingsWindow();
    window.show("general");
    if (!paintedAfter(paints, 0)) {
        state.SkipWithError("the window was never painted");
        return;
    }
    auto* sidebar = window.sidebar();
    for (auto _ : state) {
        const int before = paints.count;
        sidebar->pick(page);
        const bool painted = paintedAfter(paints, before);
        state.PauseTiming();
        if (!painted) {
            state.SkipWithError("the page was never painted");
            break;
        }
        // Back to where the next switch starts, the old pages gone.
        sidebar->pick("general");
        (void)paintedAfter(paints, paints.count);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_PageSwitchToPaintedFrame, displays, std::string("displays"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageSwitchToPaintedFrame, brightness, std::string("brightness"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageSwitchToPaintedFrame, colors, std::string("colors"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageSwitchToPaintedFrame, arrangement, std::string("arrangement"))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumaren

int main(int argc, char** argv) {
    return lumaren::bench::runInApplication<QApplication>(argc, argv);
}
