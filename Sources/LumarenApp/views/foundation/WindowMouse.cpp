#include "LumarenApp/views/foundation/WindowMouse.hpp"

#include <cmath>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>

namespace lumaren {

namespace {

// Whether a click gives `w` the keyboard's focus, by its own focus policy and that of the view
// it hands the focus to.
bool takesClickFocus(const QWidget& w) {
    const QWidget* to = &w;
    while (to->focusProxy()) to = to->focusProxy();
    return (w.focusPolicy() & Qt::ClickFocus) && (to->focusPolicy() & Qt::ClickFocus);
}

// A press moves the keyboard's focus as the toolkit moves it for a press of its own: to the
// first enabled view from the one pressed outwards, within the window, that takes the focus by
// a click; a view on the way that holds the focus already keeps it.
void focusOnPress(QWidget* pressed, QPoint at) {
    for (QWidget* w = pressed; w; w = w->parentWidget()) {
        if (w->isEnabled() && w->rect().contains(at) && takesClickFocus(*w)) {
            w->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (w->isWindow()) return;
        QWidget* holder = w;
        while (holder->focusProxy()) holder = holder->focusProxy();
        if (holder == holder->window()->focusWidget()) return;
        at += w->pos();
    }
}

}  // namespace

void WindowMouse::reset() {
    grab_ = nullptr;
    grabButton_ = Qt::NoButton;
}

void WindowMouse::deliver(QWidget& content, QPointF local, QPointF global,
                          const platform::InputEvent& event) {
    const bool right =
        event.type == platform::kEventRightMouseDown || event.type == platform::kEventRightMouseUp;
    const bool down =
        event.type == platform::kEventLeftMouseDown || event.type == platform::kEventRightMouseDown;
    const bool moved = event.type == platform::kEventMouseMoved;
    Qt::KeyboardModifiers modifiers;
    if (event.flags & platform::kFlagCommand) modifiers |= Qt::MetaModifier;
    if (event.flags & platform::kFlagControl) modifiers |= Qt::ControlModifier;
    if (event.flags & platform::kFlagOption) modifiers |= Qt::AltModifier;
    if (event.flags & platform::kFlagShift) modifiers |= Qt::ShiftModifier;
    if (event.type == platform::kEventScrollWheel) {
        // As the toolkit has a real wheel's turn: whole notches of 120, no pixels, no phase,
        // sent to the view under the pointer whatever a press may hold.
        QWidget* to = content.childAt(local.toPoint());
        if (!to) to = &content;
        const QPoint angle(int(std::lround(event.delta.x * 120)),
                           int(std::lround(event.delta.y * 120)));
        QWheelEvent qt(to->mapFrom(&content, local), global, QPoint(), angle, Qt::NoButton,
                       modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(to, &qt);
        return;
    }
    if (moved || !down) {
        const bool grabbed = grabButton_ != Qt::NoButton;
        const QPointer<QWidget> target = grabbed ? grab_ : QPointer<QWidget>();
        const Qt::MouseButton button = grabButton_;
        if (!moved) reset();
        if (!grabbed && moved) return;
        QWidget* to = grabbed ? target.data() : content.childAt(local.toPoint());
        if (grabbed && !to) return;
        if (!to) to = &content;
        QMouseEvent qt(
            moved ? QEvent::MouseMove : QEvent::MouseButtonRelease, to->mapFrom(&content, local),
            global, moved ? Qt::NoButton : (right ? Qt::RightButton : Qt::LeftButton),
            moved ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton), modifiers);
        QCoreApplication::sendEvent(to, &qt);
        return;
    }
    QWidget* target = content.childAt(local.toPoint());
    if (!target) target = &content;
    const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    grab_ = target;
    grabButton_ = button;
    const QPointF at = target->mapFrom(&content, local);
    focusOnPress(target, at.toPoint());
    // The view may have gone as the focus moved.
    if (!grab_) {
        reset();
        return;
    }
    QMouseEvent qt(QEvent::MouseButtonPress, at, global, button, button, modifiers);
    QCoreApplication::sendEvent(target, &qt);
    // A right press asks for the context menu of the view under it, as on a desktop: the
    // request goes up through the views around it until one takes it.
    if (right && grab_) {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at.toPoint(), global.toPoint(), modifiers);
        QCoreApplication::sendEvent(grab_.data(), &menu);
    }
}

}  // namespace lumaren
