// The panel's presets block with 50 presets, as opening the panel builds it: made through the
// view registry, laid out 308 points wide and drawn once; and the list brought up to date after
// a change of the current preset (the rows kept, restated).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "Benchmarks/BenchMain.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/views/presets/PresetViews.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"

namespace lumaren {
namespace {

std::string uuid(int a, int b) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", a, b);
    return text;
}

std::vector<DisplayPreset> fiftyPresets() {
    static const char* icons[] = {"display", "moon.fill", "sun.max.fill", "briefcase.fill"};
    static const char* colours[] = {"blue", "orange", "green", "purple", "teal"};
    std::vector<DisplayPreset> presets;
    for (int p = 0; p < 50; ++p) {
        DisplayPreset preset;
        preset.id = uuid(p, 0);
        preset.name = "Preset " + std::to_string(p);
        preset.icon = icons[p % 4];
        preset.colorName = colours[p % 5];
        if (p % 3 == 0) preset.shortcut = KeyboardShortcut{std::uint32_t(p % 40), 0x1100, "K"};
        for (int d = 0; d < 3; ++d) {
            DisplayPresetEntry e;
            e.id = uuid(p, d + 1);
            e.displayUUID = uuid(0xD15, d);
            e.width = 1920;
            e.height = 1080;
            e.isHiDPI = d == 0;
            e.brightness = 0.5;
            e.arrangementX = 1920.0 * d;
            e.arrangementY = 0;
            preset.displays.push_back(std::move(e));
        }
        presets.push_back(std::move(preset));
    }
    return presets;
}

struct Fixture {
    platform::ManualMainLoop loop;
    platform::NotificationCenter notifications{loop};
    PresetService presets{{.loop = loop, .neighbours = {}, .demo = true}};
    PanelOpenGuard guard;
    PanelViews views;

    Fixture() {
        presets.presets = fiftyPresets();
        registerPresetViews(views, {.loop = loop,
                                    .presets = presets,
                                    .notifications = notifications,
                                    .theme = [] { return Theme{}; },
                                    .form = {}});
    }
    QWidget* build() {
        PanelViewArgs args;
        args.context = {&loop, &guard, {}};
        QWidget* list = views.make("PresetListView", args);
        list->setAttribute(Qt::WA_DontShowOnScreen);
        list->resize(308, list->sizeHint().height());
        list->show();
        QCoreApplication::sendPostedEvents();
        return list;
    }
};

// Made, laid out and shown: what opening the panel pays for the block (flushing the posted events
// paints it once, offscreen).
void BM_PresetsBlockBuild50(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        QWidget* list = f.build();
        benchmark::DoNotOptimize(list->height());
        state.PauseTiming();
        delete list;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PresetsBlockBuild50)->Unit(benchmark::kMillisecond);

// The same, then drawn once more into an image.
void BM_PresetsBlockBuildAndDraw50(benchmark::State& state) {
    Fixture f;
    QImage image(308, 50 * 32 + 40, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QWidget* list = f.build();
        QPainter p(&image);
        list->render(&p);
        p.end();
        state.PauseTiming();
        delete list;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PresetsBlockBuildAndDraw50)->Unit(benchmark::kMillisecond);

// Another preset becomes the current one: every row restated, none made anew.
void BM_PresetsBlockMarkMoves50(benchmark::State& state) {
    Fixture f;
    std::unique_ptr<QWidget> list(f.build());
    int n = 0;
    for (auto _ : state) {
        f.presets.activePresetID = uuid(n++ % 50, 0);
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_PresetsBlockMarkMoves50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumaren

int main(int argc, char** argv) {
    return lumaren::bench::runInApplication<QApplication>(argc, argv);
}
