#include "LumarenApp/views/modes/IdentifierOverlayWindow.hpp"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/WindowCompositing.hpp"

namespace lumaren {

namespace {

// The border lies inside the window, as a layer's border does.
QPainterPath borderPath(const QRectF& rect) {
    const double w = DisplayIdentifierOverlay::kBorderWidth;
    QPainterPath outer, inner;
    outer.addRoundedRect(rect, DisplayIdentifierOverlay::kCornerRadius,
                         DisplayIdentifierOverlay::kCornerRadius);
    const double innerRadius = std::max(0.0, DisplayIdentifierOverlay::kCornerRadius - w);
    inner.addRoundedRect(rect.adjusted(w, w, -w, -w), innerRadius, innerRadius);
    return outer.subtracted(inner);
}

}  // namespace

IdentifierOverlayWindow::IdentifierOverlayWindow() : IdentifierOverlayWindow(screenComposites()) {}

IdentifierOverlayWindow::IdentifierOverlayWindow(bool composited)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      composited_(composited) {
    if (composited_) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowTitle(QStringLiteral("Lumaren overlay"));
}

QRegion IdentifierOverlayWindow::borderRegion(const QSize& size) {
    // Drawn without smoothing into a one-bit image, so the region holds whole pixels only.
    QBitmap bits(size);
    bits.fill(Qt::color0);
    QPainter p(&bits);
    p.fillPath(borderPath(QRectF(QPointF(0, 0), QSizeF(size))), Qt::color1);
    p.end();
    return QRegion(bits);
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

void IdentifierOverlayWindow::resizeEvent(QResizeEvent*) {
    if (!composited_) setMask(borderRegion(size()));
}

void IdentifierOverlayWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor red = Theme{}.tint(Theme::Tint::red);
    // Cut to its border, the window is the border: every pixel it keeps is red, with no
    // smoothed edge to blend with what a clear window would show through.
    if (!composited_) {
        p.fillRect(rect(), red);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(borderPath(QRectF(rect())), red);
}

std::unique_ptr<DisplayIdentifierOverlay::Window> makeIdentifierOverlayWindow(
    const std::function<bool()>& compositing) {
    return std::make_unique<IdentifierOverlayWindow>(compositing ? compositing()
                                                                 : screenComposites());
}

}  // namespace lumaren
