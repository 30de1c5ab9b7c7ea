/*
 * Small helpers that the detail blocks share for emptying a layout, starting a column and making a
 * caption.
 */
#include "LumarenApp/views/panel/details/DetailRowKit.hpp"

#include <QVBoxLayout>

namespace lumaren::detailkit {

void clear(QLayout* layout) {
    // takeAt() passes ownership of the item here and moves the rest down, so index 0 is taken
    // until nothing is left.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later: the row may be the one whose click is being handled.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // A nested layout is emptied before it is deleted, because deleting a layout does not
        // delete the widgets in it.
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

QVBoxLayout* column(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

QLabel* caption(const QString& text, const Theme& theme, const QColor& color) {
    auto* label = new QLabel(text);
    label->setFont(Theme::caption());
    label->setWordWrap(true);
    label->setContentsMargins(24, 3, 12, 3);
    auto palette = label->palette();
    // An invalid colour, such as a default QColor, selects the theme's readable secondary colour.
    palette.setColor(QPalette::WindowText, color.isValid() ? color : theme.secondaryReadable());
    label->setPalette(palette);
    label->setAccessibleName(text);
    return label;
}

}  // namespace lumaren::detailkit
