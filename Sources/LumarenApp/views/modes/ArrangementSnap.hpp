#pragma once

#include <optional>
#include <vector>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The geometry of dragging a display in the arrangement editor, in global display coordinates
// (y down): a dragged rectangle is pushed out of the displays it overlaps, then snapped against
// the nearest edge of another display, with an optional alignment of edges or centres and a
// guide line where the centres line up. Pure functions; nothing is kept between calls.
namespace ArrangementSnap {

struct Guide {
    platform::Point from;
    platform::Point to;
    bool operator==(const Guide&) const = default;
};

struct Result {
    platform::Rect rect;  // always the input's size
    std::optional<Guide> guide;
    bool operator==(const Result&) const = default;
};

// Abuts `rect` against the nearest edge line of `others` within `edgeThreshold`, then aligns
// it with that partner's edges (within `edgeThreshold`) or centre (within `centerThreshold`),
// unless the alignment would overlap a display or pull the rectangle off every display it
// touched along an edge.
Result snapped(const platform::Rect& rect, const std::vector<platform::Rect>& others,
               double edgeThreshold, double centerThreshold);

}  // namespace ArrangementSnap

// Both intersect with a positive width and height; touching edges or corners don't overlap.
bool rectsOverlap(const platform::Rect& a, const platform::Rect& b);
// Whether `rect` overlaps any of `others`.
bool overlapsAny(const platform::Rect& rect, const std::vector<platform::Rect>& others);
// Whether the two share a stretch of an edge longer than a corner.
bool touchAlongEdge(const platform::Rect& a, const platform::Rect& b);

// Moves `rect` out of the first display it overlaps, against the side it mostly lies towards,
// and again, at most kMaxOverlapMoves times; the last move is not checked, so the result may
// still overlap in a tight cluster.
inline constexpr int kMaxOverlapMoves = 32;
platform::Rect resolveOverlaps(const platform::Rect& rect,
                               const std::vector<platform::Rect>& others);
// `rect` placed against the side of `other` it mostly lies towards; its size kept.
platform::Rect snapToDominantSide(const platform::Rect& rect, const platform::Rect& other);

// What a drag of `moved` among `others` ends at: overlaps resolved, then snapped. `overlaps`
// tells that the result still overlaps a display (the overlap moves ran out), which the window
// server would not take as it is: the editor sends nothing then.
struct DragPlacement {
    ArrangementSnap::Result result;
    bool overlaps = false;
};
DragPlacement placeDrag(const platform::Rect& moved, const std::vector<platform::Rect>& others,
                        double edgeThreshold, double centerThreshold);

}  // namespace lumaren
