/*
 * Computes the panel's position from rectangles alone, keeping no state between calls. One group
 * works in screen space with y up: finding the screen of an item or of a pressed twin, then
 * placing the shell there. The tray functions take that window frame and carry it over to a
 * desktop where y runs down, so top and bottom swap roles. The ordering functions are separate and
 * sort displays for the panel's list.
 */
#include "LumarenApp/services/PanelPlacement.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

using platform::Rect;
using platform::ScreenDescription;

namespace {

// Rectangles that only touch have a width or height of 0 and count as not overlapping.
double overlap(const Rect& a, const Rect& b) {
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return w > 0 && h > 0 ? w * h : 0;
}

bool contains(const Rect& r, platform::Point p) {
    return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY();
}

}  // namespace

PanelPlacement::Result PanelPlacement::place(const Input& in) {
    const Rect& item = in.itemFrame;
    double anchorX = item.minX() + item.size.width / 2;
    double top = item.minY();
    // Here the bar's lower edge comes from the visible frame instead of the item's frame, but only
    // if the visible frame starts more than 1 point below the screen's top; otherwise the item's
    // bottom edge stays in use.
    if (in.macOS27OrLater && in.itemScreen &&
        in.itemScreen->frame.maxY() - in.itemScreen->visibleFrame.maxY() > 1)
        top = in.itemScreen->visibleFrame.maxY();
    std::optional<ScreenDescription> screen = in.itemScreen;
    if (in.itemScreen && in.target && in.target->displayNumber != in.itemScreen->displayNumber) {
        // The twin keeps the item's distance from the right edge.
        anchorX = in.target->frame.maxX() - (in.itemScreen->frame.maxX() - anchorX);
        top = in.target->visibleFrame.maxY();
        screen = in.target;
    }
    top -= 1;
    Result out;
    double x = anchorX - kShellWidth / 2;
    // Without a screen the position is neither clamped nor given a display or a height cap.
    if (screen) {
        out.display = screen->displayNumber;
        const Rect& visible = screen->visibleFrame;
        if (x <= visible.minX() + kEdgeMargin) x = visible.minX() + kEdgeMargin;
        // On a screen narrower than the shell and its margins, the right-hand limit wins.
        x = std::min(x, visible.maxX() - kShellWidth - kEdgeMargin);
        // With 875 points below the top the cap is 700; with 450 it would be 360, so the minimum
        // of 400 applies.
        out.maxContentHeight = std::max(0.8 * (top - visible.minY()), kMinContentCap);
    }
    out.x = std::round(x);
    out.topY = std::round(top);
    return out;
}

std::optional<ScreenDescription> PanelPlacement::screenOf(
    const Rect& frame, const std::vector<ScreenDescription>& screens) {
    std::optional<ScreenDescription> best;
    // Starting at 0 with a strict comparison gives none for a frame off every screen, and the
    // earlier screen when two hold equal parts.
    double most = 0;
    for (const auto& s : screens)
        if (const double o = overlap(frame, s.frame); o > most) {
            most = o;
            best = s;
        }
    return best;
}

std::optional<ScreenDescription> PanelPlacement::screenForUUID(
    const std::vector<ScreenDescription>& screens, const std::optional<std::string>& uuid,
    const std::function<std::optional<std::string>(platform::DisplayID)>& uuidOf) {
    for (const auto& s : screens)
        if (uuidOf(s.displayNumber) == uuid) return s;
    return std::nullopt;
}

std::optional<ScreenDescription> PanelPlacement::pressedItemScreen(
    const Rect& itemFrame, const ScreenDescription& itemScreen,
    const std::vector<ScreenDescription>& screens, platform::Point point,
    std::optional<platform::DisplayID> excluding) {
    // The item's own screen takes part too unless excluded: both shifts are then 0 and the twin is
    // the item itself.
    for (const auto& s : screens) {
        if (excluding && s.displayNumber == *excluding) continue;
        const double dx = s.frame.maxX() - itemScreen.frame.maxX();
        const double dy = s.frame.maxY() - itemScreen.frame.maxY();
        const Rect twin{
            {itemFrame.minX() + dx - kTwinSlack, itemFrame.minY() + dy - kTwinSlack},
            {itemFrame.size.width + 2 * kTwinSlack, itemFrame.size.height + 2 * kTwinSlack}};
        if (contains(twin, point)) return s;
    }
    return std::nullopt;
}

// Each criterion decides only when the two keys differ in it, and equal keys give false both ways,
// as the sort requires of its comparison.
bool PanelPlacement::panelOrder(const DisplayKey& a, const DisplayKey& b,
                                std::optional<platform::DisplayID> active) {
    if (active) {
        const bool aActive = a.displayID == *active;
        const bool bActive = b.displayID == *active;
        if (aActive != bActive) return aActive;
    }
    if (a.builtin != b.builtin) return a.builtin;
    if (a.bounds.minY() != b.bounds.minY()) return a.bounds.minY() < b.bounds.minY();
    return a.bounds.minX() < b.bounds.minX();
}

DisplayList PanelPlacement::inPanelOrder(DisplayList displays,
                                         std::optional<platform::DisplayID> activePanelDisplay) {
    const auto key = [](const std::shared_ptr<DisplayInfo>& d) {
        return DisplayKey{d->displayID, d->isBuiltin.get(), d->bounds.get()};
    };
    // Stable, so displays with equal keys, such as two with the same bounds origin, keep their
    // incoming order.
    std::stable_sort(displays.begin(), displays.end(), [&](const auto& a, const auto& b) {
        return panelOrder(key(a), key(b), activePanelDisplay);
    });
    return displays;
}

platform::Rect PanelPlacement::underTrayIcon(const platform::Rect& frame,
                                             const platform::Rect& item, const platform::Rect& icon,
                                             const platform::Rect& usable, double shellInset) {
    const double itemMiddle = item.minX() + item.size.width / 2;
    const double iconMiddle = icon.minX() + icon.size.width / 2;
    // With the item's middle at 1000 and the window's left at 830, the offset is -170; an icon
    // centred at 500 puts the window at 330.
    double x = iconMiddle + (frame.minX() - itemMiddle);
    // The margin applies to the shell, which starts shellInset to the right of x, so the inset is
    // taken off again to get the window's edge.
    if (x + shellInset < usable.minX() + kEdgeMargin) x = usable.minX() + kEdgeMargin - shellInset;
    x = std::min(x, usable.maxX() - kEdgeMargin - kShellWidth - shellInset);
    // The window's top as far under the item's bottom edge as the model has it (y up there).
    const double gap = item.minY() - frame.maxY();
    const bool below = icon.minY() + icon.size.height / 2 <= usable.minY() + usable.size.height / 2;
    // Under the icon, the gap separates its bottom from the window's top; over it, the window's
    // height is also subtracted so that the gap lies between the window's bottom and the icon's
    // top.
    const double y = below ? icon.maxY() + gap : icon.minY() - gap - frame.size.height;
    return {{std::round(x), std::round(y)}, frame.size};
}

// Uses the same upper-half test as underTrayIcon, and the two must stay alike so that the cap
// measures the side the window hangs on.
double PanelPlacement::trayContentCap(const platform::Rect& icon, const platform::Rect& usable) {
    const bool below = icon.minY() + icon.size.height / 2 <= usable.minY() + usable.size.height / 2;
    const double room = below ? usable.maxY() - icon.maxY() : icon.minY() - usable.minY();
    return std::max(0.8 * room, kMinContentCap);
}

}  // namespace lumaren
