#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include "Platform/Input.hpp"

namespace lumaren {

// The mouse the window server sends one of the app's windows, handed to the widget under the
// pointer as the toolkit would: a press first gives the keyboard's focus to the view it lands on
// (or the nearest one around it) that takes the focus by a click, then the widget that took it
// gets the drag's moves and the release, wherever the pointer is by then; a widget gone
// meanwhile gets nothing. A right press is also a context-menu request there. Moves with no
// button held go nowhere. A wheel turn goes to the widget under the pointer. Main loop.
class WindowMouse {
public:
    // `local` is the event's point in `content`'s coordinates, `global` in global points.
    void deliver(QWidget& content, QPointF local, QPointF global,
                 const platform::InputEvent& event);
    // Forgets a press in progress (the window went away under it).
    void reset();

private:
    QPointer<QWidget> grab_;
    Qt::MouseButton grabButton_ = Qt::NoButton;
};

}  // namespace lumaren
