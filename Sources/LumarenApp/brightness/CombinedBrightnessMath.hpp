#pragma once

#include <optional>
#include <vector>

namespace lumaren {

// Arithmetic of the combined brightness slider.
struct CombinedBrightnessMath {
    // The combined slider's value for a display dimmed in software: the square of its
    // brightness fraction (software dimming is perceived roughly quadratically), scaled by its
    // peak luminance against the reference display's when both are known; 0…100.
    static double forcedSoftwareControlValue(double brightness,
                                             std::optional<double> displayMaxNits,
                                             std::optional<double> referenceMaxNits);

    // ---- The combined slider's mapping ----
    // The slider runs 0…100 on a common scale: each display gets its own target from the
    // slider's percentage, and the slider shows the mean of the reference displays' values read
    // back through the inverse. While matching by luminance, displays are matched by the light
    // they give (their peak nits against the reference displays' mean peak).

    // One display as the mapping sees it.
    struct Display {
        bool isBuiltin = false;
        // On the software dimmer while matching by luminance (the square curve applies).
        bool softwareRoute = false;
        double brightness = 0;
        double maxBrightness = 100;
        std::optional<double> nominalMaxNits;
    };

    // The perceived share of a brightness value 0…100 (clamped): c²/1500 below 15, c/100 above.
    static double luminance(double brightness);
    // Its inverse for a share y ≥ 0; 100 from 1 up.
    static double inverseLuminance(double share);

    // The reference displays: the external ones, or all when every display is built-in (then
    // the built-in panel is its own reference).
    static std::vector<Display> referenceDisplays(const std::vector<Display>& displays);
    static bool builtinIsOwnReference(const std::vector<Display>& displays);
    // The mean peak luminance of the reference displays that report one, while matching.
    static std::optional<double> referenceMaxNits(const std::vector<Display>& displays,
                                                  bool matchByLuminance);
    // A display's brightness on the slider's scale, 0…100. `percentOnly`: the built-in panel as
    // its own reference reads by percentage.
    static double displayValue(const Display& display, std::optional<double> referenceMaxNits,
                               bool percentOnly = false);
    // The slider value the displays' brightness corresponds to: the mean over the reference
    // displays, 50 for an empty list.
    static double averageBrightness(const std::vector<Display>& displays, bool matchByLuminance);
    // The brightness to send a display for slider percentage p.
    static double targetBrightness(double percent, const Display& display,
                                   std::optional<double> referenceMaxNits,
                                   bool percentOnly = false);
    // The built-in panel's linear level 0…1 for p: the reference displays' nits at p times the
    // factor (used as 0.1…1.5, 1 when not finite), as a share of the panel's peak. None unless
    // the display is built-in, not raised above 100.5, the linear setter exists and both peaks
    // are known and positive; none too when the panel is its own reference.
    static std::optional<double> builtinLinearTarget(double percent, const Display& display,
                                                     std::optional<double> referenceMaxNits,
                                                     bool supportsLinear, double builtinFactor,
                                                     bool builtinIsOwnReference = false);
};

}  // namespace lumaren
