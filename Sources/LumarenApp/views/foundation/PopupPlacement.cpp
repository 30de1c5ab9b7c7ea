/*
 * Filters the application's events and moves a pop-up window back inside one display's rectangle
 * as it shows. The rectangles are fetched anew for each such show, placed() works out the
 * position, and the event always goes on to its receiver.
 */
#include "LumarenApp/views/foundation/PopupPlacement.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace lumaren {

PopupPlacement::PopupPlacement(std::function<std::vector<QRect>()> displays)
    : displays_(std::move(displays)) {
    qApp->installEventFilter(this);
}

PopupPlacement::~PopupPlacement() {
    qApp->removeEventFilter(this);
}

QRect PopupPlacement::placed(const QRect& popup, const std::vector<QRect>& displays) {
    const QPoint at = popup.topLeft();
    const QRect* on = nullptr;
    long long nearest = 0;
    for (const auto& d : displays) {
        if (d.isEmpty()) continue;
        // The distance is 0 along an axis where the corner lies within the display; with one
        // spanning 0 to 1439, a corner at 1500 is 61 away.
        const long long dx = std::max({d.left() - at.x(), 0, at.x() - d.right()});
        const long long dy = std::max({d.top() - at.y(), 0, at.y() - d.bottom()});
        const long long distance = dx * dx + dy * dy;
        if (!on || distance < nearest) {
            on = &d;
            nearest = distance;
        }
    }
    if (!on) return popup;
    QRect out = popup;
    // Left and top come last, so a pop-up larger than the display overhangs at the right and
    // bottom.
    if (out.right() > on->right()) out.moveRight(on->right());
    if (out.bottom() > on->bottom()) out.moveBottom(on->bottom());
    if (out.left() < on->left()) out.moveLeft(on->left());
    if (out.top() < on->top()) out.moveTop(on->top());
    return out;
}

bool PopupPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || widget->windowType() != Qt::Popup || !displays_) return false;
    const QRect drawn = widget->geometry();
    if (const QRect to = placed(drawn, displays_()); to != drawn) widget->move(to.topLeft());
    return false;
}

}  // namespace lumaren
