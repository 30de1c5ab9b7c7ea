/*
 * Sizes the drawn picture of a display and works out which displays the settings strip shows, in
 * what order, and which one is chosen. The strip and the choice are computed from the live display
 * list on each call. A stored pick whose display has left the list therefore falls back to the
 * first in the strip, yet is kept and applies again if that identifier returns. List changes and
 * picks both end in the same signal.
 */
#include "LumarenApp/views/settings/DisplaysPageModel.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

DisplayPictureGeometry DisplayPictureGeometry::of(const platform::Rect& bounds,
                                                  const platform::Size& sizeMM) {
    const double aspect =
        bounds.size.height > 0 ? bounds.size.width / bounds.size.height : 16.0 / 9.0;
    const double physical = std::hypot(sizeMM.width, sizeMM.height);
    double diagonal;
    // Written as a negation so that a NaN diagonal also takes the no-size value.
    if (!(physical > 0))
        diagonal = kNoSizeDiagonal;
    else if (physical <= kSmallLimitMM)
        diagonal = kSmallDiagonal;
    else
        diagonal = kPointsPerMM * std::min(physical, kLargestMM);
    // Solves width² + height² = diagonal² with width = aspect * height. A 600 mm panel at 16:9 has
    // a diagonal of 120 points, so it is drawn about 58.8 high and 104.6 wide.
    const double height = diagonal / std::sqrt(aspect * aspect + 1);
    return {{aspect * height, height}, diagonal};
}

DisplayList advancedSettingsDisplays(const DisplayList& displays,
                                     const std::function<bool(platform::DisplayID)>& isVirtual) {
    DisplayList out;
    for (const auto& d : displays)
        if (!isVirtual || !isVirtual(d->displayID)) out.push_back(d);
    return out;
}

DisplayList displayStripOrder(DisplayList displays) {
    std::stable_sort(displays.begin(), displays.end(), [](const auto& a, const auto& b) {
        const auto& ra = a->bounds.get();
        const auto& rb = b->bounds.get();
        if (ra.minX() != rb.minX()) return ra.minX() < rb.minX();
        return ra.origin.y < rb.origin.y;
    });
    return displays;
}

DisplaysPageModel::DisplaysPageModel(Services services) : services_(std::move(services)) {
    displays_ = services_.displayManager.displays.didChange.connect(
        [this](const DisplayList&) { changed.emit(); });
}

DisplayList DisplaysPageModel::strip() const {
    return displayStripOrder(advancedSettingsDisplays(services_.displayManager.displays.get(),
                                                      services_.isVirtualDisplay));
}

std::shared_ptr<DisplayInfo> DisplaysPageModel::selected() const {
    const auto list = strip();
    if (list.empty()) return nullptr;
    if (selection_)
        for (const auto& d : list)
            if (d->displayID == *selection_) return d;
    return list.front();
}

bool DisplaysPageModel::multiple() const {
    return services_.displayManager.displays.get().size() >= 2;
}

void DisplaysPageModel::select(platform::DisplayID display) {
    selection_ = display;
    changed.emit();
}

}  // namespace lumaren
