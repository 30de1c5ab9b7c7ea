#pragma once

#include <array>
#include <optional>

namespace lumaren {

// The four rotations, by their angle in degrees.
enum class DisplayRotation : int {
    standard = 0,
    quarter = 90,
    half = 180,
    threeQuarter = 270,
};

inline constexpr std::array<DisplayRotation, 4> kAllDisplayRotations = {
    DisplayRotation::standard, DisplayRotation::quarter, DisplayRotation::half,
    DisplayRotation::threeQuarter};

inline constexpr int rawValue(DisplayRotation r) {
    return static_cast<int>(r);
}

// 0, 90, 180 and 270 give their rotation; any other value none.
std::optional<DisplayRotation> rotationFromRawValue(int rawValue);
// The nearest quarter turn of an angle as the window server reports it (-90 is three quarters,
// 405 a quarter). A non-finite angle counts as no rotation.
DisplayRotation rotationFromDegrees(double degrees);

}  // namespace lumaren
