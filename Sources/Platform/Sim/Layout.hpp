#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Sim/World.hpp"

// What the window server shows for a world: which displays are in the layout, their modes,
// bounds, mirror sets and the main display. Derived from the world on every change and
// compared with the previous layout to tell what to report.
namespace lumaren::sim {

struct DisplayState {
    platform::DisplayID number = 0;
    std::string key;
    bool isVirtual = false;
    bool builtin = false;
    bool asleep = false;
    bool active = false;
    bool main = false;
    std::optional<ModeEntry> mode;  // the mode shown
    std::int32_t rotation = 0;
    Origin origin;          // the display's own origin in global space
    platform::Rect bounds;  // a mirror member has its master's
    platform::DisplayID mirrorMaster = platform::kNullDisplay;
    bool hasScreen = false;

    bool operator==(const DisplayState&) const = default;
};

struct Layout {
    std::vector<DisplayState> displays;  // online order: world order, virtual displays last
    std::string mainKey;
    // Subtracted from every configured origin to put the main display at (0, 0).
    Origin shift;

    const DisplayState* find(platform::DisplayID number) const;
    const DisplayState* findKey(const std::string& key) const;
    const DisplayState* main() const;
};

Layout computeLayout(const World& world);

struct Report {
    platform::DisplayID display = 0;
    std::uint32_t flags = 0;
    bool operator==(const Report&) const = default;
};

// The summary flags of every display the change affected; nothing for a change that changes
// nothing a client can see.
std::vector<Report> diffLayouts(const Layout& before, const Layout& after);

// Where a display without a remembered origin goes: right of the rightmost, tops aligned.
Origin originRightOfRightmost(const Layout& layout);

// Where the window server puts the displays once a configuration completes: none overlaps
// another and, of two or more, each touches another along an edge (a shared stretch of border,
// not a corner alone). `rects` come in order of precedence, those the configuration changed
// first; the result holds their new places in the same order, sizes unchanged.
// 1. Overlaps: going down the list, a rectangle that overlaps one placed before it is pushed
//    against the side of the first one it overlaps that it mostly lies towards (above or below
//    only when its centre is more than 1.8 times as far off vertically as horizontally, and by
//    more than half the smaller height), again while it overlaps, at most 32 times; still
//    overlapping, it moves the shortest distance to a place beside a placed one (abutting it on
//    one of its four sides, sharing at least a point of edge) where it overlaps none of them.
// 2. Gaps: going up the list from its end, a rectangle that touches none of the others moves
//    the shortest distance to a place beside one of them where it overlaps none.
// A layout without overlaps where each display touches another comes back as it was.
std::vector<platform::Rect> separateDisplays(std::vector<platform::Rect> rects);

}  // namespace lumaren::sim
