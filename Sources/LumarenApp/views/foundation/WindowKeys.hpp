#pragma once

#include <QWidget>

#include "Platform/Input.hpp"

namespace lumaren {

// A key press the window server sends one of the app's windows, handed to the widget with the
// keyboard focus in it (else the window) as the toolkit's key press; what that widget leaves
// goes up to its parents, as a typed key does. A code the key table lacks goes nowhere. Main
// loop.
struct WindowKeys {
    static void deliver(QWidget& window, const platform::InputEvent& event);
};

}  // namespace lumaren
