#pragma once

// What the control interface reads from services that are built elsewhere, one small interface
// each. The composition root hands over those that exist; a missing one counts as "nothing to
// report": no Extra Brightness anywhere, no display held out of the layout.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

class DisplayInfo;

// Extra Brightness. Main loop.
class BrightnessBoostControlCalls {
public:
    // The user default that holds whether Extra Brightness is switched on, per display UUID.
    static constexpr const char* kEnabledKeyPrefix = "lumaren.BoostEnabled.";

    virtual ~BrightnessBoostControlCalls() = default;
    // Whether Extra Brightness may be used on the display.
    virtual bool isEligible(const DisplayInfo& display) = 0;
    // Why it may not, in a few words; none when it may.
    virtual std::optional<std::string> ineligibility(const DisplayInfo& display) = 0;
    // Stops a running animation of the display's brightness maximum and puts the maximum at
    // `value` at once, so a brightness above 100 is not clamped against a maximum on its way.
    virtual void settleMaximumBrightness(double value, DisplayInfo& display) = 0;
    // Switches Extra Brightness on or off (undoing an HDR switch it made itself) and reports
    // the "xdr" action; true when the switch was carried out.
    virtual platform::Task<bool> setEnabled(bool enabled, std::shared_ptr<DisplayInfo> display) = 0;

    // HDR. The display's live HDR preference while its UUID still equals `expectedUUID`
    // (without regard to case) and it may use the HDR switch; none otherwise.
    virtual std::optional<bool> hdrState(const DisplayInfo& display,
                                         const std::string& expectedUUID) = 0;
    // The window server's UUID of the display while it is online.
    virtual std::optional<std::string> uniqueDisplayUUID(const DisplayInfo& display) = 0;
    // The HDR switch alone; the caller reports the "hdr" action. True when it was accepted.
    virtual platform::Task<bool> applyHDRPreference(bool on, std::shared_ptr<DisplayInfo> display,
                                                    std::optional<std::string> expectedUUID) = 0;
};

// One display the app holds out of the layout while it stays plugged in.
struct HeldOffDisplay {
    std::string uuid;
    platform::DisplayID displayID = platform::kNullDisplay;
    std::string name;
    std::optional<bool> isBuiltin;
    bool operator==(const HeldOffDisplay&) const = default;
};

// The displays taken out of the layout. Main loop.
class HeldOffDisplayCalls {
public:
    virtual ~HeldOffDisplayCalls() = default;
    // In the order the service keeps them.
    virtual std::vector<HeldOffDisplay> disconnected() = 0;
};

}  // namespace lumaren
