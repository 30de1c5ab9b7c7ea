#include "PanelRowButton.hpp"

#include <QEnterEvent>

namespace lumaren {

PanelRowButton::PanelRowButton(RowContext context, QWidget* parent)
    : QAbstractButton(parent), context_(std::move(context)) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (context_.tapAllowed()) activate();
    });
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
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    hoverChanged(hovered);
    update();
}

}  // namespace lumaren
