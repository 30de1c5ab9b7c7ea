#include "LumarenApp/brightness/CombinedBrightnessMath.hpp"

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

namespace {

bool finitePositive(double v) {
    return std::isfinite(v) && v > 0;
}

// Clamped, with a result that is not a number counting as the lower bound.
double clampOrLow(double v, double lo, double hi) {
    return std::isnan(v) ? lo : std::clamp(v, lo, hi);
}

}  // namespace

double CombinedBrightnessMath::luminance(double brightness) {
    const double c = clampOrLow(brightness, 0, 100);
    if (c < 15) return c * c / 1500;
    if (c < 100) return c / 100;
    return 1;
}

double CombinedBrightnessMath::inverseLuminance(double share) {
    if (std::isnan(share) || share <= 0) return 0;
    if (share < 0.15) return std::sqrt(1500 * share);
    if (share < 1) return 100 * share;
    return 100;
}

std::vector<CombinedBrightnessMath::Display> CombinedBrightnessMath::referenceDisplays(
    const std::vector<Display>& displays) {
    std::vector<Display> external;
    for (const auto& d : displays)
        if (!d.isBuiltin) external.push_back(d);
    return external.empty() ? displays : external;
}

bool CombinedBrightnessMath::builtinIsOwnReference(const std::vector<Display>& displays) {
    return !displays.empty() &&
           std::all_of(displays.begin(), displays.end(), [](const auto& d) { return d.isBuiltin; });
}

std::optional<double> CombinedBrightnessMath::referenceMaxNits(const std::vector<Display>& displays,
                                                               bool matchByLuminance) {
    if (!matchByLuminance) return std::nullopt;
    double sum = 0;
    int count = 0;
    for (const auto& d : referenceDisplays(displays))
        if (d.nominalMaxNits) {
            sum += *d.nominalMaxNits;
            ++count;
        }
    if (count == 0) return std::nullopt;
    return sum / count;
}

double CombinedBrightnessMath::displayValue(const Display& display,
                                            std::optional<double> referenceMaxNits,
                                            bool percentOnly) {
    const double b = display.brightness, m = display.maxBrightness;
    if (!percentOnly) {
        if (display.softwareRoute)
            return forcedSoftwareControlValue(b, display.nominalMaxNits, referenceMaxNits);
        if (std::isfinite(b) && std::isfinite(m) && m > 0 && m <= 100.5 && display.nominalMaxNits &&
            finitePositive(*display.nominalMaxNits) && referenceMaxNits &&
            finitePositive(*referenceMaxNits))
            return clampOrLow(luminance(b) * *display.nominalMaxNits / *referenceMaxNits * 100, 0,
                              100);
    }
    // No maximum to divide by reads as 0, as the target's own guard gives.
    if (!finitePositive(m)) return 0;
    return clampOrLow(b / m * 100, 0, 100);
}

double CombinedBrightnessMath::averageBrightness(const std::vector<Display>& displays,
                                                 bool matchByLuminance) {
    const auto references = referenceDisplays(displays);
    if (references.empty()) return 50;
    const auto nits = referenceMaxNits(displays, matchByLuminance);
    const bool own = builtinIsOwnReference(displays);
    double sum = 0;
    for (const auto& d : references) sum += displayValue(d, nits, own);
    return sum / static_cast<double>(references.size());
}

double CombinedBrightnessMath::targetBrightness(double percent, const Display& display,
                                                std::optional<double> referenceMaxNits,
                                                bool percentOnly) {
    const double m = display.maxBrightness;
    const auto& n = display.nominalMaxNits;
    const auto& R = referenceMaxNits;
    const bool nitsKnown = n && finitePositive(*n) && R && finitePositive(*R);
    if (display.isBuiltin || percentOnly) return percent / 100 * m;
    if (display.softwareRoute) {
        if (!finitePositive(m)) return 0;
        double y;
        if (nitsKnown)
            y = std::isfinite(percent)
                    ? clampOrLow(clampOrLow(percent, 0, 100) / 100 * *R / *n, 0, 1)
                    : 0;
        else
            y = std::isfinite(percent) ? clampOrLow(percent / 100, 0, 1) : 0;
        // The inverse of the square curve the value reads through: on the 0…100 scale, so an
        // Extra Brightness maximum only caps it.
        return std::min(std::max(std::sqrt(y) * 100, 0.0), m);
    }
    if (std::isfinite(m) && m > 0 && m <= 100.5 && nitsKnown) {
        double y = std::isfinite(percent) ? clampOrLow(percent, 0, 100) / 100 * *R / *n : 0;
        if (std::isnan(y) || y < 0) y = 0;
        return std::min(std::max(inverseLuminance(y), 0.0), m);
    }
    const double t = percent / 100 * m;
    return std::isnan(t) ? 0 : std::min(std::max(t, 0.0), m);
}

std::optional<double> CombinedBrightnessMath::builtinLinearTarget(
    double percent, const Display& display, std::optional<double> referenceMaxNits,
    bool supportsLinear, double builtinFactor, bool builtinIsOwnReference) {
    if (!display.isBuiltin || !(display.maxBrightness <= 100.5) || !supportsLinear ||
        !referenceMaxNits || !display.nominalMaxNits || builtinIsOwnReference)
        return std::nullopt;
    // Without both peaks there is nothing to match: the percentage target decides.
    const double n = *display.nominalMaxNits, R = *referenceMaxNits;
    if (!finitePositive(n) || !finitePositive(R)) return std::nullopt;
    const double f = !std::isfinite(builtinFactor) ? 1.0
                     : builtinFactor < 0.1         ? 0.1
                                                   : std::min(builtinFactor, 1.5);
    const double x = std::isfinite(percent) ? clampOrLow(percent, 0, 100) / 100 * R : 0;
    return clampOrLow(f * x / n, 0, 1);
}

}  // namespace lumaren
