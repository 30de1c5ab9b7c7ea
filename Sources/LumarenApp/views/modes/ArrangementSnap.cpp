#include "LumarenApp/views/modes/ArrangementSnap.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lumaren {

using platform::Point;
using platform::Rect;

namespace {

// Coordinates are points on a desktop tens of thousands wide: anything closer than this is the
// same line, whatever rounding a drag's division left behind.
constexpr double kSameLine = 1e-6;

double midX(const Rect& r) {
    return r.origin.x + r.size.width / 2;
}
double midY(const Rect& r) {
    return r.origin.y + r.size.height / 2;
}

// One way to move the rectangle on an axis: by `delta`, to the minimum coordinate `to` (set
// outright, so an abutted edge lies exactly on its partner's).
struct Move {
    double delta = 0;
    double to = 0;
};

bool touchesAny(const Rect& r, const std::vector<Rect>& others) {
    return std::any_of(others.begin(), others.end(),
                       [&](const Rect& o) { return touchAlongEdge(r, o); });
}

}  // namespace

bool rectsOverlap(const Rect& a, const Rect& b) {
    return std::max(a.minX(), b.minX()) < std::min(a.maxX(), b.maxX()) &&
           std::max(a.minY(), b.minY()) < std::min(a.maxY(), b.maxY());
}

bool overlapsAny(const Rect& rect, const std::vector<Rect>& others) {
    return std::any_of(others.begin(), others.end(),
                       [&](const Rect& o) { return rectsOverlap(rect, o); });
}

bool touchAlongEdge(const Rect& a, const Rect& b) {
    const double sharedX = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double sharedY = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    const bool sideBySide =
        std::abs(a.maxX() - b.minX()) <= kSameLine || std::abs(a.minX() - b.maxX()) <= kSameLine;
    const bool stacked =
        std::abs(a.maxY() - b.minY()) <= kSameLine || std::abs(a.minY() - b.maxY()) <= kSameLine;
    return (sideBySide && sharedY > kSameLine) || (stacked && sharedX > kSameLine);
}

Rect snapToDominantSide(const Rect& rect, const Rect& other) {
    Rect r = rect;
    const double dx = midX(rect) - midX(other);
    const double dy = midY(rect) - midY(other);
    if (std::abs(dy) > 1.8 * std::abs(dx) &&
        std::abs(dy) > 0.5 * std::min(rect.size.height, other.size.height)) {
        r.origin.y = dy >= 0 ? other.maxY() : other.minY() - rect.size.height;
    } else {
        r.origin.x = dx >= 0 ? other.maxX() : other.minX() - rect.size.width;
    }
    return r;
}

Rect resolveOverlaps(const Rect& rect, const std::vector<Rect>& others) {
    Rect r = rect;
    for (int moves = 0; moves < kMaxOverlapMoves; ++moves) {
        const auto hit = std::find_if(others.begin(), others.end(),
                                      [&](const Rect& o) { return rectsOverlap(r, o); });
        if (hit == others.end()) return r;
        r = snapToDominantSide(r, *hit);
    }
    return r;
}

