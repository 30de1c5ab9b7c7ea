#pragma once

#include <string>

#include "LumarenApp/brightness/BrightnessService.hpp"

namespace lumaren {

// The texts of the brightness route picker, from the service's row (localizable keys).
struct BrightnessRouteTexts {
    static constexpr const char* kTitle = "Brightness Control";
    static constexpr const char* kHardware = "Hardware";
    static constexpr const char* kSoftware = "Software";
    static constexpr const char* kKeep = "Keep";

    // The detail line under the title; the first matching case wins.
    static std::string detail(const BrightnessControlRouteRow& row);
};

// What the auto-brightness switch shows, from the service's state and the display list.
struct AutoBrightnessTexts {
    static constexpr const char* kTitle = "Auto Brightness";
    static constexpr const char* kOffsetsTitle = "Keep display offsets";
    static constexpr const char* kOffsetsCaption =
        "External displays follow the built-in but keep the difference you set";

    // No display, or none of them built-in.
    static bool builtinUnavailable(const DisplayList& displays);
    static std::string statusText(bool builtinUnavailable);
    // A switch that is on stays usable without a built-in display, so it can be turned off.
    static bool switchEnabled(bool builtinUnavailable, bool isEnabled);
    static std::string accessibilityValue(bool isEnabled);
    static bool offsetsShown(bool builtinUnavailable, bool isEnabled) {
        return isEnabled && !builtinUnavailable;
    }
};

}  // namespace lumaren
