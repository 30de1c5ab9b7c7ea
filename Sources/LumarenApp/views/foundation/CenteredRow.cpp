/*
 * Lays out a title and a detail beside one replaceable control, and builds a switch row on top of
 * that. Both ways of supplying a control end in `setControl`, which keeps at most one in the
 * layout, and theme changes end in `restyle`, which recolours the two labels. In the switch row a
 * user's flip goes to the binding and is then read back, while `refresh` carries values the other
 * way without writing them again.
 */
#include "LumarenApp/views/foundation/CenteredRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/SwitchControl.hpp"

namespace lumaren {

CenteredRow::CenteredRow(const QString& title, const QString& detail, QWidget* control,
                         QWidget* parent)
    : QWidget(parent) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kSpacing);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTextSpacing);
    texts->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(Theme::body());
    title_->setTextFormat(Qt::PlainText);
    detail_ = new QLabel(detail, this);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setFont(Theme::font(kDetailSize));
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    // A row of its detail alone (an explanation beside a button) keeps no line for a title.
    title_->setVisible(!title.isEmpty());
    // The texts take the free width, which keeps the control at the trailing edge.
    layout_->addLayout(texts, 1);
    setControl(control);
    restyle();
}

void CenteredRow::setTitle(const QString& title) {
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
}
void CenteredRow::setDetail(const QString& detail) {
    detail_->setText(detail);
}
QString CenteredRow::title() const {
    return title_->text();
}
QString CenteredRow::detail() const {
    return detail_->text();
}

// The old control is deleted at once, not later, so this must not be called from one of that
// control's own signals. Null leaves a row of text only.
void CenteredRow::setControl(QWidget* control) {
    // Without this, passing the current control again would delete it and then add the dangling
    // pointer.
    if (control_ == control) return;
    if (control_) {
        layout_->removeWidget(control_);
        delete control_;
    }
    control_ = control;
    if (control_) {
        control_->setParent(this);
        layout_->addWidget(control_, 0, Qt::AlignVCenter);
        control_->show();
    }
}

void CenteredRow::setTheme(const Theme& theme) {
    theme_ = theme;
    restyle();
}

void CenteredRow::restyle() {
    auto colour = [](QLabel* label, const QColor& c) {
        // Starts from the label's own palette so that its other colour roles stay as they are.
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, c);
        label->setPalette(pal);
    };
    colour(title_, theme_.primary());
    colour(detail_, theme_.secondary());
}

CenteredToggle::CenteredToggle(platform::MainLoop& loop, const QString& title,
                               const QString& detail, Binding<bool> isOn, QWidget* parent)
    : CenteredRow(title, detail, nullptr, parent), isOn_(std::move(isOn)) {
    switch_ = new SwitchControl(loop, title);
    // Set before the connection below, so the starting value is not written back to the binding.
    switch_->setChecked(isOn_.get());
    setControl(switch_);
    QObject::connect(switch_, &QAbstractButton::toggled, switch_, [this](bool on) {
        isOn_.set(on);
        // If the binding now holds something other than `on`, the switch goes back to what it
        // holds.
        refresh();
    });
}

void CenteredToggle::setTheme(const Theme& theme) {
    CenteredRow::setTheme(theme);
    switch_->setTheme(theme);
}

bool CenteredToggle::isOn() const {
    return switch_->isChecked();
}

void CenteredToggle::refresh() {
    const bool on = isOn_.get();
    if (switch_->isChecked() == on) return;
    // `setChecked` would emit `toggled`, whose handler would write to the binding.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(on);
}

}  // namespace lumaren
