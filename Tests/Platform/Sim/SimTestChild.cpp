// A process that takes the world and waits to be killed, doing what its argument says:
//   (none)  creates a virtual display, mirrors the external 4K monitor onto it for itself only,
//           says "ready <number>" and waits;
//   admin   asks for administrator rights to link the command-line tool, with every prompt left
//           open until lumaren-sim answers it, and prints the outcome and message;
//   admin-exit  does the same, and exits as soon as the prompt is up, printing "waiting";
//   vcp     sets the 4K monitor's brightness (VCP 0x10) to 42 over DDC/CI, says "ready", then
//           keeps writing its contrast (VCP 0x12) as a slider drag would, without end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/MirrorDescriptor.hpp"
#include "Platform/Sim/VcpWrite.hpp"

using namespace lumaren;

namespace {

int mirror(sim::Machine& machine) {
    auto& ws = machine.windowServer();
    auto vd = ws.createVirtualDisplay(simtest::mirrorDescriptor());
    if (!vd || !vd->applySettings({true, {{5120, 2880, 60}, {2560, 1440, 60}}})) return 2;
    auto config = ws.beginConfig();
    if (!config || !ws.configMirror(*config, 2, vd->displayID()) ||
        !ws.completeConfig(*config, platform::ConfigScope::appOnly))
        return 3;
    std::printf("ready %u\n", vd->displayID());
    std::fflush(stdout);
    for (;;) pause();
}

int dragContrast(sim::Machine& machine) {
    if (!simtest::writeVcp(machine, 2, 0x10, 42)) return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned i = 0;; ++i)
        if (!simtest::writeVcp(machine, 2, 0x12, static_cast<std::uint16_t>(i % 101))) return 3;
}

int askForAdmin(sim::Machine& machine, bool exitWhileWaiting) {
    if (!machine.setFault("admin.answer=hang")) return 2;
    if (exitWhileWaiting)
        std::thread([&machine] {
            if (!machine.events().awaitRecord("admin.prompt", 0, 60)) std::_Exit(4);
            std::printf("waiting\n");
            std::fflush(stdout);
            std::_Exit(0);
        }).detach();
    const auto result = machine.adminShell().runPrivileged(
        "do shell script \"mkdir -p /usr/local/bin && ln -sfn '/opt/Lumaren/ctl' "
        "/usr/local/bin/lumarenctl\" with administrator privileges");
    const bool ok = result.outcome == platform::AdminScriptResult::Outcome::succeeded;
    std::printf("%s %s\n", ok ? "succeeded" : "failed", result.message.value_or("").c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto machine = sim::Machine::open(platform::SystemClock::shared());
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().description().c_str());
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "vcp") == 0) return dragContrast(**machine);
    if (argc > 1 && std::strcmp(argv[1], "admin") == 0) return askForAdmin(**machine, false);
    if (argc > 1 && std::strcmp(argv[1], "admin-exit") == 0) return askForAdmin(**machine, true);
    return mirror(**machine);
}
