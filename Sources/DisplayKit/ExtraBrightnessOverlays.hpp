#pragma once

#include "Platform/DisplayTypes.hpp"

namespace lumaren::displaykit {

// The app's extended-range overlays, as the engine's Extra Brightness calls reach them. The
// app fills it with its overlay manager; main loop only.
class ExtraBrightnessOverlays {
public:
    virtual ~ExtraBrightnessOverlays() = default;

    // Shows `factor` (raised to at least 1) on the display: true when the overlay shows it or
    // none is needed, false when one was needed but could not be made.
    virtual bool setFactor(double factor, platform::DisplayID display) = 0;
    // Takes the display's overlay down; nothing when it has none.
    virtual void removeOverlay(platform::DisplayID display) = 0;
    // Takes every overlay down.
    virtual void removeAll() = 0;
};

}  // namespace lumaren::displaykit
