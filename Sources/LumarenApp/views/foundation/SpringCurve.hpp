#pragma once

#include <cmath>
#include <numbers>

namespace lumaren {

// A damped spring in closed form: where a value started at `from` with velocity `v0`, pulled
// towards `target`, is `t` seconds later, and how fast it moves there. Pure arithmetic, so
// every animator of the app (the row kit's and the panel window's) shares the same curve.
struct SpringCurve {
    double omega;            // undamped angular frequency, per second
    double dampingFraction;  // 1: critically damped; below 1 it overshoots, above it creeps

    // The spring of a response (the period of the undamped spring, in seconds) and a damping
    // fraction: 0.16 s at 1.0 gives 2π / 0.16 = 12.5π.
    static constexpr SpringCurve fromResponse(double response, double dampingFraction) {
        return {2 * std::numbers::pi / response, dampingFraction};
    }

    struct Sample {
        double value;
        double velocity;
    };

    Sample at(double t, double from, double target, double v0) const {
        const double d = from - target;
        const double w = omega;
        const double z = dampingFraction;
        if (std::abs(z - 1.0) < 1e-9) {
            const double h = w * d + v0;
            const double e = std::exp(-w * t);
            return {target + e * (d + h * t), e * (h - w * (d + h * t))};
        }
        if (z < 1.0) {
            const double wd = w * std::sqrt(1 - z * z);
            const double b = (v0 + z * w * d) / wd;
            const double e = std::exp(-z * w * t);
            const double c = std::cos(wd * t), s = std::sin(wd * t);
            const double x = e * (d * c + b * s);
            return {target + x, -z * w * x + e * (-d * wd * s + b * wd * c)};
        }
        const double r = w * std::sqrt(z * z - 1);
        const double r1 = -z * w + r, r2 = -z * w - r;
        const double c2 = (v0 - r1 * d) / (r2 - r1);
        const double c1 = d - c2;
        const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
        return {target + c1 * e1 + c2 * e2, c1 * r1 * e1 + c2 * r2 * e2};
    }
};

// Every change of the panel's height runs on this spring: response 0.16 s, critically damped.
inline constexpr SpringCurve kPanelResize = SpringCurve::fromResponse(0.16, 1.0);

}  // namespace lumaren
