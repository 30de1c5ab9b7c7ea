#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/Screens.hpp"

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

    // On a desktop whose tray shows the item: the panel's window under the tray icon the user
    // clicked, as `place` hangs it under the item. Here frames are in the desktop's own space
    // (y down): `icon` the tray icon, `usable` the usable area of its screen. The window keeps
    // its offset from the icon's middle that it has from the item's (`item`, `frame` in screen
    // space, y up), hangs under the icon (over it when the icon sits in the lower half of the
    // screen), and its shell (`shellInset` in from the window's left) stays kEdgeMargin inside
    // the usable area, the right edge first on a narrow screen.
    static platform::Rect underTrayIcon(const platform::Rect& frame, const platform::Rect& item,
                                        const platform::Rect& icon, const platform::Rect& usable,
                                        double shellInset);
    // The column's height cap under (or over) a tray icon: 0.8 of the room to the usable
    // area's far edge, but at least kMinContentCap.
    static double trayContentCap(const platform::Rect& icon, const platform::Rect& usable);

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
