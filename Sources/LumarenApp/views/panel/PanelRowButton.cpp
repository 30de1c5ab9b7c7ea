/*
 * Common ground for the panel's clickable rows: it tracks hover, paints the row's background with
 * a badge and title, and turns a click into activate(). Hover and theme changes only store the new
 * value and ask for a repaint, and the paint helpers read the stored theme.
 */
#include "LumarenApp/views/panel/PanelRowButton.hpp"

#include <QEnterEvent>
#include <QPainter>

namespace lumaren {

PanelRowButton::PanelRowButton(RowContext context, QWidget* parent)
    : QAbstractButton(parent), context_(std::move(context)) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    // The context is asked at the moment of the click, so a refused tap does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (context_.tapAllowed()) activate();
    });
}

QRectF PanelRowButton::badgeFrame(double cy) {
    return {double(kPaddingH), cy - MenuItemIcon::kSize / 2.0, double(MenuItemIcon::kSize),
            double(MenuItemIcon::kSize)};
}

QRectF PanelRowButton::beginPaint(QPainter& p, bool highlighted) const {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF row = rect();
    MenuRowHover::paint(p, row, highlighted, theme_);
    return row;
}

void PanelRowButton::paintBadgeAndTitle(QPainter& p, const MenuItemIcon::Options& badge,
                                        double activeness, const QString& title) const {
    const QRectF row = beginPaint(p);
    MenuItemIcon::paint(p, badgeFrame(row.height() / 2), badge, activeness, theme_);
    // The title starts after the padding, the badge and the gap; its width also leaves the padding
    // free on the right.
    const double left = kPaddingH + MenuItemIcon::kSize + kSpacing;
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    p.drawText(QRectF(left, 0, row.width() - left - kPaddingH, row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, title);
}

void PanelRowButton::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void PanelRowButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void PanelRowButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void PanelRowButton::setHovered(bool hovered) {
    // Repeated reports stop here, so hoverChanged() runs once per real change, with hovered_
    // already updated.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    hoverChanged(hovered);
    update();
}

}  // namespace lumaren
