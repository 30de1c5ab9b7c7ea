// A process that uses the display engine on the world file of LUMAREN_SIM_WORLD, for the crash
// tests. What it does is its first argument:
//   session        opens an external session, gives the 4K monitor a HiDPI mode for good,
//                  prints "ready" and runs its main loop until a termination signal, which
//                  puts the layout back and ends it with 128 + the signal;
//   pause-write    does the same, but pauses for good just before its journal is renamed into
//                  place, printing "paused";
//   pause-rewrite  opens a session for a session-only HiDPI mode, makes the change, then
//                  announces a permanent one, whose journal rewrite pauses before its rename;
//   exit-on-loop   opens the session of "session", then calls exit(5) from its main loop: the
//                  exit handler puts the layout back;
//   exit-stuck     opens the session, then calls exit(6) on another thread while the main
//                  thread waits for that thread: the exit handler gives up on the main loop
//                  after its bound and the journal stays for the next start;
//   hidpi          gives the 4K monitor the engine's HiDPI virtual display, prints "ready" and
//                  runs its main loop;
//   recover        creates the engine (which puts back what a crash left) and prints
//                  {"recoveredAtLaunch": …, "journal": …}.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "DisplayKit/DisplayEngine.hpp"
#include "LumarenApp/shell/TerminationSignals.hpp"
#include "Platform/Runtime/QtMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;
using displaykit::DisplayEngine;
using platform::ConfigScope;

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

[[noreturn]] void pauseForGood() {
    say("paused");
    for (;;) ::pause();
}

std::atomic<bool> pauseBeforeRename{false};

bool applyHiDPI(platform::WindowServer& ws, ConfigScope scope) {
    constexpr platform::DisplayID ext4k = 2;
    for (const auto& m : ws.modes(ext4k, true).value_or(std::vector<platform::WindowServerMode>{}))
        if (m.width == 2560 && m.pixelWidth == 5120 && m.refreshRate == 60) {
            auto config = ws.beginConfig();
            return config && ws.configMode(*config, ext4k, m) &&
                   ws.completeConfig(*config, scope).has_value();
        }
    return false;
}

}  // namespace

// The engine writes its journal with the code base's one atomic write, which renames its
// finished, synced copy into place last. This process's own rename stands in front of the C
// library's, so it can stop right there, with the copy written and the journal not yet replaced.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (pauseBeforeRename && std::filesystem::path(to).filename() == "layout.json") pauseForGood();
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int main(int argc, char** argv) {
    TerminationSignals::block();
    const std::string what = argc > 1 ? argv[1] : "";
    QCoreApplication app(argc, argv);
    platform::QtMainLoop loop;
    auto machine = sim::Machine::open(loop.clock());
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().description().c_str());
        return 1;
    }
    pauseBeforeRename = what == "pause-write";
    DisplayEngine engine({
        .loop = loop,
        .windowServer = (*machine)->windowServer(),
        .screens = (*machine)->screens(),
        .workspace = (*machine)->workspace(),
        .system = (*machine)->systemInfo(),
        .folder = {},
        .exitHandler = true,
        .registry = &(*machine)->registry(),
        .avServices = &(*machine)->avServices(),
        .overlays = nullptr,
        .pump = {},
    });
    auto& ws = (*machine)->windowServer();

    if (what == "recover") {
        std::printf("{\"recoveredAtLaunch\": %s, \"journal\": %s}\n",
                    engine.recoveredAtLaunch() ? "true" : "false",
                    std::filesystem::exists(engine.journalURL()) ? "true" : "false");
        return 0;
    }
    if (what == "pause-rewrite") {
        if (!engine.snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success ||
            !applyHiDPI(ws, ConfigScope::session))
            return 2;
        pauseBeforeRename = true;
        engine.snapshotExternalSession(DisplayEngine::kAppVirtualVendor, ConfigScope::permanent);
        return 3;  // the pause never returns
    }
    if (what == "hidpi") {
        const auto enabled = engine.enable(2, std::nullopt);
        if (!enabled.success) return 3;
        say("ready");
        return QCoreApplication::exec();
    }
    if (what != "session" && what != "pause-write" && what != "exit-on-loop" &&
        what != "exit-stuck")
        return 2;
    if (!engine.snapshotExternalSession(DisplayEngine::kAppVirtualVendor, ConfigScope::permanent)
             .success ||
        !applyHiDPI(ws, ConfigScope::permanent))
        return 3;

    if (what == "exit-stuck") {
        say("ready");
        std::thread([] { std::exit(6); }).join();
        return 4;  // never reached: the exit ends the process
    }
    if (what == "exit-on-loop") loop.post([] { std::exit(5); });

    TerminationSignals signals([](int signal) { QCoreApplication::exit(128 + signal); });
    // As the app does: the layout goes back first.
    signals.addHook([&engine](int) { engine.shutdown(); });
    say("ready");
    return QCoreApplication::exec();
}
