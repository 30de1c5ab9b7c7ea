#pragma once

#include <QWidget>

#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren {

// A view that takes a new look where it stands: its widgets, what they hold and what they show
// stay; their colours, palettes and icons follow the look. Main thread.
class ThemedView {
public:
    virtual void setTheme(const Theme& theme) = 0;

protected:
    virtual ~ThemedView() = default;
};

// Every themed view in the tree under `top`, `top` included, takes the look, parents before
// their children.
void retintTree(QWidget& top, const Theme& theme);

}  // namespace lumaren
