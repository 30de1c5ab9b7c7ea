#include "ExpandableRow.hpp"

#include <QPainter>

#include "SymbolIcons.hpp"

namespace lumaren {

namespace {
constexpr double kChevronSize = 12;
}

ExpandableRow::ExpandableRow(RowContext context, Options options, Binding<bool> isExpanded,
                             QWidget* parent)
    : PanelRowButton(std::move(context), parent),
      options_(std::move(options)),
      isExpanded_(std::move(isExpanded)),
      chevron_(*context_.loop, kPanelResize, 0.05) {
    expanded_ = isExpanded_.get();
    chevron_.jumpTo(expanded_ ? 90 : 0);
    chevron_.onValue = [this](double) { update(); };
    setAccessibleDescription(context_.text("Click to expand or collapse this section"));
    syncAccessibility();
}

void ExpandableRow::refresh() {
    const bool expanded = isExpanded_.get();
    if (expanded == expanded_) return;
    expanded_ = expanded;
    chevron_.animateTo(expanded ? 90 : 0);
    syncAccessibility();
    update();
}

void ExpandableRow::activate() {
    isExpanded_.set(!isExpanded_.get());
    refresh();
}

void ExpandableRow::syncAccessibility() {
    setAccessibleName(context_.text(options_.label) +
                      context_.text(expanded_ ? ", expanded" : ", collapsed"));
}

void ExpandableRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF row = rect();
    MenuRowHover::paint(p, row, isHovered(), theme_);

    const double cy = row.height() / 2;
    MenuItemIcon::paint(
        p,
        QRectF(kPaddingH, cy - MenuItemIcon::kSize / 2.0, MenuItemIcon::kSize, MenuItemIcon::kSize),
        {options_.icon, options_.iconColor, options_.iconActive, 13}, options_.iconActive ? 1 : 0, theme_);

    // The chevron, turned about its centre.
    const double chevronLeft = row.width() - kPaddingH - kChevronSize;
    p.save();
    p.translate(chevronLeft + kChevronSize / 2, cy);
    p.rotate(chevron_.value());
    SymbolIcons::draw(p, "chevron.right",
                      QRectF(-kChevronSize / 2, -kChevronSize / 2, kChevronSize, kChevronSize),
                      kChevronSize, theme_.secondary());
    p.restore();

    const double labelLeft = kPaddingH + MenuItemIcon::kSize + kSpacing;
    const auto label = context_.text(options_.label);
    const auto body = Theme::body();
    const QFontMetricsF bodyMetrics(body);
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
