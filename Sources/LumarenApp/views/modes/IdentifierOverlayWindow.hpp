#pragma once

#include <QWidget>
#include <memory>

#include "DisplayIdentifierOverlay.hpp"

namespace lumaren {

// The overlay's window: frameless, on top, a tool window that takes no input, casts no shadow
// and shows without activating the app; it draws a red 7-point border with 10-point corners
// and nothing else. (Joining every desktop workspace has no counterpart here.)
class IdentifierOverlayWindow final : public QWidget, public DisplayIdentifierOverlay::Window {
public:
    IdentifierOverlayWindow();

    void place(const platform::Rect& frame) override;
    void orderOut() override;

protected:
    void paintEvent(QPaintEvent*) override;
};

std::unique_ptr<DisplayIdentifierOverlay::Window> makeIdentifierOverlayWindow();

}  // namespace lumaren
