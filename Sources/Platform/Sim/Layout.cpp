#include "Layout.hpp"

#include <algorithm>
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
    return {static_cast<std::int32_t>(rightmost->bounds.maxX()) + layout.shift.x,
            static_cast<std::int32_t>(rightmost->bounds.minY()) + layout.shift.y};
}

}  // namespace lumaren::sim
