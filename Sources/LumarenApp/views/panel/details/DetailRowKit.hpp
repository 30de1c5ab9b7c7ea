#pragma once

#include <QLabel>
#include <QLayout>
#include <QWidget>
#include <functional>
#include <string>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"

namespace lumaren {

// One entry of a list of exclusive choices (inputs, reference presets): checkmark on the chosen
// one, a spinner on one being applied; the row drops taps on either and taps right after the
// panel opened. The panel's checkmark row, handed in by whoever registers the detail views.
using ChoiceRowFactory =
    std::function<QWidget*(const RowContext& context, const Theme& theme, const std::string& label,
                           bool selected, bool pending, std::function<void()> action)>;

namespace detailkit {

// Removes and deletes every item of a layout.
void clear(QLayout* layout);
// A vertical stack without spacing or margins.
QVBoxLayout* column(QWidget* owner);
// A caption line: caption font, the readable secondary colour (or `color`), wrapping, 24 points
// in on the leading side, 12 on the trailing side, 3 above and below.
QLabel* caption(const QString& text, const Theme& theme, const QColor& color = {});

}  // namespace detailkit
}  // namespace lumaren
