/*
 * Sizes and paints a one-line disclosure row on top of DisclosureButton, which receives the bound
 * state and supplies the chevron drawing. The label is kept as given and looked up through the
 * context at each paint, so the row holds no translated copy.
 */
#include "LumarenApp/views/modes/DisclosureSubRow.hpp"

#include <QPainter>

#include "LumarenApp/views/panel/MenuItemIcon.hpp"

namespace lumaren {

DisclosureSubRow::DisclosureSubRow(RowContext context, std::string label, Binding<bool> isExpanded,
                                   QWidget* parent)
    : DisclosureButton(std::move(context), std::move(isExpanded), parent),
      label_(std::move(label)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(context_.text(label_));
}

void DisclosureSubRow::setTheme(const Theme& theme) {
    PanelRowButton::setTheme(theme);
}

QSize DisclosureSubRow::sizeHint() const {
    const QFontMetrics m(Theme::callout());
    // The chevron sets the floor: the height is never below 11 + 2 * 3 = 17.
    return {kWidth, std::max(m.height(), int(kChevronSize)) + 2 * kVertical};
}

void DisclosureSubRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);

    const double cy = row.height() / 2;
    const double chevronLeft = row.width() - kTrailing - kChevronSize;
    paintChevron(p, chevronLeft, cy, kChevronSize);

    const auto font = Theme::callout();
    // The label ends 6 points before the chevron: in a 300-point row the chevron starts at 277,
    // leaving 277 - 6 - 24 = 247.
    const double width = std::max(0.0, chevronLeft - 6 - kLeading);
    p.setFont(font);
    p.setPen(theme_.secondary());
    p.drawText(QRectF(kLeading, 0, width, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(context_.text(label_), Qt::ElideRight, width));
}

}  // namespace lumaren
