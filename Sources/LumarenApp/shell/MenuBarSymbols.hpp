#pragma once

#include <QImage>

#include "LumarenApp/shell/MenuBarIcon.hpp"

namespace lumaren {

// The system symbols of the menu bar, drawn from the icon set that stands in for them: each one
// 16 points high, as wide as its drawing's proportions make it.
SymbolLookup menuBarSymbols();

// An item's image as a Qt image of its best bitmap (the 2x one when there is one), drawn in
// `tint` from the alpha alone when it is a template.
QImage statusItemQImage(const platform::StatusItemImage& image, const QColor& tint);

}  // namespace lumaren
