#pragma once

#include "Platform/WindowServer.hpp"

namespace lumaren::simtest {

// The virtual display the app would make to show the 4K monitor in HiDPI: the app's own vendor.
inline platform::VirtualDisplayDescriptor mirrorDescriptor() {
    platform::VirtualDisplayDescriptor d;
    d.name = "SIM-27U4K (Lumaren)";
    d.vendorID = 0xEEEE;
    d.productID = 0x31A1 ^ 0x4B27;
    d.serialNumber = 0x4D495252;
    d.sizeInMillimeters = {597, 336};
    d.maxPixelsWide = 7680;
    d.maxPixelsHigh = 4320;
    return d;
}

}  // namespace lumaren::simtest
