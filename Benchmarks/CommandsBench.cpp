// `display list` and `preset list` round trips through the control socket, with every service
// the composition root wires, 50 presets in the presets file and 16 virtual displays stored.
// A client thread connects, sends one line and reads the answer while the benchmark's thread
// runs the main loop, as the app's event loop would. Each request builds the whole snapshot.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "Benchmarks/BenchMain.hpp"
#include "LumarenApp/control/LumarenControlReply.hpp"
#include "LumarenApp/control/LumarenControlServer.hpp"
#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Support/PrivateHome.hpp"

using namespace lumaren;

namespace {

// Both numbers are printed as zero-padded hex, so equal arguments give the same id on each run:
// uuid(0xD15, 2) is 00000D15-0000-4000-8000-000000000002. An int needs at most eight hex digits,
// so the text is always 36 characters and fits the buffer with its terminator.
std::string uuid(int a, int b) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", a, b);
    return text;
}

// Entry ids start at d + 1 because uuid(p, 0) is the preset's own id. The display ids leave p out,
// so all 50 presets name the same three displays, placed at x = 0, 1512 and 3024. A failed write
// is not reported here; it shows up as a wrong preset count in run().
void storePresets() {
    std::vector<DisplayPreset> presets;
    for (int p = 0; p < 50; ++p) {
        DisplayPreset preset;
        preset.id = uuid(p, 0);
        preset.name = "Preset " + std::to_string(p);
        preset.icon = "book";
        for (int d = 0; d < 3; ++d) {
            DisplayPresetEntry e;
            e.id = uuid(p, d + 1);
            e.displayUUID = uuid(0xD15, d);
            e.width = 1920;
            e.height = 1080;
            e.brightness = 0.5;
            e.arrangementX = 1512.0 * d;
            e.arrangementY = 0;
            e.connected = true;
            preset.displays.push_back(std::move(e));
        }
        presets.push_back(std::move(preset));
    }
    const auto folder = platform::Paths::dataHome() / "Lumaren";
    std::filesystem::create_directories(folder);
    (void)platform::FileIO::writeAtomically(folder / "presets.json", encodePresetsFile(presets));
}

// The ids run from uuid(0x7100, 0) to uuid(0x710F, 15), apart from those of the presets. The parse
// result is dereferenced unchecked, which relies on uuid() producing well-formed text.
void storeVirtualDisplays(platform::UserDefaults& defaults) {
    std::vector<VirtualDisplayConfig> configs;
    for (int v = 0; v < 16; ++v) {
        VirtualDisplayConfig c;
        c.id = *platform::Uuid::parse(uuid(0x7100 + v, v));
        c.name = "Virtual " + std::to_string(v);
        c.width = 2560;
        c.height = 1440;
        c.hiDPI = true;
        c.startsHiDPI = v % 2 == 0;
        configs.push_back(std::move(c));
    }
    const auto bytes = encodeVirtualDisplayConfigs(configs);
    defaults.setData(VirtualDisplayService::kConfigsKey, bytes);
}

// Blocks its thread, so it must not run on the one that drives the loop. The path must be shorter
// than sun_path: the copy leaves out the terminator and relies on the zeroed struct for it. A
// failed connect gives an empty string.
std::string roundTrip(const std::string& path, const std::string& line) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return {};
    }
    (void)send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(got));
        // A reply longer than one chunk arrives in pieces, so reading goes on until the newline
        // that ends it; waiting for the server to close instead would tie the timing to the close.
        if (answer.back() == '\n') break;
    }
    close(fd);
    return answer;
}

struct Wired {
    platform::ManualMainLoop loop;
    std::unique_ptr<CompositionRoot> root;
    std::unique_ptr<LumarenControlReply> reply;
    std::shared_ptr<LumarenControlServer> server;
    std::string path;

    // The presets file is on disk before the root exists, and the virtual displays are stored
    // before controlServer() is called. The five virtual seconds run start-up jobs here rather
    // than inside the first timed request. The virtual display service is fetched as a pointer
    // once, so it has to be created by then.
    Wired() {
        storePresets();
        root = std::make_unique<CompositionRoot>(
            loop,
            CompositionRoot::Options{
                .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
        (void)root->openPlatform();
        storeVirtualDisplays(root->defaults());
        root->controlServer();
        loop.advance(5);
        auto& m = *root->machine();
        reply = std::make_unique<LumarenControlReply>(LumarenControlReply::Dependencies{
            .displayManager = root->displayManager(),
            .brightness = root->brightnessService(),
            .screens = m.screens(),
            .defaults = root->defaults(),
            .brightnessBoost = &root->brightnessBoost(),
            .heldOff = &root->displayToggle().heldOffCalls(),
            .windowServer = &m.windowServer(),
            .reconfigEvents = &root->reconfigEvents(),
            .gamma = &root->gammaService(),
            .presets = &root->presetService(),
            .virtualDisplays = root->virtualDisplayServiceIfCreated(),
            .inputs = &root->inputSwitch(),
            .displayToggle = &root->displayToggle(),
        });
        path = std::string(getenv("XDG_RUNTIME_DIR")) + "/bench.sock";
        server = LumarenControlServer::create(
            loop, [r = reply.get()](std::string line) { return r->reply(std::move(line)); }, path);
        (void)server->start();
    }
    // The server's handler holds a raw pointer to the reply, and the reply was built on the root's
    // services, so they go in that order.
    ~Wired() {
        server.reset();
        reply.reset();
        root.reset();
    }

    // Advancing by 0 runs what is due without moving virtual time. The async policy is required: a
    // deferred task would never report ready and the loop would spin forever. The thread's
    // references stay valid because get() waits for it.
    std::string ask(const std::string& line) {
        auto answer = std::async(std::launch::async, [&] { return roundTrip(path, line); });
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            loop.advance(0);
        return answer.get();
    }
};

// Built on first use, after main has prepared the home, and then shared by the three benchmarks.
Wired& wired() {
    static Wired w;
    return w;
}

void run(benchmark::State& state, const std::string& line, const char* field,
         std::size_t expected) {
    auto& w = wired();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto answer = w.ask(line);
        bytes = answer.size();
        benchmark::DoNotOptimize(answer);
    }
    // One more request, outside the timing, checks the content. Parsing without exceptions turns
    // an empty or broken answer into a non-object, which fails the first test before the field is
    // looked up.
    const auto parsed = nlohmann::json::parse(w.ask(line), nullptr, false);
    if (!parsed.is_object() || !parsed.contains(field) || parsed[field].size() != expected)
        state.SkipWithError("unexpected answer");
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_DisplayListRoundTrip(benchmark::State& state) {
    run(state, "{\"command\":\"list\"}\n", "displays", 3);
}
BENCHMARK(BM_DisplayListRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PresetListRoundTrip(benchmark::State& state) {
    run(state, "{\"command\":\"listPresets\"}\n", "presets", 50);
}
BENCHMARK(BM_PresetListRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_VirtualListRoundTrip(benchmark::State& state) {
    run(state, "{\"command\":\"listVirtualDisplays\"}\n", "virtualDisplays", 16);
}
BENCHMARK(BM_VirtualListRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const auto home = lumaren::testing::makePrivateHome("lumaren-commands-bench-");
    if (!home) return 1;
    return lumaren::bench::runInHome(argc, argv, *home);
}
