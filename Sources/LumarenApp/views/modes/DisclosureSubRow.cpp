#include "DisclosureSubRow.hpp"

#include <QPainter>

#include "MenuItemIcon.hpp"
#include "SymbolIcons.hpp"

namespace lumaren {

DisclosureSubRow::DisclosureSubRow(RowContext context, std::string label, Binding<bool> isExpanded,
                                   QWidget* parent)
    : PanelRowButton(std::move(context), parent),
      label_(std::move(label)),
      isExpanded_(std::move(isExpanded)),
      chevron_(*context_.loop, kPanelResize, 0.05) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    expanded_ = isExpanded_.get();
    chevron_.jumpTo(expanded_ ? 90 : 0);
    chevron_.onValue = [this](double) { update(); };
    setAccessibleName(context_.text(label_));
}

void DisclosureSubRow::refresh() {
    const bool expanded = isExpanded_.get();
    if (expanded == expanded_) return;
    expanded_ = expanded;
    chevron_.animateTo(expanded ? 90 : 0);
    update();
}

void DisclosureSubRow::setTheme(const Theme& theme) {
    PanelRowButton::setTheme(theme);
}

void DisclosureSubRow::activate() {
    isExpanded_.set(!isExpanded_.get());
    refresh();
}

QSize DisclosureSubRow::sizeHint() const {
    const QFontMetrics m(Theme::callout());
    return {kWidth, std::max(m.height(), int(kChevronSize)) + 2 * kVertical};
}

void DisclosureSubRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF row = rect();
    MenuRowHover::paint(p, row, isHovered(), theme_);

    const double cy = row.height() / 2;
    const double chevronLeft = row.width() - kTrailing - kChevronSize;
    p.save();
    p.translate(chevronLeft + kChevronSize / 2, cy);
    p.rotate(chevron_.value());
    SymbolIcons::draw(p, "chevron.right",
                      QRectF(-kChevronSize / 2, -kChevronSize / 2, kChevronSize, kChevronSize),
                      kChevronSize, theme_.secondary());
    p.restore();

    const auto font = Theme::callout();
    const double width = std::max(0.0, chevronLeft - 6 - kLeading);
    p.setFont(font);
    p.setPen(theme_.secondary());
    p.drawText(QRectF(kLeading, 0, width, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(context_.text(label_), Qt::ElideRight, width));
}

}  // namespace lumaren
