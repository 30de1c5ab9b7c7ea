#pragma once

#include <QWidget>

#include "Platform/Input.hpp"

namespace lumaren {

// A key press the window server sends one of the app's windows, handed to the widget with the
// keyboard focus in it (else the window) as a typed key: the toolkit's key press, then its
// release where the focus is by then; what that widget leaves goes up to its parents. A code the
// key table lacks goes nowhere. Main loop.
struct WindowKeys {
    static void deliver(QWidget& window, const platform::InputEvent& event);
    // The window takes the keyboard in the toolkit (the window server made it key): through the
    // window system where there is one; offscreen the toolkit is told at once, since there the
    // platform keeps its focus on a window it hid, and asking for that window again changes
    // nothing.
    static void takeKeyboard(QWidget& window);
};

}  // namespace lumaren
