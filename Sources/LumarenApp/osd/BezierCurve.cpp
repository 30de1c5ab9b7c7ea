#include "LumarenApp/osd/BezierCurve.hpp"

#include <cmath>

namespace lumaren {

namespace {

// One coordinate of the curve at parameter t, with end points 0 and 1.
double coordinate(double t, double p1, double p2) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

double slope(double t, double p1, double p2) {
    const double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}

}  // namespace

double BezierCurve::valueAt(double x) const {
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    // Newton's method converges in a few steps on these monotone curves; where the slope is
    // flat it may not, so bisection finishes the job.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double error = coordinate(t, c1x_, c2x_) - x;
        if (std::fabs(error) < 1e-9) return coordinate(t, c1y_, c2y_);
        const double d = slope(t, c1x_, c2x_);
        if (std::fabs(d) < 1e-7) break;
        t -= error / d;
    }
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        const double value = coordinate(t, c1x_, c2x_);
        if (std::fabs(value - x) < 1e-9) break;
        if (value < x)
            lo = t;
        else
            hi = t;
        t = (lo + hi) / 2;
    }
    return coordinate(t, c1y_, c2y_);
}

}  // namespace lumaren
