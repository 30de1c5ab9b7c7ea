#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

using StatusItemID = std::uint32_t;
inline constexpr StatusItemID kNoStatusItem = 0;

// How much of the menu bar an item takes: a square item 28 points, a variable one 38.
enum class StatusItemLength { square, variable };
inline constexpr double kSquareStatusItemLength = 28;
inline constexpr double kVariableStatusItemLength = 38;

// One bitmap of an image: 8 bits per sample, RGBA, not premultiplied, rows from the top.
struct StatusItemBitmap {
    int pixelsWide = 0;
    int pixelsHigh = 0;
    std::vector<std::uint8_t> rgba;  // pixelsWide × pixelsHigh × 4
    bool operator==(const StatusItemBitmap&) const = default;
};

// An item's image: its size in points and its bitmaps, the 1x one first. A template image is
// drawn by the menu bar in its own colour from the alpha channel alone.
struct StatusItemImage {
    Size points;
    std::vector<StatusItemBitmap> representations;
    bool isTemplate = false;
    std::string accessibilityDescription;
    bool operator==(const StatusItemImage&) const = default;
};

// A plain coloured layer drawn on the item's button: the keep-awake dot, the light's pill.
// The frame is in the button's coordinates (origin top-left, y down).
struct StatusItemDecoration {
    std::string name;
    Rect frame;
    std::uint32_t rgba = 0;  // 0xRRGGBBAA
    double cornerRadius = 0;
    double alpha = 1;
    std::string compositingFilter;  // empty for plain source-over
    bool operator==(const StatusItemDecoration&) const = default;
};

// The window an item's button lives in, on one screen's menu bar.
struct StatusItemWindow {
    std::uint32_t number = 0;         // in the window list's numbering
    Rect frame;                       // screen space: origin bottom-left of the first screen, y up
    DisplayID screen = kNullDisplay;  // the display whose menu bar holds it
    bool operator==(const StatusItemWindow&) const = default;
};

// Where an item is drawn on one display's menu bar. The item's own window is one of them; on
// every other display the menu bar shows a twin at the same distance from its right edge and top.
struct StatusItemTwin {
    DisplayID display = kNullDisplay;
    Rect frame;  // screen space
    bool operator==(const StatusItemTwin&) const = default;
};

// Called on the loop it was given with the event that made the button act (its "current
// event"): a left or right mouse-up with its modifier flags.
using StatusItemAction = std::function<void(const InputEvent& event)>;

// The expanded interface sessions some system generations offer an item. Absent where the
// system has none.
struct StatusItemSessionCallbacks {
    std::function<void()> didBegin;
    std::function<void(bool animated)> didEnd;
};

// The menu bar's items of this process. Items die with the process. Any thread; handlers run
// on the loop they were given.
class StatusItems {
public:
    virtual ~StatusItems() = default;

    // A new item on the menu bar; kNoStatusItem when the system has no menu bar for it. An item
    // with an autosave name keeps its place when it is removed and made again.
    virtual StatusItemID create(StatusItemLength length, const std::string& autosaveName) = 0;
    virtual void remove(StatusItemID item) = 0;

    // The button's image; none clears it.
    virtual void setImage(StatusItemID item, std::optional<StatusItemImage> image) = 0;
    virtual void setAccessibilityText(StatusItemID item, const std::string& text) = 0;
    // The button's own pressed-in look.
    virtual void setHighlighted(StatusItemID item, bool on) = 0;
    // The layers drawn on the button, back to front, replacing those set before.
    virtual void setDecorations(StatusItemID item,
                                std::vector<StatusItemDecoration> decorations) = 0;
    // The button acts on a mouse-up of the types in `upMask` (bit 1 << type) that ends a press on
    // the item: `action` runs on `loop`. A later call replaces the action.
    virtual void setAction(StatusItemID item, std::uint64_t upMask, MainLoop& loop,
                           StatusItemAction action) = 0;

    // The item's window; none when the item is gone or no screen shows a menu bar.
    virtual std::optional<StatusItemWindow> window(StatusItemID item) = 0;
    // Moves and resizes the item's window (screen space); the menu bar keeps the new width.
    virtual void setWindowFrame(StatusItemID item, const Rect& frame) = 0;
    // The item on every display's menu bar, the item's own window included, in screen order.
    virtual std::vector<StatusItemTwin> twins(StatusItemID item) = 0;
    // The item's window moved: the main display or its menu bar changed.
    [[nodiscard]] virtual Connection observeMoved(StatusItemID item, MainLoop& loop,
                                                  std::function<void()> handler) = 0;

    // Expanded interface sessions: whether the system offers them at all. Where it does not,
    // the other calls below do nothing and report no session.
    virtual bool offersExpandedSessions() = 0;
    virtual void setSessionCallbacks(StatusItemID item, MainLoop& loop,
                                     StatusItemSessionCallbacks callbacks) = 0;
    // Asks the system to begin a session; false when it does not answer the request.
    virtual bool requestExpandedSession(StatusItemID item) = 0;
    virtual bool hasExpandedSession(StatusItemID item) = 0;
    virtual void cancelExpandedSession(StatusItemID item) = 0;
};

}  // namespace lumaren::platform
