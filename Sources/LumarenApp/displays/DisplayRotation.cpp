#include "LumarenApp/displays/DisplayRotation.hpp"

#include <cmath>
#include <cstdint>

namespace lumaren {

std::optional<DisplayRotation> rotationFromRawValue(int rawValue) {
    for (auto r : kAllDisplayRotations)
        if (static_cast<int>(r) == rawValue) return r;
    return std::nullopt;
}

DisplayRotation rotationFromDegrees(double degrees) {
    const double turns = std::round(degrees / 90.0);  // halves away from zero
    // Beyond this the quarter count no longer fits; such angles come from nowhere real.
    if (!std::isfinite(turns) || std::abs(turns) > 9.0e15) return DisplayRotation::standard;
    const auto index = static_cast<std::int64_t>(turns) & 3;  // two's-complement low bits
    return kAllDisplayRotations[static_cast<std::size_t>(index)];
}

}  // namespace lumaren
