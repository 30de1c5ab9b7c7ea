/*
 * Decides, by geometry alone, where a cursor pushing against a display edge should jump, and
 * whether a later movement should undo that jump. target picks the landing point on a display
 * touching the edge; EdgeReturn::step then judges each following movement against the recorded
 * crossing. Neither keeps state, so the caller stores the crossing and acts on the answer.
 */
#include "LumarenApp/displays/EdgeCrossing.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

using platform::Point;
using platform::Rect;

namespace {

// Clamped to the rows (or columns) of a display: its last one is its maximum minus 1 pt.
double clampInto(double v, double min, double max) {
    return std::min(v <= min ? min : v, max - EdgeCrossing::kTolerance);
}

}  // namespace

std::optional<Point> EdgeCrossing::target(Point p, Point delta, const std::vector<Rect>& displays) {
    const auto source = std::find_if(displays.begin(), displays.end(),
                                     [&](const Rect& r) { return EdgeCrossing::contains(r, p); });
    if (source == displays.end()) return std::nullopt;
    const Rect s = *source;
    std::optional<Point> best;
    double bestDistance = 0;
    auto offer = [&](Point candidate, double distance) {
        // Strictly less, so the first of two equally near candidates stays.
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    };
    for (const Rect& r : displays) {
        // Compares bounds, so displays with the same bounds as the source are skipped too.
        if (r == s) continue;
        const double cy = clampInto(p.y, r.minY(), r.maxY());
        const double cx = clampInto(p.x, r.minX(), r.maxX());
        if (delta.x < 0 && p.x < s.minX() + kTolerance &&
            std::abs(r.maxX() - s.minX()) < kTolerance)
            offer({r.maxX() - 1, cy}, std::abs(cy - p.y));
        // With the source at 0 to 1920 and a right neighbour covering rows 0 to 600, pushing right
        // at (1919.5, 900) offers (1920, 599) at distance 301.
        if (delta.x > 0 && p.x >= s.maxX() - kTolerance &&
            std::abs(r.minX() - s.maxX()) < kTolerance)
            offer({r.minX(), cy}, std::abs(cy - p.y));
        if (delta.y < 0 && p.y < s.minY() + kTolerance &&
            std::abs(r.maxY() - s.minY()) < kTolerance)
            offer({cx, r.maxY() - 1}, std::abs(cx - p.x));
        if (delta.y > 0 && p.y >= s.maxY() - kTolerance &&
            std::abs(r.minY() - s.maxY()) < kTolerance)
            offer({cx, r.minY()}, std::abs(cx - p.x));
    }
    // Below 1 pt the cursor already faces the nearest neighbour: the window server lets it on.
    if (!best || bestDistance < kTolerance) return std::nullopt;
    return best;
}

EdgeReturn::Step EdgeReturn::step(Point p, Point delta) const {
    const double distance = std::hypot(p.x - landing.x, p.y - landing.y);
    // NaN never compares: it is forgotten too.
    if (!(distance <= kReturnRadius)) return Forget{};
    double e = 0, toward = 0, across = 0;
    // The side crossed is not stored but read from where the landing lies relative to the display
    // left. On each side e is 1 in the first row or column past the edge and grows with distance
    // from it.
    if (landing.x >= from.maxX()) {
        e = p.x - from.maxX() + 1;
        toward = -delta.x;
        across = delta.y;
    } else if (landing.x < from.minX()) {
        e = from.minX() - p.x;
        toward = delta.x;
        across = delta.y;
    } else if (landing.y >= from.maxY()) {
        e = p.y - from.maxY() + 1;
        toward = -delta.y;
        across = delta.x;
    } else {
        e = from.minY() - p.y;
        toward = delta.y;
        across = delta.x;
    }
    // At e = 1 a delta of 3 back and 1 sideways returns the cursor; 5 pt further in, or moving
    // more sideways than back, it doesn't.
    if (e <= 1 && toward > std::abs(across)) return JumpBack{origin};
    return Keep{};
}

}  // namespace lumaren
