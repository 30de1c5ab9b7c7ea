/*
 * Works out the pill's place and look, and widens the item's window for it. makeRoom should come
 * before frame, because it updates the button width that frame takes.
 */
#include "LumarenApp/shell/StatusItemHighlight.hpp"

namespace lumaren {

void StatusItemHighlight::makeRoom(platform::StatusItems& items, platform::StatusItemID item,
                                   const SystemLook& look, double& buttonWidth) {
    if (!look.isMacOS27OrLater()) return;
    auto window = items.window(item);
    if (!window) return;
    const double ww = window->frame.size.width;
    // Stops repeated calls from growing the window again: a width of 30 becomes 34, and the next
    // call finds 34 in both places and returns. A window the system has resized since is widened
    // anew.
    if (ww <= buttonWidth && ww == widened_) return;
    auto frame = window->frame;
    frame.origin.x -= 2;
    frame.size.width += 4;
    items.setWindowFrame(item, frame);
    widened_ = frame.size.width;
    buttonWidth = widened_;
}

std::optional<platform::Rect> StatusItemHighlight::frame(const platform::StatusItemWindow& window,
                                                         const platform::ScreenDescription& screen,
                                                         double buttonWidth) {
    const double screenTop = screen.frame.origin.y + screen.frame.size.height;
    const double gap = screenTop - (screen.visibleFrame.origin.y + screen.visibleFrame.size.height);
    if (gap <= 6) return std::nullopt;
    const double h = gap - 6;
    // The button fills its window's height: its top is the window's top.
    const double top = window.frame.origin.y + window.frame.size.height;
    // With the screen's top at 1000, a visible top of 970 and the window's top at 1000, the gap is
    // 30, the height 24 and this 3.
    const double down = top - (screenTop - 3);
    // The button's coordinates run downward.
    return platform::Rect{{0, down}, {buttonWidth, h}};
}

std::optional<platform::StatusItemDecoration> StatusItemHighlight::pill(
    bool lit, const std::optional<platform::Rect>& frame) {
    if (!lit || !frame) return std::nullopt;
    platform::StatusItemDecoration d;
    d.name = kPillName;
    d.frame = *frame;
    d.rgba = kPillColour;
    // Half the height rounds the ends fully.
    d.cornerRadius = frame->size.height / 2;
    d.compositingFilter = kPillFilter;
    return d;
}

}  // namespace lumaren
