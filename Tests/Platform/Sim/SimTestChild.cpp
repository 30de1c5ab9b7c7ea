// A process that takes the world, creates a virtual display, mirrors the external 4K monitor
// onto it for itself only, says "ready <number>" and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "Clock.hpp"
#include "Machine.hpp"
#include "MirrorDescriptor.hpp"

using namespace lumaren;

int main() {
    auto machine = sim::Machine::open(platform::SystemClock::shared());
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().description().c_str());
        return 1;
    }
    auto& ws = (*machine)->windowServer();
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
