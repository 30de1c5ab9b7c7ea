/*
 * Paints a section's head row from left to right and keeps its accessible name in step with the
 * open state. The chevron's place is fixed first, the label takes what it needs up to there, and
 * the caption gets only the room left between them. State changes arrive through expandedChanged,
 * which the base class calls from refresh().
 */
#include "LumarenApp/views/panel/ExpandableRow.hpp"

#include <QPainter>

namespace lumaren {

namespace {
constexpr double kChevronSize = 12;
}

ExpandableRow::ExpandableRow(RowContext context, Options options, Binding<bool> isExpanded,
                             QWidget* parent)
    : DisclosureButton(std::move(context), std::move(isExpanded), parent),
      options_(std::move(options)) {
    setAccessibleDescription(context_.text("Click to expand or collapse this section"));
    // The base constructor does not call expandedChanged, so the first name is set here.
    syncAccessibility();
}

void ExpandableRow::expandedChanged() {
    syncAccessibility();
}

void ExpandableRow::setSubtitle(std::optional<std::string> subtitle) {
    if (subtitle == options_.subtitle) return;
    options_.subtitle = std::move(subtitle);
    // The accessible name does not include the caption, so a repaint is enough.
    update();
}

void ExpandableRow::syncAccessibility() {
    setAccessibleName(context_.text(options_.label) +
                      context_.text(isExpanded() ? ", expanded" : ", collapsed"));
}

void ExpandableRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);

    const double cy = row.height() / 2;
    MenuItemIcon::paint(p, badgeFrame(cy),
                        {options_.icon, options_.iconColor, options_.iconActive, 13},
                        options_.iconActive ? 1 : 0, theme_);

    const double chevronLeft = row.width() - kPaddingH - kChevronSize;
    paintChevron(p, chevronLeft, cy, kChevronSize);

    const double labelLeft = kPaddingH + MenuItemIcon::kSize + kSpacing;
    const auto label = context_.text(options_.label);
    const auto body = Theme::body();
    const QFontMetricsF bodyMetrics(body);
    // A label of 80 with 60 points of room gets 60 and is elided. The caption's left edge then
    // falls on chevronLeft, past its right edge, so no caption is drawn.
    const double labelWidth =
        std::min(bodyMetrics.horizontalAdvance(label), chevronLeft - kSpacing - labelLeft);
    p.setFont(body);
    p.setPen(theme_.primary());
    p.drawText(QRectF(labelLeft, 0, labelWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               bodyMetrics.elidedText(label, Qt::ElideRight, labelWidth));

    if (showsSubtitle()) {
        const double right = chevronLeft - kSpacing;
        const double left = labelLeft + labelWidth + kSpacing;
        if (right > left) {
            const auto caption = Theme::caption();
            const QFontMetricsF m(caption);
            p.setFont(caption);
            p.setPen(theme_.secondaryReadable());
            p.drawText(QRectF(left, 0, right - left, row.height()),
                       Qt::AlignRight | Qt::AlignVCenter,
                       m.elidedText(QString::fromStdString(*options_.subtitle), Qt::ElideRight,
                                    right - left));
        }
    }
}

}  // namespace lumaren
