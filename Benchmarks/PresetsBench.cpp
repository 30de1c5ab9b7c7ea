// The presets file with 100 presets of four displays each (every capture held): decoding and
// encoding it in memory, and the store's own load at start-up and one save (an atomic write to
// a scratch folder), as every change of a preset makes one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "LumarenApp/presets/DisplayPreset.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"

using namespace lumaren;
namespace fs = std::filesystem;

namespace {

// Builds a list of one hundred presets in memory and times three things on it: decoding its text,
// encoding it, and a PresetService that loads the file and saves one change. The first two never
// touch the disk. The third goes through ScratchSettings, which points the service at a temporary
// folder and writes there synchronously, so the cost of the write falls inside the measured pass.
std::string uuid(int a, int b) {
    // The text is 36 characters and a terminator. For example, uuid(0xD15, 2) gives
    // 00000D15-0000-4000-8000-000000000002.
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", a, b);
    return text;
}

std::vector<DisplayPreset> hundredPresets() {
    std::vector<DisplayPreset> out;
    for (int p = 0; p < 100; ++p) {
        DisplayPreset preset;
        preset.id = uuid(p, 0);
        preset.name = "Preset " + std::to_string(p);
        preset.icon = "book";
        preset.colorName = "teal";
        preset.shortcut = KeyboardShortcut{static_cast<std::uint32_t>(p), 0x100, "K"};
        for (int d = 0; d < 4; ++d) {
            DisplayPresetEntry e;
            // Counting from d + 1 keeps entry ids apart from the preset's own id, which ends in
            // zero.
            e.id = uuid(p, d + 1);
            // Depends on d alone, so all the presets refer to the same four displays.
            e.displayUUID = uuid(0xD15, d);
            e.width = 1920;
            e.height = 1080;
            e.isHiDPI = true;
            e.refreshRate = 59.94;
            e.brightness = 0.63;
            e.arrangementX = 1512.0 * d;
            e.arrangementY = -10.5;
            GammaAdjustment a;
            a.contrast = 0.1;
            e.imageAdjustment = a;
            e.hdr = d == 1;
            e.connected = true;
            // Odd entries carry a profile and even ones a reference preset, so both forms of
            // colour pass through the encoder and decoder.
            e.color = d % 2 ? PresetColor::profile("/Library/ColorSync/Profiles/Displays/x.icc")
                            : PresetColor::referencePreset(2, "Photo");
            preset.displays.push_back(std::move(e));
        }
        out.push_back(std::move(preset));
    }
    return out;
}

struct ScratchSettings final : PresetSettingsCalls {
    fs::path folder;
    fs::path supportDir() override { return folder; }
    void save(const nlohmann::ordered_json& value, const std::string& filename,
              std::function<void(bool)> done) override {
        // Calls done before returning, with the outcome of the write, so no loop has to run for a
        // save to finish.
        done(platform::FileIO::writeAtomically(folder / filename, value.dump()).has_value());
    }
    std::optional<KeyboardShortcut> hidpiShortcut() override { return std::nullopt; }
    void clearHiDPIShortcut() override {}
};

void BM_DecodePresetsFile(benchmark::State& state) {
    const auto text = encodePresetsFile(hundredPresets());
    for (auto _ : state) benchmark::DoNotOptimize(decodePresetsFile(text));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodePresetsFile)->Unit(benchmark::kMicrosecond);

void BM_EncodePresetsFile(benchmark::State& state) {
    const auto presets = hundredPresets();
    for (auto _ : state) benchmark::DoNotOptimize(encodePresetsFile(presets));
}
BENCHMARK(BM_EncodePresetsFile)->Unit(benchmark::kMicrosecond);

// The store reading the file as the app starts, then one change written back.
void BM_StoreLoadAndSave(benchmark::State& state) {
    ScratchSettings settings;
    // The process id keeps runs going on at the same time out of each other's folder.
    settings.folder =
        fs::temp_directory_path() / ("lumaren-presets-bench-" + std::to_string(::getpid()));
    fs::create_directories(settings.folder);
    (void)platform::FileIO::writeAtomically(settings.folder / PresetService::kFilename,
                                            encodePresetsFile(hundredPresets()));
    platform::ManualMainLoop loop;
    PresetNeighbours n;
    // A plain pointer: settings is declared before the loop over the passes and outlives each
    // store made there.
    n.settings = &settings;
    for (auto _ : state) {
        // A new store each pass reads the file again. The file is prepared only once, so later
        // passes load what the pass before left on disk. The loop is not run in between, so the
        // list must be filled, and not empty, as soon as the constructor returns.
        PresetService store({loop, n, false, "Reading"});
        // A shortcut given to the first preset: one save of the whole list.
        store.commitShortcut(KeyboardShortcut{7, 0x100, "X"}, store.presets.get()[0].id);
        benchmark::DoNotOptimize(store.presets.get().size());
    }
    fs::remove_all(settings.folder);
}
BENCHMARK(BM_StoreLoadAndSave)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
