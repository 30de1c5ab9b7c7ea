#pragma once

#include <QRegion>
#include <QWidget>
#include <functional>
#include <memory>

#include "LumarenApp/views/modes/DisplayIdentifierOverlay.hpp"

namespace lumaren {

// The overlay's window: frameless, on top, a tool window that takes no input, casts no shadow
// and shows without activating the app; it draws a red 7-point border with 10-point corners
// and nothing else. (Joining every desktop workspace has no counterpart here.)
class IdentifierOverlayWindow final : public QWidget, public DisplayIdentifierOverlay::Window {
public:
    // On a screen that composites windows the inside is clear. Without a compositing manager a
    // clear pixel shows black, and the frame would hide the screen it marks: the window is then
    // cut to its border (a shaped window), which needs no compositing.
    IdentifierOverlayWindow();
    explicit IdentifierOverlayWindow(bool composited);

    void place(const platform::Rect& frame) override;
    void orderOut() override;

    bool composited() const { return composited_; }
    // The pixels of the border in a window of `size`: what a shaped window keeps.
    static QRegion borderRegion(const QSize& size);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    bool composited_;
};

// `compositing` tells whether the screen composites when the window is made (empty: ask the
// display server).
std::unique_ptr<DisplayIdentifierOverlay::Window> makeIdentifierOverlayWindow(
    const std::function<bool()>& compositing = {});

}  // namespace lumaren
