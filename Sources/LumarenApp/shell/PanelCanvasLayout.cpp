/*
 * Computes the panel's geometry from plain numbers and keeps nothing between calls. The layout
 * pass stacks the blocks downward first, then derives the viewport, footer, shell and shadow from
 * the heights that gives. The window functions use the same margins as the shell's placement, so a
 * window made by windowFrame puts the shell's top exactly at the anchor.
 */
#include "LumarenApp/shell/PanelCanvasLayout.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

using platform::Rect;

namespace {

Rect rect(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

}  // namespace

PanelCanvasLayout::Margins PanelCanvasLayout::margins(bool opaque) {
    if (opaque) return {};
    return {kSideMargin, kBottomMargin, kTopMargin};
}

double PanelCanvasLayout::round(double x) {
    return std::round(x);  // halves away from zero
}

double PanelCanvasLayout::ceil(double x) {
    return std::ceil(x);
}

CanvasLayout PanelCanvasLayout::layout(const CanvasLayoutInput& in) {
    CanvasLayout out;
    // Each edge is rounded from the running sum, so rounding never accumulates.
    double sum = 0;
    double previous = kDocTopInset;
    for (const auto& block : in.blocks) {
        sum += block.current;
        // Two blocks of 10.4 give edges at 14 and 25, so the clips are 10 and 11 tall and still
        // touch.
        const double edge = round(kDocTopInset + sum);
        out.clips.push_back(rect(0, previous, kWidth, edge - previous));
        // The host's height follows the natural height, not the current one, so a block opening or
        // closing only changes its clip.
        out.hosts.push_back(rect(0, 0, kWidth, ceil(block.contentHeight + kHostSlack)));
        previous = edge;
    }
    out.docHeight = in.blocks.empty() ? kDocTopInset + kDocBottomInset : previous + kDocBottomInset;
    out.visibleHeight =
        in.ignoreCap ? out.docHeight : std::min(out.docHeight, round(in.maxContentHeight));
    out.footerHeight = in.footer ? round(in.footer->current) : 0;
    // A column that shrank pulls the offset back: with 650 of column and 600 visible, a stored 120
    // becomes 50.
    out.scrollOffset =
        std::clamp(in.scrollOffset, 0.0, std::max(out.docHeight - out.visibleHeight, 0.0));
    out.doc = rect(0, -out.scrollOffset, kWidth, out.docHeight);
    out.viewport = rect(0, out.footerHeight, kWidth, out.visibleHeight);
    out.footerClip = rect(0, 0, kWidth, out.footerHeight);
    out.footerHost = rect(0, 0, kWidth, in.footer ? ceil(in.footer->contentHeight) : 0);
    out.shellHeight = out.footerHeight + out.visibleHeight + kTopInset;
    const auto m = margins(in.opaque);
    // With y up, the top margin is taken from the content view's height, so a taller shell grows
    // downward.
    out.shell = rect(m.side, round(in.contentViewHeight - m.top - out.shellHeight), kWidth,
                     out.shellHeight);
    const double px = 1 / std::max(1.0, in.backingScale);
    out.pixel = px;
    const Rect& s = out.shell;
    // The view is one device pixel larger than the shell, except below when the bottom rim is
    // hidden. The path's offset makes up for it, so the path covers the shell in both cases.
    out.shadow =
        in.hidesBottomRim
            ? rect(s.minX() - px, s.minY(), kWidth + 2 * px, out.shellHeight + px)
            : rect(s.minX() - px, s.minY() - px, kWidth + 2 * px, out.shellHeight + 2 * px);
    out.shadowPath = rect(px, in.hidesBottomRim ? 0 : px, kWidth, out.shellHeight);
    out.shadowCornerRadius = kCornerRadius + px;
    const double W = out.shadow.size.width;
    const double H = out.shadow.size.height;
    out.maskOuter = rect(-60, -60, W + 120, H + 120);
    // The band starts 3 above the view and ends at H + 60, level with the outer rectangle's top.
    out.maskBand = rect(-60, H + 3, W + 120, 57);
    return out;
}

double PanelCanvasLayout::tightHeight(double shellHeight, bool opaque) {
    const auto m = margins(opaque);
    return round(shellHeight + m.bottom) + m.top;
}

double PanelCanvasLayout::flightHeight(double footerContentHeight, double maxContentHeight,
                                       bool opaque) {
    const auto m = margins(opaque);
    // A footer of 40 under a cap of 600 needs 698 with margins: 40 + 600 + 8 + 48, then 2.
    return round(round(footerContentHeight) + round(maxContentHeight) + kTopInset + m.bottom) +
           m.top;
}

Rect PanelCanvasLayout::windowFrame(double anchorX, double anchorTopY, double height, bool opaque) {
    const auto m = margins(opaque);
    return rect(anchorX - m.side, anchorTopY + m.top - height, kWidth + 2 * m.side, height);
}

std::optional<PanelCanvasLayout::Progress> PanelCanvasLayout::progress(
    const std::vector<double>& from, const std::vector<double>& to, double fromSum,
    double targetSum, double x) {
    const double d = targetSum - fromSum;
    if (std::abs(d) <= 0.001 || from.size() != to.size()) return std::nullopt;
    Progress out;
    // From {100, 50} to {0, 200} the sums are 150 and 200; x = 175 gives p = 0.5 and heights {50,
    // 125}. A spring that overshoots stays at the ends.
    out.p = std::clamp((x - fromSum) / d, 0.0, 1.0);
    out.heights.reserve(from.size());
    for (std::size_t i = 0; i < from.size(); ++i)
        out.heights.push_back(
            std::clamp(from[i] + (to[i] - from[i]) * out.p, 0.0, std::max(from[i], to[i])));
    return out;
}

double PanelCanvasLayout::revealOffset(double offset, double docHeight, double visibleHeight,
                                       double top, double bottom, double fade) {
    const double overflow = std::max(docHeight - visibleHeight, 0.0);
    // Past the overflow's ends there is no fade: the clamp below takes care of those.
    double out = std::max(offset, bottom + fade - visibleHeight);
    // The top is applied last, so it wins. With 200 visible and a fade of 10, a part from 100 to
    // 400 first asks for 210, then settles at 90.
    out = std::min(out, top - fade);
    return std::clamp(out, 0.0, overflow);
}

}  // namespace lumaren
