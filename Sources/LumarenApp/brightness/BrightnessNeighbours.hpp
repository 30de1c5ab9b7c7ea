#pragma once

// What the brightness service calls in the services around it, one small interface each. The
// composition root hands over those that exist; a missing one is simply not called. None of
// them decides a display's route.

#include "Platform/DisplayTypes.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class DisplayInfo;

// Extra Brightness: renders the part of a display's brightness above 100. Main loop.
class BrightnessOverlayCalls {
public:
    virtual ~BrightnessOverlayCalls() = default;
    // Turns the display's current brightness into its overlay factor or gamma boost.
    virtual void syncOverlay(DisplayInfo& display) = 0;
};

// Presets: a manual change clears the mark of the active preset. Main loop.
class PresetManualChangeCalls {
public:
    virtual ~PresetManualChangeCalls() = default;
    virtual void noteManualChange() = 0;
};

// The gamma service's image adjustments. While one is active on a display it owns the display's
// gamma tables and folds the software dimmer's factor into them. Any thread: the dimmer calls
// it from the brightness queue.
class GammaAdjustmentCalls {
public:
    virtual ~GammaAdjustmentCalls() = default;
    // A current adjustment exists and is not paused.
    virtual bool hasActiveAdjustment(platform::DisplayID display) = 0;
    // Rebuilds the display's tables (it picks up a new software factor).
    virtual void reapply(platform::DisplayID display) = 0;
};

// The services the brightness service calls; none owned, each may be missing.
struct BrightnessNeighbours {
    BrightnessOverlayCalls* overlay = nullptr;
    PresetManualChangeCalls* presets = nullptr;
    GammaAdjustmentCalls* gamma = nullptr;
    // Usage statistics: "software_brightness" setting changes and "ddc_result" events.
    vy::UsageEvents* usage = nullptr;
};

}  // namespace lumaren
