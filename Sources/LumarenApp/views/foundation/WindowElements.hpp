#pragma once

#include <vector>

#include "Platform/WindowList.hpp"

class QWidget;

namespace lumaren {

// The named elements under a window's root view, for the window list's accessibility clients:
// every shown widget with a name (its accessible name, else a button's title or a label's
// text), framed in the root's coordinates by the part of it its ancestors let show (a view
// clipped away entirely is left out), parents before their children. A menu's items are its
// elements, named by their titles. Main loop only.
std::vector<platform::WindowElement> windowElements(const QWidget& root);

}  // namespace lumaren
