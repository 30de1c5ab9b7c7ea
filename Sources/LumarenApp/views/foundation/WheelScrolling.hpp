#pragma once

#include <QObject>

class QWidget;
class QWheelEvent;

namespace lumaren {

// The wheel scrolls and never edits. The toolkit hands a wheel event to the control under the
// pointer, and its pickers and sliders take it as a choice or a level; here every wheel event
// over the app's windows goes to the nearest view around the pointer that scrolls (a scroll
// area, a scroll bar, a view marked as scrolling) and, while that one takes no part of it (it
// cannot scroll that way), to the next one out. What nothing around it scrolls ends where it
// is. Pop-up lists and menus keep their own wheel. One per application while it lives, installed
// on the application. Main thread.
class WheelScrolling final : public QObject {
public:
    WheelScrolling();
    ~WheelScrolling() override;
    WheelScrolling(const WheelScrolling&) = delete;
    WheelScrolling& operator=(const WheelScrolling&) = delete;

    // A view that scrolls its content with the wheel itself (and takes every wheel event it is
    // given).
    static void markScrolling(QWidget& view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Hands the event to the views that scroll around `over`, nearest first, until one takes it.
    void route(QWidget& over, QWheelEvent& event);

    // The events this one hands on, which it lets through.
    int routing_ = 0;
};

}  // namespace lumaren
