#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/ArrangementService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/views/modes/ArrangementSnap.hpp"
#include "LumarenApp/views/modes/DisplayIdentifierOverlay.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// The state and operations behind the arrangement editor: where each display's thumbnail
// stands on the canvas, the live snapping of the dragged one, and the drop that sends the new
// origin to the arrangement service. It never edits the display model: after a successful move
// the window server reports it and the refreshed display list carries the new positions.
// Canvas points have their origin at the canvas's top-left. Main loop only; always owned by a
// shared_ptr (make()), since a running drop keeps it alive to its end.
class ArrangementViewModel : public std::enable_shared_from_this<ArrangementViewModel> {
    struct Passkey {};

public:
    static constexpr double kCanvasHeight = 190;
    static constexpr double kCanvasFillRatio = 0.78;
    // The free margin on every side of the canvas.
    static constexpr double kCanvasMargin = 16;
    // A release sends only after more than this many canvas points (|x| + |y|).
    static constexpr double kDragThreshold = 2;
    // Snapping distances, in canvas points.
    static constexpr double kEdgeSnap = 10;
    static constexpr double kCenterSnap = 4;
    static constexpr double kErrorDuration = 3.0;
    // Where a display without a layout rectangle stands: at the canvas's centre, this big.
    static constexpr platform::Size kFallbackSize{60, 40};

    struct Services {
        platform::MainLoop& loop;
        // The displays' current bounds, read on every drag change.
        platform::WindowServer& windowServer;
        DisplayManager& displayManager;
        ArrangementService& arrangement;
        // Frames the dragged display's screen; may be null.
        DisplayIdentifierOverlay* overlay = nullptr;
        // The failure text under the canvas, localized.
        std::string failureText = "Failed to arrange displays. Please try again.";
        // Holds the drop tasks, so none outlives the services. May be null: they run detached.
        platform::TaskSet* tasks = nullptr;
    };

    static std::shared_ptr<ArrangementViewModel> make(Services services);
    ArrangementViewModel(Passkey, Services services);
    ArrangementViewModel(const ArrangementViewModel&) = delete;
    ArrangementViewModel& operator=(const ArrangementViewModel&) = delete;

    // ---- View state ----
    platform::Published<std::optional<platform::DisplayID>> draggedID;
    // Canvas offset of the dragged thumbnail from its layout position.
    platform::Published<platform::Size> dragOffset;
    // The alignment line, global display coordinates.
    platform::Published<std::optional<ArrangementSnap::Guide>> centerGuide;
    platform::Published<std::optional<std::string>> dragError;
    platform::Published<std::optional<platform::DisplayID>> hoveredID;
    // The display list changed (after a drag of a display that left was cut short).
    platform::Signal<> displaysChanged;

    // ---- Layout ----
    // Each display's canvas rectangle; empty when there is nothing to lay out or the canvas
    // leaves no room inside its margins.
    std::map<platform::DisplayID, platform::Rect> computeLayout(platform::Size canvas) const;
    // Canvas points per display point; 0 where the layout is empty.
    double canvasScale(platform::Size canvas) const;
    // R(d): the display's layout rectangle, else the fallback at the canvas's centre.
    platform::Rect layoutRect(platform::DisplayID display, platform::Size canvas) const;
    // The offset the thumbnail is drawn with: dragOffset for the dragged one, else zero.
    platform::Size offsetOf(platform::DisplayID display) const;
    // Drawing order: 2 for the dragged or hovered display, 0 for the others.
    double zOrder(platform::DisplayID display) const;
    // The guide mapped onto the canvas; none unless a guide, a dragged display and its layout
    // rectangle all exist.
    std::optional<std::pair<platform::Point, platform::Point>> canvasGuide(
        platform::Size canvas) const;
    // Whether the display's name badge shows (hovered or dragged).
    bool showsBadge(platform::DisplayID display) const;

    // ---- Operations ----
    void updateDrag(const DisplayInfo& display, platform::Size translation, platform::Size canvas);
    DragPlacement snappedScreenRect(const DisplayInfo& display, platform::Size translation,
                                    double scale) const;
    void applyDrag(const DisplayInfo& display, platform::Size translation, platform::Size canvas);

    // ---- The gesture ----
    // A press already counts as a drag change; a change or release of a gesture that was cut
    // short (or never pressed) does nothing.
    void press(const std::shared_ptr<DisplayInfo>& display, platform::Size canvas);
    void dragChanged(const std::shared_ptr<DisplayInfo>& display, platform::Size translation,
                     platform::Size canvas);
    void dragEnded(const std::shared_ptr<DisplayInfo>& display, platform::Size translation,
                   platform::Size canvas);
    // The drag is cut short (canvas hidden, mouse grab lost): nothing is sent, back to idle.
    void cancelDrag();
    // The canvas went away: the frame goes with it and a running drag is cut short.
    void canvasHidden();
    void hover(platform::DisplayID display, bool inside);
    // The view drew the failure line: its time on screen counts from the next rest.
    void errorDrawn();

    const DisplayList& displays() const { return services_.displayManager.displays.get(); }

private:
    static platform::Task<void> runDrop(std::shared_ptr<ArrangementViewModel> self,
                                        platform::DisplayID display, std::int64_t x, std::int64_t y,
                                        DisplayList among);
    void resetDrag();
    void showError();

    Services services_;
    // The display whose gesture is running: set by a press, cleared by its end or a cut.
    std::optional<platform::DisplayID> gesture_;
    std::uint64_t errorToken_ = 0;
    std::uint64_t drawnToken_ = 0;
    platform::Connection displaysChanged_;
};

}  // namespace lumaren
