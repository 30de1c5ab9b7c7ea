#pragma once

// A display engine on a simulated machine in memory, on a manual main loop, with its journal
// in this test's sandbox.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DisplayKit/DisplayEngine.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::displaykittest {

using displaykit::DisplayEngine;
using displaykit::HiDPIError;
using platform::ConfigScope;
using platform::DisplayID;
using platform::WindowServerMode;

// What a display shows and where: the part of the world a journal puts back.
struct Placed {
    std::int32_t mode = 0;
    double x = 0, y = 0;
    DisplayID master = 0;
    bool operator==(const Placed&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Placed& p) {
    return out << "{mode " << p.mode << " at " << p.x << "," << p.y << " master " << p.master
               << "}";
}

// Every online display by number.
inline std::map<DisplayID, Placed> layoutOf(platform::WindowServer& ws) {
    std::map<DisplayID, Placed> out;
    for (const auto d : ws.onlineDisplays().value_or(std::vector<DisplayID>{})) {
        const auto mode = ws.currentMode(d);
        const auto origin = ws.bounds(d).origin;
        out[d] = {mode ? mode->id : 0, origin.x, origin.y, ws.mirrorMaster(d)};
    }
    return out;
}

inline WindowServerMode modeOf(platform::WindowServer& ws, DisplayID d, std::uint32_t w,
                               std::uint32_t h, bool hiDPI, double hz = 60) {
    for (const auto& m : ws.modes(d, true).value_or(std::vector<WindowServerMode>{}))
        if (m.width == w && m.height == h && (m.pixelWidth > m.width) == hiDPI &&
            m.refreshRate == hz)
            return m;
    ADD_FAILURE() << "display " << d << " lists no " << w << "x" << h << " @" << hz;
    return {};
}

// One transaction that may stage several changes.
struct Change {
    std::optional<WindowServerMode> mode;
    std::optional<std::pair<std::int32_t, std::int32_t>> origin;
    std::optional<DisplayID> mirror;

    static Change toMode(WindowServerMode m) {
        Change c;
        c.mode = m;
        return c;
    }
    static Change toMirror(DisplayID master) {
        Change c;
        c.mirror = master;
        return c;
    }
};

inline void apply(platform::WindowServer& ws, const std::map<DisplayID, Change>& changes,
                  ConfigScope scope) {
    auto config = ws.beginConfig();
    ASSERT_TRUE(config);
    for (const auto& [d, c] : changes) {
        if (c.mode) {
            ASSERT_TRUE(ws.configMode(*config, d, *c.mode));
        }
        if (c.origin) {
            ASSERT_TRUE(ws.configOrigin(*config, d, c.origin->first, c.origin->second));
        }
        if (c.mirror) {
            ASSERT_TRUE(ws.configMirror(*config, d, *c.mirror));
        }
    }
    ASSERT_TRUE(ws.completeConfig(*config, scope));
}

// The app's overlays as the engine calls them: every call, and whether a factor is taken.
struct RecordingOverlays final : displaykit::ExtraBrightnessOverlays {
    std::vector<std::string> calls;
    bool accept = true;
    bool setFactor(double factor, DisplayID display) override {
        std::ostringstream call;
        call << "setFactor " << factor << " " << display;
        calls.push_back(call.str());
        return accept;
    }
    void removeOverlay(DisplayID display) override {
        calls.push_back("removeOverlay " + std::to_string(display));
    }
    void removeAll() override { calls.push_back("removeAll"); }
};

struct EngineTest : ::testing::Test {
    // The world of the test; the default one unless a fixture says otherwise.
    explicit EngineTest(sim::World world = sim::defaultWorld())
        : machine(loop.clock(), std::move(world)) {}

    platform::ManualMainLoop loop;
    sim::Machine machine;
    platform::WindowServer& ws = machine.windowServer();
    RecordingOverlays overlays;
    // How the engine waits for the window server; empty: the clock alone.
    std::function<void(double)> pump;
    std::unique_ptr<DisplayEngine> engine;

    std::unique_ptr<DisplayEngine> makeEngine() {
        return std::make_unique<DisplayEngine>(DisplayEngine::Dependencies{
            .loop = loop,
            .windowServer = ws,
            .screens = machine.screens(),
            .workspace = machine.workspace(),
            .system = machine.systemInfo(),
            .folder = {},
            .exitHandler = false,
            .registry = &machine.registry(),
            .avServices = &machine.avServices(),
            .overlays = &overlays,
            .pump =
                [this](double seconds) {
                    if (pump)
                        pump(seconds);
                    else
                        loop.clock().sleepFor(seconds);
                },
        });
    }
    void SetUp() override { engine = makeEngine(); }
    void TearDown() override { engine.reset(); }

    std::filesystem::path journal() const { return DisplayEngine::defaultFolder() / "layout.json"; }
    nlohmann::json journalJson() const {
        return nlohmann::json::parse(testing::readFile(journal()));
    }
    std::size_t transactionCount() { return machine.events().ofKind("ws.transaction").size(); }
};

// The longest time the main loop was held up by one of its jobs: a job due every kTick seconds
// notes how late it comes.
class StallProbe {
public:
    static constexpr double kTick = 0.01;
    explicit StallProbe(platform::ManualMainLoop& loop)
        : loop_(loop),
          last_(loop.clock().monotonic()),
          timer_(loop, loop.repeating(kTick, [this] { tick(); })) {}
    double longest() const { return longest_; }
    void reset() {
        longest_ = 0;
        last_ = loop_.clock().monotonic();
    }

private:
    void tick() {
        const double now = loop_.clock().monotonic();
        longest_ = std::max(longest_, now - last_ - kTick);
        last_ = now;
    }
    platform::ManualMainLoop& loop_;
    double last_;
    double longest_ = 0;
    platform::ScopedTimer timer_;
};

// How many lines of the log contain `text`.
inline std::size_t logLines(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : platform::Log::readBack(2000))
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace lumaren::displaykittest
