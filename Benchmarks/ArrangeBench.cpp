// The arrangement editor's costs: downsampling a desktop picture to the 400-pixel thumbnail
// (the simulated machine's seeded 2560 × 1600 PNG and a 7680 × 4320 one; time, and the peak
// memory a decode takes, measured in a child process), and one drag change over four displays
// (overlap resolution, snapping and the thumbnail's offset, as every pointer move runs them).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "Benchmarks/BenchMain.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/modes/ArrangementViewModel.hpp"
#include "LumarenApp/views/modes/DesktopWallpaper.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/SimDesktopPictures.hpp"
#include "Support/PrivateHome.hpp"

using namespace lumaren;

namespace {

// A /proc/self/status field in KiB.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

// The resident memory one downsample adds at its peak, in MiB: run in a child, whose high-water
// mark (inherited from this process, which has decoded before) is first set back to what it
// holds.
double peakMiB(const std::filesystem::path& file) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        bool reset = false;
        {
            std::ofstream clear("/proc/self/clear_refs");
            reset = static_cast<bool>(clear << "5" << std::flush);
        }
        const long before = statusKiB("VmRSS");
        if (!reset || statusKiB("VmHWM") > before + 1024) {
            const double unknown = -1;
            (void)!write(fds[1], &unknown, sizeof unknown);
            _exit(0);
        }
        auto image = DesktopWallpaper::downsample(file, DesktopWallpaper::kThumbnailPixels);
        const long peak = statusKiB("VmHWM");
        const double mib = image ? (peak - before) / 1024.0 : -1;
        (void)!write(fds[1], &mib, sizeof mib);
        _exit(0);
    }
    close(fds[1]);
    double mib = -1;
    (void)!read(fds[0], &mib, sizeof mib);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return mib;
}

const std::filesystem::path& picture(int width, int height) {
    static std::map<int, std::filesystem::path> files;
    auto& file = files[width];
    if (file.empty()) {
        static const auto home = lumaren::testing::makePrivateHome("lumaren-arrange-pictures-");
        file = *home / ("picture-" + std::to_string(width) + ".png");
        (void)platform::FileIO::writeAtomically(file, sim::seededPicturePng(1, 2, width, height));
    }
    return file;
}

void downsample(benchmark::State& state, int width, int height) {
    const auto& file = picture(width, height);
    for (auto _ : state) {
        auto image = DesktopWallpaper::downsample(file, DesktopWallpaper::kThumbnailPixels);
        if (!image) state.SkipWithError("the picture did not decode");
        benchmark::DoNotOptimize(image);
    }
    state.counters["peak_MiB"] = peakMiB(file);
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
}

void BM_DownsampleSeededPicture(benchmark::State& state) {
    downsample(state, sim::kSeededPictureWidth, sim::kSeededPictureHeight);
}
BENCHMARK(BM_DownsampleSeededPicture)->Unit(benchmark::kMillisecond);

void BM_Downsample8K(benchmark::State& state) {
    downsample(state, 7680, 4320);
}
BENCHMARK(BM_Downsample8K)->Unit(benchmark::kMillisecond);

// The default world and a plugged 34-inch monitor: four displays. A drag of the 1080 that
// wanders over the others, so overlap resolution and snapping both have work.
void BM_DragChangeFourDisplays(benchmark::State& state) {
    ::unsetenv("LUMAREN_SIM_WORLD");
    (void)lumaren::testing::makePrivateHome("lumaren-arrange-drag-");
    platform::ManualMainLoop loop;
    auto root = std::make_unique<CompositionRoot>(
        loop, CompositionRoot::Options{
                  .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
    (void)root->openPlatform();
    root->displayManager();
    loop.advance(5);
    (void)root->machine()->plug("uw34");
    loop.advance(5);
    if (root->displayManager().displays.get().size() != 4) state.SkipWithError("not four displays");
    auto model = ArrangementViewModel::make({
        .loop = loop,
        .windowServer = root->machine()->windowServer(),
        .displayManager = root->displayManager(),
        .arrangement = root->arrangement(),
    });
    const platform::Size canvas{292, ArrangementViewModel::kCanvasHeight};
    std::shared_ptr<DisplayInfo> dragged;
    for (const auto& d : root->displayManager().displays.get())
        if (d->displayID == 3) dragged = d;
    if (!dragged) {
        state.SkipWithError("no display 3");
        return;
    }
    model->press(dragged, canvas);
    int step = 0;
    for (auto _ : state) {
        const double t = (step++ % 400) * 0.5;
        model->dragChanged(dragged, {t, (step % 40) - 20.0}, canvas);
        benchmark::DoNotOptimize(model->dragOffset.get());
    }
    model->cancelDrag();
    model.reset();
    root.reset();
}
BENCHMARK(BM_DragChangeFourDisplays)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The pictures and the homes of the drags are made below this one.
    const auto home = lumaren::testing::makePrivateHome("lumaren-arrange-bench-");
    if (!home) return 1;
    return bench::runInHome(argc, argv, *home);
}
