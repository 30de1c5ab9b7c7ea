/*
 * Chooses the wording for the route picker and the auto-brightness section from the state passed
 * in, and keeps no state of its own. The strings returned are keys, which the views look up
 * through their context before showing them. AutoBrightnessView passes the result of
 * builtinUnavailable to the other functions on each refresh.
 */
#include "LumarenApp/views/brightness/BrightnessRouteTexts.hpp"

#include "LumarenApp/displays/DisplayInfo.hpp"

namespace lumaren {

std::string BrightnessRouteTexts::detail(const BrightnessControlRouteRow& row) {
    // Comes before the fallback test, so a row that is both unselectable and in fallback gets the
    // HDR line.
    if (!row.hardwareSelectable) return "HDR is on, so the monitor sets its own backlight.";
    if (row.fallback) return "The monitor stopped answering. Click to keep brightness in software.";
    if (row.shown == BrightnessControlRoute::hardware) return "Changes the monitor's backlight.";
    return "Darkens the picture. For a monitor that ignores brightness commands.";
}

bool AutoBrightnessTexts::builtinUnavailable(const DisplayList& displays) {
    for (const auto& d : displays)
        if (d->isBuiltin.get()) return false;
    return true;
}

std::string AutoBrightnessTexts::statusText(bool builtinUnavailable) {
    return builtinUnavailable ? "No built-in display detected"
                              : "External displays follow the built-in display's brightness";
}

bool AutoBrightnessTexts::switchEnabled(bool builtinUnavailable, bool isEnabled) {
    return !(builtinUnavailable && !isEnabled);
}

std::string AutoBrightnessTexts::accessibilityValue(bool isEnabled) {
    return isEnabled ? "Syncing with built-in display brightness" : "Off";
}

}  // namespace lumaren
