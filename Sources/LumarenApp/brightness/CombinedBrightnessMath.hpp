#pragma once

#include <optional>

namespace lumaren {

// Arithmetic of the combined brightness slider.
struct CombinedBrightnessMath {
    // The combined slider's value for a display dimmed in software: the square of its
    // brightness fraction (software dimming is perceived roughly quadratically), scaled by its
    // peak luminance against the reference display's when both are known; 0…100.
    static double forcedSoftwareControlValue(double brightness,
                                             std::optional<double> displayMaxNits,
                                             std::optional<double> referenceMaxNits);
};

}  // namespace lumaren
