/*
 * Shows a bound boolean as a switch, in a form look built from child widgets or a panel look whose
 * badge and label are painted here. A flip goes from the switch to flipped(), which writes the
 * binding and then calls refresh(). That reads the binding back and brings the switch and the
 * badge in line with it, so the bound value decides what is shown. Changes made elsewhere appear
 * only once refresh() is called.
 */
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"

namespace lumaren {

// The badge's animator takes its loop from context_, which is declared before it and so already
// initialized; the loop must not be null.
SettingSwitchRow::SettingSwitchRow(RowContext context, Options options, Binding<bool> isOn,
                                   QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      options_(std::move(options)),
      isOn_(std::move(isOn)),
      badge_(*context_.loop, kPanelResize, 0.002) {
    on_ = isOn_.get();
    // The badge starts at its end position without animating, and the repaint callback is attached
    // only afterwards.
    badge_.jumpTo(on_ ? 1 : 0);
    badge_.onValue = [this](double) { update(); };
    auto* layout = new QHBoxLayout(this);
    const auto label = context_.text(options_.label);
    if (options_.inForm) {
        // A form's setting row: the label on the leading side, the switch at the trailing edge,
        // as every other setting of the settings pages.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(CenteredRow::kSpacing);
        label_ = new QLabel(label, this);
        label_->setObjectName(QStringLiteral("title"));
        label_->setFont(Theme::body());
        label_->setTextFormat(Qt::PlainText);
        layout->addWidget(label_, 1);
    } else {
        layout->setContentsMargins(PanelRowButton::kPaddingH, PanelRowButton::kPaddingV,
                                   PanelRowButton::kPaddingH, PanelRowButton::kPaddingV);
        // In the panel look the label is painted, not laid out, so the stretch fills its place and
        // pushes the switch to the trailing edge.
        layout->addStretch(1);
    }
    switch_ = new SwitchControl(*context_.loop, label, this);
    switch_->setChecked(on_);
    layout->addWidget(switch_, 0, Qt::AlignVCenter);
    // Connected after the initial setChecked(), so building the row does not write to the binding.
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { flipped(on); });
    control()->setEnabled(!options_.disabled);
    restyle();
}

QAbstractButton* SettingSwitchRow::control() const {
    return switch_;
}

void SettingSwitchRow::restyle() {
    if (!label_) return;
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, theme_.primary());
    label_->setPalette(pal);
}

QSize SettingSwitchRow::sizeHint() const {
    if (options_.inForm) return QWidget::sizeHint();
    return {PanelRowButton::kWidth, PanelRowButton::kHeight};
}

// If the binding did not take the new value, the read in refresh() turns the switch back.
void SettingSwitchRow::flipped(bool on) {
    isOn_.set(on);
    refresh();
}

void SettingSwitchRow::refresh() {
    const bool on = isOn_.get();
    if (control()->isChecked() != on) {
        // Without the blocker, toggled would call flipped() and write the value just read back
        // into the binding.
        const QSignalBlocker quiet(control());
        control()->setChecked(on);
    }
    // on_ is the value the badge last headed for; an unchanged value starts no new animation.
    if (on == on_) return;
    on_ = on;
    badge_.animateTo(on ? 1 : 0);
}

void SettingSwitchRow::setDisabled(bool disabled) {
    options_.disabled = disabled;
    control()->setEnabled(!disabled);
}

void SettingSwitchRow::setTheme(const Theme& theme) {
    theme_ = theme;
    switch_->setTheme(theme);
    restyle();
    update();
}

void SettingSwitchRow::setIcon(std::string icon) {
    if (icon == options_.icon) return;
    options_.icon = std::move(icon);
    update();
}

void SettingSwitchRow::paintEvent(QPaintEvent*) {
    if (options_.inForm) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double cy = height() / 2.0;
    constexpr double left = PanelRowButton::kPaddingH;
    MenuItemIcon::paint(
        p, QRectF(left, cy - MenuItemIcon::kSize / 2.0, MenuItemIcon::kSize, MenuItemIcon::kSize),
        {options_.icon, options_.color, on_, 13}, badge_.value(), theme_);
    const double labelLeft = left + MenuItemIcon::kSize + PanelRowButton::kSpacing;
    // The label ends one spacing before the switch: with the switch at x 250 it may reach 242, and
    // longer text is elided.
    const double labelWidth = switch_->x() - PanelRowButton::kSpacing - labelLeft;
    const auto body = Theme::body();
    p.setFont(body);
    p.setPen(theme_.primary());
    p.drawText(
        QRectF(labelLeft, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(body).elidedText(context_.text(options_.label), Qt::ElideRight, labelWidth));
}

}  // namespace lumaren
