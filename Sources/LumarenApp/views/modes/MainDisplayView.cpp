/*
 * Shows whether a display is the main one and lets a tap make it so. MainDisplayView makes one
 * MainDisplayAction and shares it with its row: a tap goes from the row to the action, and the
 * outcome comes back through two signals, the display's isMain, which redraws the row, and the
 * action's errorMessage, which fills the label under it. The row reads the main state from the
 * display each time it needs it and keeps no copy.
 */
#include "LumarenApp/views/modes/MainDisplayView.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "LumarenApp/views/panel/MenuItemIcon.hpp"

namespace lumaren {

MainDisplayView::MainDisplayView(RowContext context, std::shared_ptr<DisplayInfo> display,
                                 MainDisplayAction::Services services, QWidget* parent)
    : QWidget(parent) {
    // Translated before the services move into the action, because the handler below puts the
    // action's message on screen without translating it.
    services.failureText = context.text(services.failureText).toStdString();
    action_ = MainDisplayAction::make(display, std::move(services));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row_ = new MainDisplayRow(context, action_, this);
    column->addWidget(row_);
    error_ = new QLabel(this);
    error_->setFont(Theme::caption());
    error_->setContentsMargins(PanelRowButton::kPaddingH, 0, PanelRowButton::kPaddingH, 4);
    auto palette = error_->palette();
    palette.setColor(QPalette::WindowText, Theme{}.tint(Theme::Tint::red));
    error_->setPalette(palette);
    error_->hide();
    column->addWidget(error_);
    connections_.push_back(display->isMain.didChange.connect([this](bool) {
        // The painted text comes from label() at the next paint, but the accessible name is a
        // stored copy and has to be set again.
        row_->setAccessibleName(row_->label());
        row_->update();
    }));
    connections_.push_back(action_->errorMessage.didChange.connect([this](const auto& text) {
        error_->setText(text ? QString::fromStdString(*text) : QString());
        error_->setVisible(text.has_value());
    }));
}

QAbstractButton& MainDisplayView::row() {
    return *row_;
}

void MainDisplayView::setTheme(const Theme& theme) {
    row_->setTheme(theme);
}

MainDisplayRow::MainDisplayRow(RowContext context, std::shared_ptr<MainDisplayAction> action,
                               QWidget* parent)
    : PanelRowButton(std::move(context), parent), action_(std::move(action)) {
    setAccessibleName(label());
}

bool MainDisplayRow::isPassive() const {
    return action_->display->isMain.get();
}

QString MainDisplayRow::label() const {
    return context_.text(isPassive() ? "Current Main Display" : "Set as Main Display");
}

void MainDisplayRow::activate() {
    // A tap on the display that is already main does nothing.
    if (!isPassive()) action_->tap();
}

void MainDisplayRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool passive = isPassive();
    // The highlight is asked for only while a tap would have an effect.
    const QRectF row = beginPaint(p, !passive && isHovered());
    const double cy = row.height() / 2;
    MenuItemIcon::paint(p, badgeFrame(cy), {"m.circle.fill", Theme::Tint::blue, passive, 13},
                        passive ? 1 : 0, theme_);
    const double labelLeft = kPaddingH + MenuItemIcon::kSize + kSpacing;
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    p.drawText(QRectF(labelLeft, 0, row.width() - labelLeft - kPaddingH, row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, label());
}

}  // namespace lumaren
