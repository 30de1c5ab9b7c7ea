#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "Platform/Input.hpp"

namespace lumaren {

// The mouse the window server sends one of the app's windows, handed to the widget under the
// pointer as the toolkit would: a press first gives the keyboard's focus to the view it lands on
// (or the nearest one around it) that takes the focus by a click, then the widget that took it
// gets the drag's moves and the release, wherever the pointer is by then; a widget gone
// meanwhile gets nothing. A right press is also a context-menu request there. A wheel turn goes
// to the widget under the pointer. A move with no button held is a real pointer's: the views it
// left hear it leave, those it came into hear it enter (innermost last, with their hover
// events), and the widget under it gets the move, for the views around it that track the mouse;
// a point off the window, the window's leaving or its hiding leaves them all. Main loop.
class WindowMouse {
public:
    // `local` is the event's point in `content`'s coordinates, `global` in global points.
    void deliver(QWidget& content, QPointF local, QPointF global,
                 const platform::InputEvent& event);
    // Forgets a press in progress (the window went away under it).
    void reset();
    // The pointer is over none of the window's views now: each it was over hears it leave.
    void leave();

private:
    void hover(QWidget& content, QPointF local, QPointF global, Qt::KeyboardModifiers modifiers);

    QPointer<QWidget> grab_;
    Qt::MouseButton grabButton_ = Qt::NoButton;
    // The views under the pointer, the window's content first.
    std::vector<QPointer<QWidget>> under_;
    QPointF lastGlobal_;
};

}  // namespace lumaren
