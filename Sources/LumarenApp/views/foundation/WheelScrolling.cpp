#include "LumarenApp/views/foundation/WheelScrolling.hpp"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace lumaren {

namespace {

constexpr const char* kScrollingProperty = "lumarenScrollsWithWheel";

// Where a wheel event over `view` is handed when `view` is one of the views that scroll: a
// scroll area scrolls through its viewport (the area itself takes no wheel event).
QWidget* scrollTarget(QWidget& view) {
    if (qobject_cast<QScrollBar*>(&view)) return &view;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(&view)) return area->viewport();
    if (view.property(kScrollingProperty).toBool()) return &view;
    return nullptr;
}

}  // namespace

WheelScrolling::WheelScrolling() {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

WheelScrolling::~WheelScrolling() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void WheelScrolling::markScrolling(QWidget& view) {
    view.setProperty(kScrollingProperty, true);
}

bool WheelScrolling::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || routing_ > 0) return false;
    auto* over = qobject_cast<QWidget*>(watched);
    if (!over) return false;
    // A pop-up list or menu scrolls its own items.
    if (over->window()->windowType() == Qt::Popup) return false;
    route(*over, static_cast<QWheelEvent&>(*event));
    // Taken here either way: the toolkit would otherwise hand it on to the views around.
    event->accept();
    return true;
}

void WheelScrolling::route(QWidget& over, QWheelEvent& event) {
    const QPointF global = over.mapToGlobal(event.position());
    QWidget* last = nullptr;
    for (QWidget* view = &over; view; view = view->isWindow() ? nullptr : view->parentWidget()) {
        QWidget* target = scrollTarget(*view);
        if (!target || target == last || !target->isEnabled()) continue;
        last = target;
        QWheelEvent handed(target->mapFromGlobal(global), event.globalPosition(),
                           event.pixelDelta(), event.angleDelta(), event.buttons(),
                           event.modifiers(), event.phase(), event.inverted(), event.source(),
                           event.pointingDevice());
        handed.setTimestamp(event.timestamp());
        handed.ignore();
        ++routing_;
        QCoreApplication::sendEvent(target, &handed);
        --routing_;
        if (handed.isAccepted()) return;
    }
}

}  // namespace lumaren
