#include "IdentifierOverlayWindow.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Theme.hpp"

namespace lumaren {

IdentifierOverlayWindow::IdentifierOverlayWindow()
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Lumaren overlay"));
}

void IdentifierOverlayWindow::place(const platform::Rect& frame) {
    setGeometry(static_cast<int>(std::lround(frame.origin.x)),
                static_cast<int>(std::lround(frame.origin.y)),
                static_cast<int>(std::lround(frame.size.width)),
                static_cast<int>(std::lround(frame.size.height)));
    show();
    raise();
    update();
}

void IdentifierOverlayWindow::orderOut() {
    hide();
}

void IdentifierOverlayWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the window, as a layer's border does.
    const double w = DisplayIdentifierOverlay::kBorderWidth;
    QPainterPath outer, inner;
    outer.addRoundedRect(QRectF(rect()), DisplayIdentifierOverlay::kCornerRadius,
                         DisplayIdentifierOverlay::kCornerRadius);
    const double innerRadius = std::max(0.0, DisplayIdentifierOverlay::kCornerRadius - w);
    inner.addRoundedRect(QRectF(rect()).adjusted(w, w, -w, -w), innerRadius, innerRadius);
    p.fillPath(outer.subtracted(inner), Theme{}.tint(Theme::Tint::red));
}

std::unique_ptr<DisplayIdentifierOverlay::Window> makeIdentifierOverlayWindow() {
    return std::make_unique<IdentifierOverlayWindow>();
}

}  // namespace lumaren
