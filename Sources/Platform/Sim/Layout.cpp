#include "Platform/Sim/Layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

namespace lumaren::sim {

using namespace platform::ReconfigFlag;

const DisplayState* Layout::find(platform::DisplayID number) const {
    for (const auto& d : displays)
        if (d.number == number) return &d;
    return nullptr;
}

const DisplayState* Layout::findKey(const std::string& key) const {
    for (const auto& d : displays)
        if (d.key == key) return &d;
    return nullptr;
}

const DisplayState* Layout::main() const {
    return mainKey.empty() ? nullptr : findKey(mainKey);
}

Layout computeLayout(const World& world) {
    Layout layout;
    std::vector<const DisplayRecord*> records;
    for (bool virtuals : {false, true})
        for (const auto& d : world.displays)
            if (d.isVirtual() == virtuals && d.inLayout()) records.push_back(&d);

    std::vector<std::string> mirrorKeys;
    for (const auto* r : records) {
        DisplayState s;
        s.number = r->number;
        s.key = r->key;
        s.isVirtual = r->isVirtual();
        s.builtin = r->kind == DisplayKind::builtin;
        s.asleep = world.asleep || r->asleep;
        const std::int32_t id =
            r->holdMode && r->mode(*r->holdMode) ? *r->holdMode : configuredMode(*r);
        if (const auto* m = r->mode(id))
            s.mode = *m;
        else if (!r->modes.empty())
            s.mode = r->modes.front();
        s.rotation = r->rotation;
        s.origin = configuredOrigin(*r).value_or(Origin{});
        if (s.mode) {
            const bool quarter = s.rotation == 90 || s.rotation == 270;
            s.bounds.size = {static_cast<double>(quarter ? s.mode->height : s.mode->width),
                             static_cast<double>(quarter ? s.mode->width : s.mode->height)};
        }
        layout.displays.push_back(s);
        mirrorKeys.push_back(configuredMirror(*r));
    }

    // Mirror sets: a chain of mirrors ends at its master; a loop or a master outside the layout
    // mirrors nothing.
    auto indexOf = [&](const std::string& key) -> int {
        for (std::size_t i = 0; i < layout.displays.size(); ++i)
            if (layout.displays[i].key == key) return static_cast<int>(i);
        return -1;
    };
    for (std::size_t i = 0; i < layout.displays.size(); ++i) {
        std::set<std::size_t> seen{i};
        int at = mirrorKeys[i].empty() ? -1 : indexOf(mirrorKeys[i]);
        int root = -1;
        while (at >= 0 && !seen.count(static_cast<std::size_t>(at))) {
            seen.insert(static_cast<std::size_t>(at));
            root = at;
            const auto& next = mirrorKeys[static_cast<std::size_t>(at)];
            at = next.empty() ? -1 : indexOf(next);
            if (!next.empty() && at < 0) at = -1;  // a master outside the layout ends the chain
        }
        if (at >= 0) root = -1;  // ended in a loop
        if (root >= 0)
            layout.displays[i].mirrorMaster =
                layout.displays[static_cast<std::size_t>(root)].number;
    }

    // The main display sits at (0, 0). With none there the old main display stays main and every
    // origin shifts to put it there; without it, the first display in the layout.
    const DisplayState* main = nullptr;
    for (const auto& s : layout.displays)
        if (!s.mirrorMaster && s.origin == Origin{}) {
            main = &s;
            break;
        }
    if (!main)
        for (const auto& s : layout.displays)
            if (!s.mirrorMaster && s.key == world.mainDisplay) main = &s;
    if (!main)
        for (const auto& s : layout.displays)
            if (!s.mirrorMaster) {
                main = &s;
                break;
            }
    if (main) {
        layout.mainKey = main->key;
        layout.shift = main->origin;
    }
    for (auto& s : layout.displays) {
        s.origin.x -= layout.shift.x;
        s.origin.y -= layout.shift.y;
        s.bounds.origin = {static_cast<double>(s.origin.x), static_cast<double>(s.origin.y)};
        s.main = s.key == layout.mainKey;
    }
    for (auto& s : layout.displays) {
        if (!s.mirrorMaster) {
            s.active = !s.asleep;
            s.hasScreen = true;
            continue;
        }
        s.bounds = layout.find(s.mirrorMaster)->bounds;
        s.active = false;
        s.hasScreen = false;
    }
    return layout;
}

std::vector<Report> diffLayouts(const Layout& before, const Layout& after) {
    std::vector<Report> reports;
    for (const auto& now : after.displays) {
        const auto* was = before.find(now.number);
        if (!was) {
            reports.push_back({now.number, add});
            continue;
        }
        std::uint32_t flags = 0;
        if (was->mirrorMaster != now.mirrorMaster)
            flags |= (now.mirrorMaster ? mirror : unmirror) | moved;
        else if (was->bounds.origin != now.bounds.origin)
            flags |= moved;
        const bool modeChanged =
            was->mode.has_value() != now.mode.has_value() ||
            (now.mode && (was->mode->id != now.mode->id || was->mode->width != now.mode->width ||
                          was->mode->height != now.mode->height ||
                          was->mode->pixelWidth() != now.mode->pixelWidth() ||
                          was->mode->pixelHeight() != now.mode->pixelHeight()));
        if (modeChanged) flags |= setMode | desktopShapeChanged;
        if (was->rotation != now.rotation) flags |= moved | setMode | desktopShapeChanged;
        if (was->main != now.main) flags |= setMain;
        if (was->asleep != now.asleep) flags |= now.asleep ? disabled : enabled;
        if (!(flags & (setMode | mirror | unmirror)) && was->bounds.size != now.bounds.size)
            flags |= desktopShapeChanged;
        if (flags) reports.push_back({now.number, flags});
    }
    for (const auto& was : before.displays)
        if (!after.find(was.number)) reports.push_back({was.number, remove});
    return reports;
}

Origin originRightOfRightmost(const Layout& layout) {
    const DisplayState* rightmost = nullptr;
    for (const auto& s : layout.displays)
        if (!s.mirrorMaster && (!rightmost || s.bounds.maxX() > rightmost->bounds.maxX()))
            rightmost = &s;
    if (!rightmost) return {};
    // Placed relative to the shown layout, then written back in configured terms.
    return originWithinReach(static_cast<std::int64_t>(rightmost->bounds.maxX()) + layout.shift.x,
                             static_cast<std::int64_t>(rightmost->bounds.minY()) + layout.shift.y);
}

namespace {

using platform::Rect;

bool overlap(const Rect& a, const Rect& b) {
    return std::max(a.minX(), b.minX()) < std::min(a.maxX(), b.maxX()) &&
           std::max(a.minY(), b.minY()) < std::min(a.maxY(), b.maxY());
}

// Abutting along a stretch of edge longer than 0.
bool touch(const Rect& a, const Rect& b) {
    const bool sideBySide = a.maxX() == b.minX() || b.maxX() == a.minX();
    const bool stacked = a.maxY() == b.minY() || b.maxY() == a.minY();
    const double sharedY = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    const double sharedX = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    return (sideBySide && sharedY > 0) || (stacked && sharedX > 0);
}

Rect shifted(Rect r, platform::Point by) {
    r.origin.x += by.x;
    r.origin.y += by.y;
    return r;
}

// The shortest move of `moving` (as a whole) that puts one of its rectangles against one of
// `fixed` on one of its sides, sharing at least a point of edge, without overlapping any of
// `fixed`. The ties go to the earlier fixed rectangle, then to the earlier moving one, then to
// the right, left, lower and upper side, in that order. There always is one: the leftmost
// moving rectangle to the right of the rightmost fixed one.
platform::Point shortestMoveBeside(const std::vector<Rect>& moving,
                                   const std::vector<Rect>& fixed) {
    std::optional<platform::Point> best;
    double bestCost = std::numeric_limits<double>::infinity();
    for (const auto& f : fixed)
        for (const auto& c : moving) {
            // Keeps at least a point of edge in common on the other axis.
            const double y = std::clamp(c.minY(), f.minY() - c.size.height + 1, f.maxY() - 1);
            const double x = std::clamp(c.minX(), f.minX() - c.size.width + 1, f.maxX() - 1);
            const platform::Point candidates[] = {
                {f.maxX() - c.minX(), y - c.minY()},
                {f.minX() - c.size.width - c.minX(), y - c.minY()},
                {x - c.minX(), f.maxY() - c.minY()},
                {x - c.minX(), f.minY() - c.size.height - c.minY()}};
            for (const auto& by : candidates) {
                const double cost = by.x * by.x + by.y * by.y;
                if (!(cost < bestCost)) continue;
                const bool clear = std::none_of(moving.begin(), moving.end(), [&](const Rect& m) {
                    const Rect there = shifted(m, by);
                    return std::any_of(fixed.begin(), fixed.end(),
                                       [&](const Rect& o) { return overlap(there, o); });
                });
                if (!clear) continue;
                best = by;
                bestCost = cost;
            }
        }
    return best.value_or(platform::Point{});
}

// `r` against the side of `o` it mostly lies towards, as the arrangement editor pushes a
// dragged display out: above or below only when it lies clearly more that way.
Rect besideDominantSide(Rect r, const Rect& o) {
    const double dx = (r.minX() + r.maxX() - o.minX() - o.maxX()) / 2;
    const double dy = (r.minY() + r.maxY() - o.minY() - o.maxY()) / 2;
    if (std::abs(dy) > 1.8 * std::abs(dx) &&
        std::abs(dy) > 0.5 * std::min(r.size.height, o.size.height))
        r.origin.y = dy >= 0 ? o.maxY() : o.minY() - r.size.height;
    else
        r.origin.x = dx >= 0 ? o.maxX() : o.minX() - r.size.width;
    return r;
}

const Rect* firstOverlapped(const Rect& r, const std::vector<Rect>& placed) {
    for (const auto& p : placed)
        if (overlap(r, p)) return &p;
    return nullptr;
}

}  // namespace

std::vector<Rect> separateDisplays(std::vector<Rect> rects) {
    // 1. Overlaps, in order of precedence: pushed out the way it mostly lies, a bounded number
    // of times, else the shortest move to a free place beside a placed display.
    constexpr int kPushes = 32;
    for (std::size_t i = 1; i < rects.size(); ++i) {
        const std::vector<Rect> placed(rects.begin(), rects.begin() + static_cast<long>(i));
        if (!firstOverlapped(rects[i], placed)) continue;
        Rect pushed = rects[i];
        for (int n = 0; n < kPushes; ++n) {
            const Rect* hit = firstOverlapped(pushed, placed);
            if (!hit) break;
            pushed = besideDominantSide(pushed, *hit);
        }
        rects[i] = firstOverlapped(pushed, placed)
                       ? shifted(rects[i], shortestMoveBeside({rects[i]}, placed))
                       : pushed;
    }
    // 2. Each touches another: going up the list from its end, a rectangle that touches none
    // of the others moves the shortest distance to a place beside one of them. (A rectangle
    // that touched nothing left nobody without a neighbour when it moved.)
    if (rects.size() < 2) return rects;
    for (std::size_t k = rects.size(); k-- > 0;) {
        std::vector<Rect> others;
        for (std::size_t j = 0; j < rects.size(); ++j)
            if (j != k) others.push_back(rects[j]);
        if (std::any_of(others.begin(), others.end(),
                        [&](const Rect& o) { return touch(rects[k], o); }))
            continue;
        rects[k] = shifted(rects[k], shortestMoveBeside({rects[k]}, others));
    }
    return rects;
}

}  // namespace lumaren::sim