namespace ArrangementSnap {

Result snapped(const Rect& rect, const std::vector<Rect>& others, double edgeThreshold,
               double centerThreshold) {
    // 1. The nearest abutment on each axis; the earlier display and candidate win ties.
    std::optional<Move> horizontal, vertical;
    std::size_t hPartner = 0, vPartner = 0;
    for (std::size_t i = 0; i < others.size(); ++i) {
        const Rect& o = others[i];
        const Move hs[] = {{o.maxX() - rect.minX(), o.maxX()},
                           {o.minX() - rect.maxX(), o.minX() - rect.size.width}};
        for (const auto& m : hs)
            if (!horizontal || std::abs(m.delta) < std::abs(horizontal->delta)) {
                horizontal = m;
                hPartner = i;
            }
        const Move vs[] = {{o.maxY() - rect.minY(), o.maxY()},
                           {o.minY() - rect.maxY(), o.minY() - rect.size.height}};
        for (const auto& m : vs)
            if (!vertical || std::abs(m.delta) < std::abs(vertical->delta)) {
                vertical = m;
                vPartner = i;
            }
    }

    // 2. The abutment axis; equal distances go to the horizontal one.
    const double hAbs = horizontal ? std::abs(horizontal->delta) : INFINITY;
    const double vAbs = vertical ? std::abs(vertical->delta) : INFINITY;
    bool sideBySide;
    if (horizontal && hAbs <= edgeThreshold && (vAbs > edgeThreshold || hAbs <= vAbs))
        sideBySide = true;
    else if (vertical && vAbs <= edgeThreshold)
        sideBySide = false;
    else
        return {rect, std::nullopt};

    Rect r = rect;
    const Rect& p = others[sideBySide ? hPartner : vPartner];
    if (sideBySide)
        r.origin.x = horizontal->to;
    else
        r.origin.y = vertical->to;

    // 3. Alignment along the other axis: the edges within the edge threshold, minimum first,
    // then the centre within the centre threshold; the smallest wins, the earliest on ties.
    std::vector<Move> candidates;
    if (sideBySide) {
        const Move edges[] = {{p.minY() - r.minY(), p.minY()},
                              {p.maxY() - r.maxY(), p.maxY() - r.size.height}};
        for (const auto& m : edges)
            if (std::abs(m.delta) <= edgeThreshold) candidates.push_back(m);
        const Move centre{midY(p) - midY(r), midY(p) - r.size.height / 2};
        if (std::abs(centre.delta) <= centerThreshold) candidates.push_back(centre);
    } else {
        const Move edges[] = {{p.minX() - r.minX(), p.minX()},
                              {p.maxX() - r.maxX(), p.maxX() - r.size.width}};
        for (const auto& m : edges)
            if (std::abs(m.delta) <= edgeThreshold) candidates.push_back(m);
        const Move centre{midX(p) - midX(r), midX(p) - r.size.width / 2};
        if (std::abs(centre.delta) <= centerThreshold) candidates.push_back(centre);
    }
    if (!candidates.empty()) {
        const Move* best = &candidates.front();
        for (const auto& m : candidates)
            if (std::abs(m.delta) < std::abs(best->delta)) best = &m;
        Rect aligned = r;
        if (sideBySide)
            aligned.origin.y = best->to;
        else
            aligned.origin.x = best->to;
        // The partner need not face the rectangle, so an alignment may slide it off the display
        // it is attached to: that is dropped like one that overlaps.
        const bool detaches = touchesAny(r, others) && !touchesAny(aligned, others);
        if (!overlapsAny(aligned, others) && !detaches) r = aligned;
    }

    // 4. The guide, where the centres along the alignment axis line up.
    std::optional<Guide> guide;
    if (sideBySide) {
        if (std::abs(midY(r) - midY(p)) <= 0.5)
            guide = Guide{Point{std::min(r.minX(), p.minX()), midY(p)},
                          Point{std::max(r.maxX(), p.maxX()), midY(p)}};
    } else {
        if (std::abs(midX(r) - midX(p)) <= 0.5)
            guide = Guide{Point{midX(p), std::min(r.minY(), p.minY())},
                          Point{midX(p), std::max(r.maxY(), p.maxY())}};
    }
    return {r, guide};
}

}  // namespace ArrangementSnap

DragPlacement placeDrag(const Rect& moved, const std::vector<Rect>& others, double edgeThreshold,
                        double centerThreshold) {
    DragPlacement placement;
    placement.result = ArrangementSnap::snapped(resolveOverlaps(moved, others), others,
                                                edgeThreshold, centerThreshold);
    placement.overlaps = overlapsAny(placement.result.rect, others);
    return placement;
}

}  // namespace lumaren
