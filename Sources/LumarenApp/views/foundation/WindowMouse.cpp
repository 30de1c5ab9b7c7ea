#include "LumarenApp/views/foundation/WindowMouse.hpp"

#include <QCoreApplication>
#include <QMouseEvent>

namespace lumaren {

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
    QMouseEvent qt(QEvent::MouseButtonPress, target->mapFrom(&content, local), global, button,
                   button, modifiers);
    QCoreApplication::sendEvent(target, &qt);
}

}  // namespace lumaren
