#include "LumarenApp/brightness/BrightnessKeySteps.hpp"

#include <cmath>

namespace lumaren {

double BrightnessKeySteps::next(double x, bool up, bool fine) {
    if (fine) {
        // std::round takes halves away from zero.
        const double at = std::round(x / kFineStep);
        return (up ? at + 1 : at - 1) * kFineStep;
    }
    // A value within a thousandth of a step of a grid point counts as on it.
    if (up) return (std::floor(x / kCoarseStep + 0.001) + 1) * kCoarseStep;
    return (std::ceil(x / kCoarseStep - 0.001) - 1) * kCoarseStep;
}

}  // namespace lumaren
