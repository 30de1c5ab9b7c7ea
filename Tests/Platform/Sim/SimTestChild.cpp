// A process that takes the world and waits to be killed, doing what its argument says:
//   (none)  creates a virtual display, mirrors the external 4K monitor onto it for itself only,
//           says "ready <number>" and waits;
//   vcp     sets the 4K monitor's brightness (VCP 0x10) to 42 over DDC/CI, says "ready", then
//           keeps writing its contrast (VCP 0x12) as a slider drag would, without end.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Clock.hpp"
#include "Machine.hpp"
#include "MirrorDescriptor.hpp"
#include "VcpWrite.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    auto machine = sim::Machine::open(platform::SystemClock::shared());
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().description().c_str());
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "vcp") == 0) return dragContrast(**machine);
    return mirror(**machine);
}
