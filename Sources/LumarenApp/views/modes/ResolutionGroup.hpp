#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/views/modes/ModeTexts.hpp"

namespace lumaren {

// One entry of a display's resolution list: a logical size of one kind (HiDPI or plain) with the
// refresh-rate modes the list offers for it, highest rate first.
struct ResolutionGroup {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool isHiDPI = false;
    // The plain native size of an external display.
    bool isDefault = false;
    // A plain size that the display also offers as a HiDPI size.
    bool isLowResolution = false;
    std::vector<DisplayMode> modes;  // never empty

    // "2560x1440_true": unique within one list.
    std::string id() const;
    // "2560 × 1440", with " (Default)" or " (low resolution)" after it when flagged.
    std::string menuLabel(const ModeTexts& texts = {}) const;

    bool operator==(const ResolutionGroup&) const = default;
};

// Size tests shared by the resolution list, the looks-like slider and the notch switch. The
// native size is in points; one without height (or width) has no shape, so nothing matches it.
namespace ModeShape {

// "1920x1080".
std::string sizeKey(std::int64_t width, std::int64_t height);
// Within 2 % (strictly) of the native aspect ratio.
bool hasNativeShape(double width, double height, DisplayInfo::Resolution native);
// Square, or a square native size, or landscape exactly when the native size is landscape.
bool hasNativeOrientation(std::int64_t width, std::int64_t height, DisplayInfo::Resolution native);
// The native aspect ratio, or 0 when the native size has no height or width.
double nativeAspect(DisplayInfo::Resolution native);
// The mode with that number is the display's current one.
bool isCurrent(const DisplayMode& mode, const std::optional<DisplayMode>& current);

}  // namespace ModeShape

// The resolution list of a display, from its mode list, current mode, built-in flag and native
// size: one group per size and kind, largest first; sizes below 1280 × 720 and of the other
// orientation left out; on a built-in display only sizes of its own shape; external displays with
// many HiDPI-only sizes thinned out; the current size always kept. A mode number listed twice
// counts once.
std::vector<ResolutionGroup> computeResolutionGroups(const std::vector<DisplayMode>& modes,
                                                     const std::optional<DisplayMode>& current,
                                                     bool isBuiltin,
                                                     DisplayInfo::Resolution native);

}  // namespace lumaren
