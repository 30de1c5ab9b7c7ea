#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LumarenApp/displays/DisplayManager.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

// The size rule of a display's drawn picture on the displays page.
struct DisplayPictureGeometry {
    // The screen area, in points.
    platform::Size screen;
    // The drawn diagonal it was made from.
    double diagonal = 0;

    static constexpr double kNoSizeDiagonal = 137.2;  // a panel that reports no size
    static constexpr double kSmallDiagonal = 100;     // every panel up to 500 mm
    static constexpr double kSmallLimitMM = 500;
    static constexpr double kPointsPerMM = 0.2;
    static constexpr double kLargestMM = 1300;  // 260 points
    static constexpr double kBaseExtra = 22;    // the laptop base overhangs the screen
    static constexpr double kBaseHeight = 4;

    // `bounds` in global points (its aspect; 16:9 when its height is 0), `sizeMM` the panel's
    // physical size (no size when its diagonal is not above 0).
    static DisplayPictureGeometry of(const platform::Rect& bounds, const platform::Size& sizeMM);

    // Bezel on every edge: 3 points for a built-in display, 4 for any other.
    static double bezel(bool builtin) { return builtin ? 3 : 4; }
    // The built-in display's base width.
    double baseWidth() const { return screen.width + kBaseExtra; }
};

// The displays the page offers: the app's own virtual displays left out, order kept.
DisplayList advancedSettingsDisplays(const DisplayList& displays,
                                     const std::function<bool(platform::DisplayID)>& isVirtual);

// The strip's order: left to right by the bounds' minimum x, then top to bottom by minimum y;
// displays at the same place keep their order.
DisplayList displayStripOrder(DisplayList displays);

// The displays page's state: which physical display is chosen, and what the strip shows.
// Main loop only.
class DisplaysPageModel {
public:
    struct Services {
        DisplayManager& displayManager;
        // The app's own virtual displays; may be empty (none).
        std::function<bool(platform::DisplayID)> isVirtualDisplay;
    };

    explicit DisplaysPageModel(Services services);
    DisplaysPageModel(const DisplaysPageModel&) = delete;
    DisplaysPageModel& operator=(const DisplaysPageModel&) = delete;

    DisplayManager& displayManager() { return services_.displayManager; }
    // The pictures, in strip order.
    DisplayList strip() const;
    // The chosen display: the one picked while it is listed, else the leftmost; none without
    // a physical display. The fallback is not remembered as a pick.
    std::shared_ptr<DisplayInfo> selected() const;
    const std::optional<platform::DisplayID>& selection() const { return selection_; }
    // "Arrange…" is offered: the display list (virtual displays too) holds two or more.
    bool multiple() const;

    // A click on a picture.
    void select(platform::DisplayID display);

    // The list or the pick changed.
    platform::Signal<> changed;

private:
    Services services_;
    std::optional<platform::DisplayID> selection_;
    platform::Connection displays_;
};

}  // namespace lumaren
