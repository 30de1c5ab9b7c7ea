/*
 * Moves one reusable frame between screens, keeping the drawn window and its window list entry in
 * step. Either may be absent, so each is tested before use. Both are set up on the first
 * successful show() and survive hide().
 */
#include "LumarenApp/views/modes/DisplayIdentifierOverlay.hpp"

namespace lumaren {

using platform::Rect;

DisplayIdentifierOverlay::DisplayIdentifierOverlay(platform::Screens& screens,
                                                   platform::WindowList* windows,
                                                   WindowFactory makeWindow)
    : screens_(screens), windows_(windows), makeWindow_(std::move(makeWindow)) {}

DisplayIdentifierOverlay::~DisplayIdentifierOverlay() {
    if (windows_ && number_) windows_->unregisterWindow(number_);
}

Rect DisplayIdentifierOverlay::topLeftFrame(const Rect& f, double firstScreenHeight) {
    // With a first screen 1080 high, a 900-high screen directly above it has y 1080 and maps to
    // 1080 - (1080 + 900) = -900.
    return {{f.origin.x, firstScreenHeight - (f.origin.y + f.size.height)}, f.size};
}

void DisplayIdentifierOverlay::show(platform::DisplayID display) {
    // Repeated calls for the framed display stop here; hide() clears the ID, so the next show()
    // places the frame again.
    if (shownID_ == display) return;
    const auto list = screens_.screens();
    for (const auto& screen : list) {
        if (screen.displayNumber != display) continue;
        shownID_ = display;
        frame_ = topLeftFrame(screen.frame, list.front().frame.size.height);
        if (!window_ && makeWindow_) window_ = makeWindow_();
        if (windows_ && !number_)
            // Drawn, not captured: the frame only marks a screen; it takes no mouse.
            number_ = windows_->registerWindow("Lumaren overlay", kWindowLayer,
                                               [] { return platform::WindowImage{}; });
        if (window_) window_->place(*frame_);
        if (windows_) windows_->updateWindow(number_, *frame_, 1.0, true);
        return;
    }
    hide();
}

void DisplayIdentifierOverlay::hide() {
    shownID_.reset();
    frame_.reset();
    if (window_) window_->orderOut();
    if (windows_ && number_) windows_->updateWindow(number_, {}, 1.0, false);
}

}  // namespace lumaren
