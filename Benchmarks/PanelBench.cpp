// The panel canvas's flight over 40 blocks: main-loop CPU per spring tick, and how many host
// layout passes a flight costs (hosts whose height does not change stay muted).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <ctime>
#include <memory>
#include <vector>

#include "Benchmarks/BenchMain.hpp"
#include "LumarenApp/shell/MenuPanel.hpp"
#include "LumarenApp/shell/PanelCanvas.hpp"
#include "LumarenApp/shell/PanelWindowViews.hpp"
#include "LumarenApp/views/panel/CountedHostingView.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"

namespace lumaren {
namespace {

// Drives forty rows on a panel canvas, each row wrapped in a counting host and paired with a
// shared bool that the block's predicate reads. A pass flips some of the bools, requests an apply
// and drains both event queues, then steps the loop by hand until the spring reports itself
// inactive. Because the test sets the tick length, the speed of the host machine does not change
// it. CPU time, ticks and layouts are summed over the flights and turned into averages at the end.
constexpr int kBlocks = 40;
constexpr double kTick = 1.0 / 120;

class Row final : public QWidget {
public:
    explicit Row(int height) : height_(height) {}
    QSize sizeHint() const override { return {308, height_}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The bar is inset 16 points at each side (308 - 2 * 16 = 276) and 6 at top and bottom, so
        // a 28-point row paints 16 points of it.
        p.fillRect(QRect(16, 6, 276, height_ - 12), QColor(120, 120, 120, 60));
    }

private:
    int height_;
};

struct Canvas {
    // Declared first because the members below take it by reference; it is therefore also
    // destroyed last.
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    PanelMetrics metrics;
    MenuPanel panel{
        {.loop = loop, .screens = &machine.screens(), .windows = &machine.windowList()}};
    PanelCanvas canvas{{.loop = loop,
                        .look = SystemLook{{26, 2, 0}},
                        .metrics = metrics,
                        .dark = [] { return false; },
                        .framesPerSecond = [](platform::DisplayID) { return 120.0; }}};
    std::vector<std::shared_ptr<bool>> open;

    Canvas() {
        auto* root = new PanelRootView;
        auto* shadow = new PanelShadowView(root);
        auto* shell = new PanelShellView(root);
        root->shell = shell;
        panel.setContentView(root);
        canvas.install(shell, shadow, &panel);
        canvas.isShown = [] { return true; };
        canvas.setAnchor(944, 1058);
        metrics.maxContentHeight = 704;
        PanelCanvas::Blocks blocks;
        for (int i = 0; i < kBlocks; ++i) {
            auto flag = std::make_shared<bool>(true);
            open.push_back(flag);
            // The heights cycle through 28, 36 and 44, since i % 3 * 8 groups as (i % 3) * 8. The
            // predicate holds its own share of the flag, so writing through open changes what it
            // answers next.
            auto block = std::make_shared<PanelBlock>(
                "b" + std::to_string(i), new CountedHostingView(new Row(28 + i % 3 * 8)),
                [flag] { return *flag; });
            block->banded = i % 5 == 0;
            blocks.push_back(block);
        }
        canvas.setBlocks(blocks, nullptr);
        canvas.snapToTargets();
        panel.setAlpha(1);
        panel.orderFrontRegardless();
        canvas.unparkSpring();
        settle();
    }
    void settle() {
        // The loop runs first, so that Qt events posted by its jobs are delivered by the next
        // line.
        loop.runUntilIdle();
        QCoreApplication::sendPostedEvents();
    }
};

// One flight per iteration: every fourth block opens or closes.
void BM_PanelFlight40Blocks(benchmark::State& state) {
    Canvas c;
    bool closing = true;
    std::int64_t ticks = 0, layouts = 0, flights = 0;
    double cpu = 0;
    for (auto _ : state) {
        // Indices 0, 4 to 36 make ten blocks. The first pass closes them, the second opens them
        // again.
        for (int i = 0; i < kBlocks; i += 4) *c.open[i] = !closing;
        closing = !closing;
        c.canvas.requestApply();
        c.settle();
        // Read after settle, so layouts caused by the apply itself stay out of the count; the
        // counter is shared by all hosts, hence the difference.
        const auto layouts0 = CountedHostingView::layoutCount();
        const std::clock_t start = std::clock();
        int n = 0;
        // The cap ends a flight that never comes to rest after 1000 ticks, about 8.3 simulated
        // seconds.
        while (c.canvas.spring().active() && n < 1000) {
            c.loop.advance(kTick);
            QCoreApplication::sendPostedEvents();
            ++n;
        }
        cpu += double(std::clock() - start) / CLOCKS_PER_SEC;
        ticks += n;
        layouts += CountedHostingView::layoutCount() - layouts0;
        ++flights;
    }
    state.counters["ticks/flight"] = double(ticks) / double(flights);
    state.counters["hostLayouts/flight"] = double(layouts) / double(flights);
    state.counters["cpu_us/tick"] = ticks ? cpu * 1e6 / double(ticks) : 0;
}
BENCHMARK(BM_PanelFlight40Blocks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumaren

int main(int argc, char** argv) {
    return lumaren::bench::runInApplication<QApplication>(argc, argv);
}
