#include "CombinedBrightnessMath.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

namespace {

bool usable(const std::optional<double>& nits) {
    return nits && std::isfinite(*nits) && *nits > 0;
}

}  // namespace

double CombinedBrightnessMath::forcedSoftwareControlValue(double brightness,
                                                          std::optional<double> displayMaxNits,
                                                          std::optional<double> referenceMaxNits) {
    if (!std::isfinite(brightness)) return 0;
    const double x = std::clamp(brightness / 100, 0.0, 1.0);
    if (!usable(displayMaxNits) || !usable(referenceMaxNits)) return x * x * 100;
    return std::clamp(x * x * *displayMaxNits / *referenceMaxNits * 100, 0.0, 100.0);
}

}  // namespace lumaren
