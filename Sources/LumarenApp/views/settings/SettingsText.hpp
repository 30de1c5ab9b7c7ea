#pragma once

#include <QLabel>
#include <QString>
#include <string>

#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren::settingsview {

// The text styles of the settings pages, in design points (one pixel each).
inline constexpr double kTitle = 22;   // a page's product name
inline constexpr double kTitle2 = 17;  // the services page's product name
inline constexpr double kTitle3 = 15;
inline constexpr double kBody = 13;
inline constexpr double kCaption = 10;

using lumaren::qt;

// A label; a secondary one takes the palette's dimmed (hint) text colour.
inline QLabel* label(const std::string& text, double size, QFont::Weight weight = QFont::Normal,
                     bool secondary = false, QWidget* parent = nullptr) {
    auto* l = new QLabel(qt(text), parent);
    l->setFont(Theme::font(size, weight));
    if (secondary) {
        auto palette = l->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        l->setPalette(palette);
    }
    l->setAccessibleName(qt(text));
    return l;
}

}  // namespace lumaren::settingsview
