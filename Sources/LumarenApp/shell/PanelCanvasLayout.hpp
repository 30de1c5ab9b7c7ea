#pragma once

#include <optional>
#include <vector>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The tallest the panel's scrolling column may be. Placement sets it whenever it puts the panel
// on a screen; 600 until then.
struct PanelMetrics {
    double maxContentHeight = 600;
};

// One block's two heights as the layout reads them.
struct CanvasBlockHeights {
    double current = 0;        // the height its clip shows now
    double contentHeight = 0;  // its natural height
};

struct CanvasLayoutInput {
    std::vector<CanvasBlockHeights> blocks;
    std::optional<CanvasBlockHeights> footer;
    double maxContentHeight = 600;
    bool ignoreCap = false;
    double scrollOffset = 0;
    // The window's content view; 0 without one.
    double contentViewHeight = 0;
    double backingScale = 1;
    bool hidesBottomRim = false;
    // The window is opaque (no compositing manager): no margin around the shell.
    bool opaque = false;
};

// Where one layout pass puts everything. Frames of the column (clips, hosts, doc) are in the
// doc's flipped coordinates (y down); the viewport and the footer's clip are in the shell's
// unflipped coordinates (y up), the shell and the shadow in the content view's (y up). The
// footer's host and the shadow's path and mask are in their own view's coordinates.
struct CanvasLayout {
    std::vector<platform::Rect> clips;
    std::vector<platform::Rect> hosts;
    double docHeight = 0;
    double visibleHeight = 0;
    double footerHeight = 0;
    double scrollOffset = 0;  // clamped
    platform::Rect doc;
    platform::Rect viewport;
    platform::Rect footerClip;
    platform::Rect footerHost;
    double shellHeight = 0;
    platform::Rect shell;
    double pixel = 1;  // one device pixel in points
    platform::Rect shadow;
    // The shadow's rounded rectangle (corner radius 16) and the view's corner radius.
    platform::Rect shadowPath;
    double shadowCornerRadius = 16;
    // The even-odd mask: this rectangle, the shadow path and the band above the top.
    platform::Rect maskOuter;
    platform::Rect maskBand;
};

// The canvas's geometry as pure functions: one layout pass, the window's three heights and its
// frame, and how a spring value becomes block heights.
struct PanelCanvasLayout {
    static constexpr double kWidth = 308;
    static constexpr double kSideMargin = 40;
    static constexpr double kWindowWidth = kWidth + 2 * kSideMargin;
    static constexpr double kBottomMargin = 48;
    static constexpr double kTopMargin = 2;
    static constexpr double kTopInset = 8;
    static constexpr double kDocTopInset = 4;
    static constexpr double kDocBottomInset = 4;
    static constexpr double kHostSlack = 1200;
    static constexpr double kCornerRadius = 16;

    // The window's room around the shell for the shadow. An opaque window (where no compositing
    // manager draws transparency) has none: its margin would show as a black frame.
    struct Margins {
        double side = 0;
        double bottom = 0;
        double top = 0;
    };
    static Margins margins(bool opaque);

    // To the nearest whole point, halves away from zero; and up to the next whole point.
    static double round(double x);
    static double ceil(double x);

    static CanvasLayout layout(const CanvasLayoutInput& input);

    // The window fitting a shell of `shellHeight`; the tallest a flight needs.
    static double tightHeight(double shellHeight, bool opaque = false);
    static double flightHeight(double footerContentHeight, double maxContentHeight,
                               bool opaque = false);
    // The window for a height, with the shell's top-left at the anchor (screen space, y up).
    static platform::Rect windowFrame(double anchorX, double anchorTopY, double height,
                                      bool opaque = false);

    // A spring value `x` as block heights: progress p = (x − fromSum) / (targetSum − fromSum)
    // clamped to 0…1, each height from + (to − from)·p kept between 0 and the larger end.
    // None when the flight has no length (|targetSum − fromSum| ≤ 0.001) or the lists differ.
    struct Progress {
        double p = 0;
        std::vector<double> heights;
    };
    static std::optional<Progress> progress(const std::vector<double>& from,
                                            const std::vector<double>& to, double fromSum,
                                            double targetSum, double x);

    // The scroll offset that brings the part of the column from `top` to `bottom` (doc
    // coordinates) into a viewport `visibleHeight` tall whole, moving the column as little as it
    // can: the part's bottom clear of the bottom edge's fade, its top clear of the top edge's,
    // and its top first when it is taller than the viewport. Kept within the column's overflow.
    static double revealOffset(double offset, double docHeight, double visibleHeight, double top,
                               double bottom, double fade);
};

}  // namespace lumaren
