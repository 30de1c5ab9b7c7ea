/*
 * Paints a one-pixel-high line across a strip of fixed height, in the colour of the theme it was
 * last given.
 */
#include "LumarenApp/views/panel/SectionDivider.hpp"

#include <QPainter>

namespace lumaren {

SectionDivider::SectionDivider(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(7);
}

void SectionDivider::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void SectionDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(0.5);
    // Row 3 of the 7 leaves three on either side; at width 308 the line runs 284 across.
    p.fillRect(QRect(12, 3, width() - 24, 1), theme_.separator());
}

}  // namespace lumaren
