#pragma once

namespace lumaren {

// A cubic Bézier timing curve from (0, 0) to (1, 1) through two control points, as animation
// timing functions are given. valueAt(x) finds the curve's parameter for progress x and returns
// the eased value there.
class BezierCurve {
public:
    constexpr BezierCurve(double c1x, double c1y, double c2x, double c2y)
        : c1x_(c1x), c1y_(c1y), c2x_(c2x), c2y_(c2y) {}

    static constexpr BezierCurve linear() { return {0, 0, 1, 1}; }
    static constexpr BezierCurve easeOut() { return {0, 0, 0.58, 1}; }
    static constexpr BezierCurve easeInOut() { return {0.42, 0, 0.58, 1}; }

    // Progress outside 0...1 is clamped.
    double valueAt(double x) const;

    bool operator==(const BezierCurve&) const = default;

private:
    double c1x_, c1y_, c2x_, c2y_;
};

}  // namespace lumaren
