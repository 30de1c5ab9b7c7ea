#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DisplayInfo.hpp"
#include "DisplayTypes.hpp"
#include "Screens.hpp"

namespace lumaren {

// Where the panel hangs: under the menu-bar item, or under the item's twin on another display's
// menu bar, centred, 1 point below the bar and at least 8 points inside the visible frame. Pure
// functions of the screens; all frames in screen space (origin at the first screen's
// bottom-left, y up) unless said otherwise.
struct PanelPlacement {
    static constexpr double kShellWidth = 308;
    static constexpr double kEdgeMargin = 8;
    static constexpr double kMinContentCap = 400;
    // A twin is found within this distance around the item's frame.
    static constexpr double kTwinSlack = 2;

    struct Input {
        platform::Rect itemFrame;  // the item window's frame
        // The item window's screen, else the main one; none without any screen.
        std::optional<platform::ScreenDescription> itemScreen;
        // Another screen to hang under (the pressed twin's, or the one the panel was opened
        // for); none: the item's own.
        std::optional<platform::ScreenDescription> target;
        bool macOS27OrLater = false;
    };

    struct Result {
        double x = 0;     // the shell's left edge, whole points
        double topY = 0;  // the shell's top edge, whole points
        // The display of the screen used; none without a screen.
        std::optional<platform::DisplayID> display;
        // The new height cap of the column; none keeps the old one.
        std::optional<double> maxContentHeight;
    };

    static Result place(const Input& input);

    // The screen that holds most of `frame`, else none.
    static std::optional<platform::ScreenDescription> screenOf(
        const platform::Rect& frame, const std::vector<platform::ScreenDescription>& screens);

    // The first screen, in the system's order, whose display has `uuid` (a screen whose UUID
    // can't be had matches an absent one).
    static std::optional<platform::ScreenDescription> screenForUUID(
        const std::vector<platform::ScreenDescription>& screens,
        const std::optional<std::string>& uuid,
        const std::function<std::optional<std::string>(platform::DisplayID)>& uuidOf);

    // The screen whose twin of the item window holds `point`: the item frame moved to the same
    // distance from that screen's right edge and top, grown by 2 points. `excluding` takes no
    // part.
    static std::optional<platform::ScreenDescription> pressedItemScreen(
        const platform::Rect& itemFrame, const platform::ScreenDescription& itemScreen,
        const std::vector<platform::ScreenDescription>& screens, platform::Point point,
        std::optional<platform::DisplayID> excluding);

    // The panel's order of displays: the one it is open for, built-in, upper, then left first.
    struct DisplayKey {
        platform::DisplayID displayID = 0;
        bool builtin = false;
        platform::Rect bounds;  // global space, y down
    };
    static bool panelOrder(const DisplayKey& a, const DisplayKey& b,
                           std::optional<platform::DisplayID> activePanelDisplay);
    // `displays` sorted into the panel's order.
    static DisplayList inPanelOrder(DisplayList displays,
                                    std::optional<platform::DisplayID> activePanelDisplay);
};

}  // namespace lumaren
