#include "LumarenApp/views/foundation/SwitchControl.hpp"

#include <QPainter>

namespace lumaren {

SwitchControl::SwitchControl(platform::MainLoop& loop, const QString& accessibleLabel,
                             QWidget* parent)
    : QAbstractButton(parent), knob_(loop, kPanelResize, 0.002) {
    setCheckable(true);
    setAccessibleName(accessibleLabel);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(kWidth, kHeight);
    knob_.onValue = [this](double) { update(); };
    connect(this, &QAbstractButton::toggled, this, [this] { follow(isVisible()); });
}

void SwitchControl::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void SwitchControl::checkStateSet() {
    QAbstractButton::checkStateSet();
    follow(isVisible());
}

void SwitchControl::nextCheckState() {
    QAbstractButton::nextCheckState();
    // The click's own handlers may have put the state back (a refused change, set under a
    // signal blocker); the toolkit tells no checkStateSet() while a click runs: the knob
    // follows what the click left.
    follow(isVisible());
}

void SwitchControl::follow(bool animated) {
    const double target = isChecked() ? 1.0 : 0.0;
    if (animated)
        knob_.animateTo(target);
    else if (knob_.value() != target || knob_.active())
        knob_.jumpTo(target);
}

void SwitchControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const QRectF track(0.5, 0.5, kWidth - 1, kHeight - 1);
    const double on = knob_.value();
    // The off track, with the accent laid over it as the knob slides to on.
    p.setPen(QPen(theme_.dark ? Theme::white(1.0, 0.12) : Theme::black(0.12), 1));
    p.setBrush(theme_.dark ? Theme::white(1.0, 0.18) : Theme::black(0.09));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    if (on > 0) {
        auto accent = theme_.accent();
        accent.setAlphaF(float(std::clamp(on, 0.0, 1.0)));
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    }
    const double d = kHeight - 2;
    const double x = 1 + std::clamp(on, 0.0, 1.0) * (kWidth - 2 - d);
    p.setPen(QPen(Theme::black(0.18), 0.5));
    p.setBrush(Theme::white(1.0));
    p.drawEllipse(QRectF(x, 1, d, d));
}

}  // namespace lumaren
