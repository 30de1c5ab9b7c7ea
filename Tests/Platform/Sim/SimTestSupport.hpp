#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/WindowServer.hpp"
#include "Support/Settle.hpp"

namespace lumaren::simtest {

using platform::DisplayID;
using platform::WindowServer;
using platform::WindowServerMode;
namespace Flag = platform::ReconfigFlag;

// Collects reconfiguration reports with the virtual time and thread they arrived on.
class ReportRecorder {
public:
    struct Entry {
        DisplayID display;
        std::uint32_t flags;
        double time;
        std::thread::id thread;
    };

    ReportRecorder(WindowServer& ws, platform::ManualMainLoop& loop) : ws_(ws), loop_(loop) {
        ws_.addReconfigCallback(&ReportRecorder::callback, this);
    }
    ~ReportRecorder() { ws_.removeReconfigCallback(&ReportRecorder::callback, this); }

    std::vector<Entry> all() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The summary reports (begin reports left out), by display.
    std::map<DisplayID, std::uint32_t> summaries() {
        std::map<DisplayID, std::uint32_t> out;
        for (const auto& e : all())
            if (e.flags != Flag::begin) out[e.display] |= e.flags;
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    static void callback(DisplayID display, std::uint32_t flags, void* context) {
        auto* self = static_cast<ReportRecorder*>(context);
        std::lock_guard lock(self->mutex_);
        self->entries_.push_back(
            {display, flags, self->loop_.clock().monotonic(), std::this_thread::get_id()});
    }

    WindowServer& ws_;
    platform::ManualMainLoop& loop_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// A public mode of a display by geometry (the first such entry); fails the test when missing.
inline WindowServerMode findMode(WindowServer& ws, DisplayID d, std::uint32_t w, std::uint32_t h,
                                 bool hiDPI, double hz) {
    auto modes = ws.modes(d, true);
    if (modes)
        for (const auto& m : *modes)
            if (m.width == w && m.height == h && (m.pixelWidth > m.width) == hiDPI &&
                m.refreshRate == hz)
                return m;
    ADD_FAILURE() << "display " << d << " lists no " << w << "x" << h << (hiDPI ? " HiDPI" : "")
                  << " @" << hz;
    return {};
}

// One transaction: `stage` configures it, then it completes with `scope`.
inline platform::WsResult<void> transact(WindowServer& ws, platform::ConfigScope scope,
                                         const std::function<void(platform::ConfigRef)>& stage) {
    auto config = ws.beginConfig();
    if (!config) return tl::unexpected(config.error());
    stage(*config);
    return ws.completeConfig(*config, scope);
}

// The machine over the private state folder, as a process opens it (`serve`: it answers
// lumaren-sim); fails the test when it cannot be opened.
inline std::unique_ptr<sim::Machine> openMachine(platform::Clock& clock, bool serve = false) {
    sim::Machine::Options options;
    options.serve = serve;
    options.lockWait = 0;
    auto machine = sim::Machine::open(clock, options);
    EXPECT_TRUE(machine) << (machine ? "" : machine.error().description());
    return machine ? std::move(*machine) : nullptr;
}

#ifdef LUMAREN_SIM_TOOL
struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs lumaren-sim with `arguments` through the shell, `redirect` saying where its streams go
// ("2>&1": both into the output; "2>/dev/null": its standard output alone, byte for byte).
// `shellFirst` runs in that shell before it turns into the tool (a limit, a trap).
inline ToolRun runSimTool(const std::string& arguments, const std::string& redirect,
                          const std::string& shellFirst = {}) {
    ToolRun run;
    const std::string command = shellFirst + (shellFirst.empty() ? "" : " exec ") +
                                std::string(LUMAREN_SIM_TOOL) + " " + arguments + " " + redirect;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string buffer(65536, '\0');
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer, 0, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
#endif

// Settles the loop until every event handed to the machine before has gone its whole way (the
// machine routes input on its own thread and asks the loop, and what the loop hands Qt, for the
// taps' and filters' verdicts), then once more. False, with the test failed, when one did not.
inline bool finishRouting(sim::Machine& machine, platform::ManualMainLoop& loop) {
    std::atomic<bool> done{false};
    std::thread route([&] {
        machine.inject({}, true);
        done = true;
        loop.wake();
    });
    const bool routed = loop.runUntil([&] {
        lumaren::testing::settle(loop);
        return done.load();
    });
    route.join();
    EXPECT_TRUE(routed) << "an event did not go its whole way";
    lumaren::testing::settle(loop);
    return routed;
}

struct MachineTest : ::testing::Test, lumaren::testing::OnManualLoop {
    sim::Machine machine{loop.clock()};
    WindowServer& ws = machine.windowServer();
    ReportRecorder reports{ws, loop};
};

}  // namespace lumaren::simtest
