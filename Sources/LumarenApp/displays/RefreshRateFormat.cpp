/*
 * Formats a refresh rate as text, dropping the decimals when it is nearly whole.
 */
#include "LumarenApp/displays/RefreshRateFormat.hpp"

#include <cmath>
#include <cstdio>

namespace lumaren::RefreshRateFormat {

std::string label(double rate) {
    // The negated test also catches NaN.
    if (!(rate > 0)) return "60Hz";
    const double whole = std::round(rate);  // halves away from zero
    char text[64];
    // 59.94 lies 0.06 from 60, so it keeps its decimals.
    if (std::abs(rate - whole) < 0.01)
        std::snprintf(text, sizeof text, "%.0fHz", whole);
    else
        std::snprintf(text, sizeof text, "%.2fHz", rate);
    return text;
}

}  // namespace lumaren::RefreshRateFormat
