#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The arithmetic of a preset's arrangement in miniature: where each stored display lands in a
// view of a given size, which live display it is, and what its badge says. Pure: everything
// comes in through the arguments and the two look-ups.
class PresetThumbnailModel {
public:
    // A tile: its place among the drawn entries, its frame in the view (top-left origin, y
    // down) and the live display it matched (none: a placeholder).
    struct Placed {
        int id = 0;
        platform::Rect rect;
        std::shared_ptr<DisplayInfo> display;
    };

    struct Lookups {
        // The identity presets store for a live display (its configuration's for one of the
        // app's virtual displays).
        std::function<std::string(const DisplayInfo&)> presetUUID;
        // The window server's bounds of a display now.
        std::function<platform::Rect(platform::DisplayID)> bounds;
    };

    // The margin on every side of the view.
    static constexpr double kMargin = 8;
    // A placeholder whose entry lacks a stored size.
    static constexpr double kFallbackWidth = 1440, kFallbackHeight = 900;

    PresetThumbnailModel(DisplayPreset preset, bool includeResolution, bool includeBrightness,
                         Lookups lookups);

    const DisplayPreset& preset() const { return preset_; }
    void setIncludes(bool resolution, bool brightness);

    // One tile per entry holding both coordinates, in stored order, scaled alike on both axes
    // into the view less 8 points on every side and centred along the axis with room to spare.
    std::vector<Placed> layout(platform::Size size, const DisplayList& displays) const;
    // The badge's second line for a live display: the stored resolution and brightness, as far
    // as asked, joined by " · "; none when neither applies or no entry is the display's.
    std::optional<std::string> detail(const DisplayInfo& display) const;

    // ---- Hover ----
    std::optional<int> hoveredID() const { return hovered_; }
    // The pointer entered a tile: it becomes the hovered one.
    void enter(int id) { hovered_ = id; }
    // The pointer left a tile: nothing is hovered, unless another tile was entered meanwhile.
    void leave(int id) {
        if (hovered_ == id) hovered_.reset();
    }

private:
    bool matches(const DisplayPresetEntry& entry, const DisplayInfo& display) const;

    DisplayPreset preset_;
    bool includeResolution_;
    bool includeBrightness_;
    Lookups lookups_;
    std::optional<int> hovered_;
};

}  // namespace lumaren
