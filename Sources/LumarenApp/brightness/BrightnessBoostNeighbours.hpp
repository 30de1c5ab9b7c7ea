#pragma once

// What Extra Brightness calls in the services around it. The composition root hands over those
// that exist; a missing one is not called.

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The brightness service, called back from Extra Brightness. Main loop.
class BoostBrightnessCalls {
public:
    virtual ~BoostBrightnessCalls() = default;
    virtual void cancelAnimation(platform::DisplayID display) = 0;
    // Shows percent / 100 as the display's software gamma factor (coalesced).
    virtual void applyLatestSoftwareBrightness(double percent, platform::DisplayID display) = 0;
    // While the display shows HDR its brightness runs on software gamma.
    virtual void setHDRSoftwareDimming(bool on, platform::DisplayID display) = 0;
    virtual bool isHDRSoftwareDimming(platform::DisplayID display) = 0;
    // Writes the display's brightness (at most 100) once more on its route, as an automatic
    // change: the route's own gamma factor replaces a boost left on the display.
    virtual void reapplyRouteBrightness(platform::DisplayID display) = 0;
};

// The app's own virtual displays. Main loop.
class VirtualDisplayCalls {
public:
    virtual ~VirtualDisplayCalls() = default;
    virtual bool isVirtualDisplay(platform::DisplayID display) = 0;
};

}  // namespace lumaren
