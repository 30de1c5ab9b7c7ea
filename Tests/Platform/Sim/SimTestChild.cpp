// A process that takes the world, creates a virtual display, mirrors the external 4K monitor
// onto it for itself only, says "ready <number>" and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "Clock.hpp"
#include "Machine.hpp"

using namespace lumaren;

int main() {
    auto machine = sim::Machine::open(platform::SystemClock::shared());
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().description().c_str());
        return 1;
    }
    auto& ws = (*machine)->windowServer();
    platform::VirtualDisplayDescriptor descriptor;
    descriptor.name = "SIM-27U4K (Lumaren)";
    descriptor.vendorID = 0xEEEE;
    descriptor.productID = 0x31A1 ^ 0x4B27;
    descriptor.serialNumber = 0x4D495252;
    descriptor.sizeInMillimeters = {597, 336};
    descriptor.maxPixelsWide = 7680;
    descriptor.maxPixelsHigh = 4320;
    auto vd = ws.createVirtualDisplay(descriptor);
    if (!vd || !vd->applySettings({true, {{5120, 2880, 60}, {2560, 1440, 60}}})) return 2;
    auto config = ws.beginConfig();
    if (!config || !ws.configMirror(*config, 2, vd->displayID()) ||
        !ws.completeConfig(*config, platform::ConfigScope::appOnly))
        return 3;
    std::printf("ready %u\n", vd->displayID());
    std::fflush(stdout);
    for (;;) pause();
}
