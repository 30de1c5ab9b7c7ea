#pragma once

// Small helpers of the view tests: the accessibility interface of a widget, a click and the
// pointer's coming and going, and a drawing of a widget on the panel's backdrop for a golden.

#include <QAccessible>
#include <QApplication>
#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <functional>
#include <string>

#include "Support/TestSupport.hpp"

// Marks an event as one the window system sent (the toolkit's own test library does the same).
class QSpontaneKeyEvent {
public:
    static void setSpontaneous(QEvent* event) { event->setSpontaneous(); }
};

namespace lumaren::testing {

inline QAccessibleInterface* accessible(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w);
}

// A press and release of the left button sent straight to the widget at a point of it, for a
// view built on its own (a press through the machine's mouse is `pressAt`, `pressOn`).
inline void sendClickAt(QWidget* w, QPointF at) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
}

// The same as the window system's click there: the toolkit takes it as a person's, so the press
// also moves the keyboard's focus as the focus policies of the widget and of the views around it
// say (a click the app sends itself leaves the focus alone).
inline void sendSpontaneousClickAt(QWidget* w, QPoint at) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::instance()->notify(w, &e);
    }
}

// The same in the middle of the widget.
inline void sendClick(QWidget* w) {
    sendClickAt(w, QPoint(w->width() / 2, w->height() / 2));
}

// A left-button event of `type` at `x`, halfway down the widget (the button held but on a
// release).
inline void mouse(QWidget* w, QEvent::Type type, double x) {
    const QPointF at(x, w->height() / 2.0);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The pointer enters the widget (at 10, 10) or leaves it.
inline void hover(QWidget* w, bool inside = true) {
    if (inside) {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
}

// Shows `page` `width` points wide at the height it asks for, lets the posted events and then
// `between` (when given) run, and sizes it again to the height it asks for now.
inline void showSized(QWidget& page, int width, const std::function<void()>& between = {}) {
    page.resize(width, page.sizeHint().height());
    page.show();
    QCoreApplication::sendPostedEvents();
    if (between) {
        between();
        QCoreApplication::sendPostedEvents();
    }
    page.resize(width, page.sizeHint().height());
    QCoreApplication::sendPostedEvents();
}

// The widget as it is now, drawn over the panel's backdrop in the light or the dark look.
inline QImage onPanelBackdrop(QWidget& widget, bool dark) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(dark ? QColor(40, 40, 42) : QColor(236, 236, 238));
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Runs the view test `test` (its full name) again on a person's screen, `width` x `height`
// pixels at `scale`, in a process of its own: a process's screen and scale are set as it starts.
inline TestRun runOnScreen(const std::string& test, int width, int height, int scale) {
    const std::string what =
        std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(scale);
    const auto screen = sandbox() / ("screen-" + what + ".json");
    writeFile(screen, "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": " +
                          std::to_string(width) + ", \"height\": " + std::to_string(height) +
                          ", \"logicalDpi\": 96}]}");
    return runTestAgain(
        test, {"LUMAREN_VIEW_"},
        {"LUMAREN_VIEW_SCREEN=" + screen.string(), "LUMAREN_VIEW_SCALE=" + std::to_string(scale)});
}

}  // namespace lumaren::testing
