// The panel's virtual-display block as the panel opens it: the view made through the registry
// for 10 stored records (every third one live), laid out at the panel's width and drawn once,
// then thrown away (untimed). The time per iteration is what the block adds to opening the
// panel.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <filesystem>

#include "Benchmarks/BenchMain.hpp"
#include "DisplayKit/DisplayEngine.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayView.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayViews.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;

namespace {

// Sets up a simulated machine with ten stored virtual-display records, brings some of them live,
// and times making, laying out and drawing the block that lists them. Rig does the untimed part:
// it writes the records to the defaults, makes the service on top of them, creates the live
// displays one at a time and registers the views. Window-server reports travel through the loop to
// reconfig, so creation only moves on while the loop is advanced. The benchmark then uses the
// registry alone to make each view, and tears it down with the timer paused.
std::filesystem::path scratch(const std::string& name) {
    return bench::scratch("vdrows-bench", name);
}

struct Rig {
    // First in, last out: nearly all the members below hold this loop or its clock by reference.
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    platform::WindowServer& ws = machine.windowServer();
    platform::UserDefaults defaults{scratch("defaults.json")};
    ReconfigEvents reconfig{loop};
    displaykit::DisplayEngine engine{{.loop = loop,
                                      .windowServer = ws,
                                      .screens = machine.screens(),
                                      .workspace = machine.workspace(),
                                      .system = machine.systemInfo(),
                                      .folder = {},
                                      .exitHandler = false}};
    ResolutionService resolution{{.loop = loop,
                                  .windowServer = ws,
                                  .defaults = defaults,
                                  .reconfigEvents = reconfig,
                                  .layoutJournal = engine,
                                  .noteManualChange = {},
                                  .isVirtualDisplay = {},
                                  .isShownThroughMirror = {}}};
    PanelOpenGuard guard;
    // A pointer, because the service can be made only after the records are stored, and must be
    // released in the destructor before the clock is shut down.
    std::unique_ptr<VirtualDisplayService> service;
    PanelViews views;

    // Static because the window server takes a plain function and a context pointer; the context
    // is the Rig. The address must stay valid until the callback is removed.
    static void report(platform::DisplayID display, std::uint32_t flags, void* context) {
        auto* self = static_cast<Rig*>(context);
        // A change is also reported as it begins; only the reports without that flag are passed
        // on.
        if (flags & platform::ReconfigFlag::begin) return;
        // Posted rather than resolved here, so waiting tasks resume from the loop and not from
        // inside the window server's callback.
        self->loop.post([self, display, flags] { self->reconfig.resolve(display, flags); });
    }

    Rig() {
        // No display list runs here: every report wakes the tasks waiting for one.
        ws.addReconfigCallback(&Rig::report, this);
        std::vector<VirtualDisplayConfig> stored;
        for (int i = 0; i < 10; ++i) {
            char id[40];
            // Gives 10000000-1111-2222-3333-444444444444 for the first record and 10000009 at the
            // front of the last. The parsed result is dereferenced unchecked below, so the format
            // has to stay a valid id.
            std::snprintf(id, sizeof id, "%08X-1111-2222-3333-444444444444", 0x10000000 + i);
            stored.push_back({*VirtualDisplayConfig::parseID(id), "Virtual " + std::to_string(i),
                              1920 + 64 * i, 1080, 60, true, false, std::nullopt});
        }
        // Must come before the service is made: its dependencies carry no records, only the
        // defaults that hold them.
        defaults.setData(VirtualDisplayService::kConfigsKey, encodeVirtualDisplayConfigs(stored));
        service = std::make_unique<VirtualDisplayService>(
            VirtualDisplayService::Dependencies{.loop = loop,
                                                .windowServer = ws,
                                                .defaults = defaults,
                                                .reconfigEvents = reconfig,
                                                .resolution = resolution,
                                                .panelGuard = guard,
                                                .takeLayoutSnapshot = [] { return true; },
                                                .usage = nullptr,
                                                .defaultName = "Lumaren Virtual",
                                                .demoMode = false});
        // Picks records 0, 3, 6 and 9, so four of the ten are started.
        for (std::size_t i = 0; i < stored.size(); i += 3) {
            auto task = service->performCreateAction(stored[i]);
            task.detach(loop);
            // Advances simulated time by five seconds, giving one creation room to finish before
            // the next begins.
            loop.advance(5);
        }
        registerVirtualDisplayViews(views, {.loop = loop,
                                            .service = *service,
                                            .windowServer = ws,
                                            .usage = nullptr,
                                            .theme = {},
                                            .localize = {},
                                            .tasks = nullptr});
    }
    ~Rig() {
        // The callback goes first, so reports caused by destroyAll no longer reach this Rig. The
        // loop is then advanced to let remaining work run while the service still exists, and only
        // afterwards are the service and the clock taken down.
        ws.removeReconfigCallback(&Rig::report, this);
        service->destroyAll();
        loop.advance(5);
        service.reset();
        loop.manualClock().shutdown();
        std::filesystem::remove(scratch("defaults.json"));
    }
};

void BM_VirtualDisplayRowsTenRecords(benchmark::State& state) {
    Rig rig;
    PanelViewArgs args;
    args.context = {&rig.loop, &rig.guard, {}};
    // As wide as the view. It is reused for each pass without being cleared, and anything drawn
    // below 600 points is clipped.
    QImage canvas(308, 600, QImage::Format_ARGB32_Premultiplied);
    std::size_t rows = 0;
    for (auto _ : state) {
        std::unique_ptr<QWidget> view(rig.views.make("VirtualDisplayView", args));
        // Has to be set before show, which then lays the view out without putting a window on the
        // screen.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(308, view->sizeHint().height());
        // Shown, it is laid out as the panel lays it out; drawn once, into the image.
        view->show();
        QPainter p(&canvas);
        // DrawChildren alone leaves out the window background that render would paint by default.
        view->render(&p, {}, {}, QWidget::DrawChildren);
        p.end();
        // The cast is unchecked, so the name given to the registry must produce a
        // VirtualDisplayView.
        rows = static_cast<VirtualDisplayView&>(*view).rows().size();
        benchmark::DoNotOptimize(view.get());
        // Closing the panel is not part of opening it.
        state.PauseTiming();
        // Destroyed here by hand; left to the end of the scope, the destructor would run after the
        // timer resumes and count towards the pass.
        view.reset();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    // Reads 4 when all the started displays came up, which tells whether the timed rows had the
    // intended mix.
    state.counters["live"] = static_cast<double>(rig.service->activeConfigIDs->size());
}
BENCHMARK(BM_VirtualDisplayRowsTenRecords)->Unit(benchmark::kMicrosecond);

}  // namespace

// Widgets need a QApplication to exist before they are made, so the benchmarks are run through
// this helper instead of BENCHMARK_MAIN.
int main(int argc, char** argv) {
    return lumaren::bench::runInApplication<QApplication>(argc, argv);
}
