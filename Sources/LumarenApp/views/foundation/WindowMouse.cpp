#include "LumarenApp/views/foundation/WindowMouse.hpp"

#include <cmath>
#include <utility>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QHoverEvent>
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

// The pointer's leaving or coming into a view, as the toolkit tells it: the leave or enter
// event, then, to a view that asks for them, its hover event.
void sendLeave(QWidget& w, QPointF global, Qt::KeyboardModifiers modifiers) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &leave);
    if (w.testAttribute(Qt::WA_Hover)) {
        QHoverEvent hover(QEvent::HoverLeave, QPointF(-1, -1), global, w.mapFromGlobal(global),
                          modifiers);
        QCoreApplication::sendEvent(&w, &hover);
    }
}

void sendEnter(QWidget& w, QPointF at, QPointF inWindow, QPointF global,
               Qt::KeyboardModifiers modifiers) {
    QEnterEvent enter(at, inWindow, global);
    QCoreApplication::sendEvent(&w, &enter);
    if (w.testAttribute(Qt::WA_Hover)) {
        QHoverEvent hover(QEvent::HoverEnter, at, global, QPointF(-1, -1), modifiers);
        QCoreApplication::sendEvent(&w, &hover);
    }
}

}  // namespace

void WindowMouse::reset() {
    grab_ = nullptr;
    grabButton_ = Qt::NoButton;
}

void WindowMouse::leave() {
    // Innermost first; a view gone meanwhile hears nothing.
    const auto left = std::exchange(under_, {});
    for (auto it = left.rbegin(); it != left.rend(); ++it)
        if (QWidget* w = it->data()) sendLeave(*w, lastGlobal_, Qt::NoModifier);
}

void WindowMouse::hover(QWidget& content, QPointF local, QPointF global,
                        Qt::KeyboardModifiers modifiers) {
    lastGlobal_ = global;
    const QPoint at = local.toPoint();
    QPointer<QWidget> over;
    if (content.isVisible() && content.rect().contains(at)) {
        over = content.childAt(at);
        if (!over) over = &content;
    }
    // The views under the point, the content first.
    std::vector<QPointer<QWidget>> chain;
    for (QWidget* w = over; w; w = w == &content ? nullptr : w->parentWidget())
        chain.insert(chain.begin(), w);
    std::size_t kept = 0;
    while (kept < chain.size() && kept < under_.size() && under_[kept] == chain[kept]) ++kept;
    for (std::size_t i = under_.size(); i > kept; --i)
        if (QWidget* w = under_[i - 1].data()) sendLeave(*w, global, modifiers);
    under_.resize(kept);
    const QPointF inWindow = content.mapTo(content.window(), local);
    for (std::size_t i = kept; i < chain.size(); ++i) {
        QWidget* w = chain[i].data();
        // A view an enter did away with, and those inside it, hear nothing.
        if (!w) break;
        under_.push_back(w);
        sendEnter(*w, w->mapFrom(&content, local), inWindow, global, modifiers);
    }
    if (!over) return;
    // The move itself, to the view under the pointer: it, and the views around it that ask for
    // hover events, follow the pointer when they track it.
    QMouseEvent qt(QEvent::MouseMove, over->mapFrom(&content, local), global, Qt::NoButton,
                   Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(over.data(), &qt);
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
    if (event.type == platform::kEventMouseExited) {
        leave();
        return;
    }
    if (moved && grabButton_ == Qt::NoButton) {
        hover(content, local, global, modifiers);
        return;
    }
    if (moved || !down) {
        const bool grabbed = grabButton_ != Qt::NoButton;
        const QPointer<QWidget> target = grabbed ? grab_ : QPointer<QWidget>();
        const Qt::MouseButton button = grabButton_;
        if (!moved) reset();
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
