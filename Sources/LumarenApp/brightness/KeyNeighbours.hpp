#pragma once

// What the brightness and volume keys call in the services around them. The composition root
// hands over those that exist; a missing one is simply not called.

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The pictures of the on-screen display.
enum class OSDImage { brightness = 1, volume = 3, muted = 4, brightnessAlt = 6 };

// The on-screen display: shows a level (percent, 0 to 100, finite) on a display's screen.
// Main loop.
class OnScreenDisplayCalls {
public:
    virtual ~OnScreenDisplayCalls() = default;
    virtual void show(double level, OSDImage image, platform::DisplayID display) = 0;
};

}  // namespace lumaren
