#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <string>

// Small helpers between the app's texts and Qt's widgets.
namespace lumaren {

// The app keeps its texts as UTF-8 std::strings; Qt's widgets take QStrings.
inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Draws a label's (or an editor's) text in `colour`.
inline void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace lumaren
