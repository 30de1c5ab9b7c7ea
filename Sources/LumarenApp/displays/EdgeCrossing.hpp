#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// Where the cursor goes when it pushes against the part of an edge with no neighbour, toward a
// display that touches that edge elsewhere. Global points, y down.
namespace EdgeCrossing {
// 1 pt: the cursor is at an edge, two edges touch, a jump is worth making.
inline constexpr double kTolerance = 1.0;
// Whether a display holds a point: its left and top edges do, its right and bottom edges do not.
inline bool contains(const platform::Rect& r, platform::Point p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}
// The nearest point of a display touching the edge the cursor pushes against, or none.
std::optional<platform::Point> target(platform::Point from, platform::Point delta,
                                      const std::vector<platform::Rect>& displays);
}  // namespace EdgeCrossing

// A crossing made, so that pushing straight back soon after returns the cursor where it was.
struct EdgeReturn {
    static constexpr double kReturnRadius = 150.0;

    struct JumpBack {
        platform::Point to;
        bool operator==(const JumpBack&) const = default;
    };
    struct Keep {
        bool operator==(const Keep&) const = default;
    };
    struct Forget {
        bool operator==(const Forget&) const = default;
    };
    using Step = std::variant<JumpBack, Keep, Forget>;

    platform::Point origin;   // where the cursor was when it crossed
    platform::Rect from;      // the display it left
    platform::Point landing;  // where it was put

    Step step(platform::Point at, platform::Point delta) const;
};

}  // namespace lumaren
