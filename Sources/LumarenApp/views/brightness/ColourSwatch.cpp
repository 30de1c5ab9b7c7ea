/*
 * Paints a rounded square in one colour with a rim around it, and turns a mouse release inside the
 * widget into the owner's callback.
 */
#include "LumarenApp/views/brightness/ColourSwatch.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren {

ColourSwatch::ColourSwatch(int side, double radius, double rim, QWidget* parent)
    : QWidget(parent), fill_(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.2f)), radius_(radius), rim_(rim) {
    setFixedSize(side, side);
}

void ColourSwatch::setFill(const QColor& fill) {
    fill_ = fill;
    update();
}

void ColourSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the path sits half a rim inside the widget: a rim of 1
    // moves it in by 0.5, or its outer half would be clipped.
    const QRectF r = QRectF(rect()).adjusted(rim_ / 2, rim_ / 2, -rim_ / 2, -rim_ / 2);
    QPainterPath path;
    path.addRoundedRect(r, radius_, radius_);
    p.fillPath(path, fill_);
    p.setPen(QPen(Theme::outline(), rim_));
    p.drawPath(path);
}

void ColourSwatch::mouseReleaseEvent(QMouseEvent* event) {
    if (clicked && rect().contains(event->position().toPoint())) clicked();
}

}  // namespace lumaren
