#include "LumarenApp/views/foundation/SliderLook.hpp"

#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>

namespace lumaren {

void SliderLook::paint(QPainter& p, const Shape& s, const QColor& tint, const Theme& theme,
                       bool pressed, bool enabled) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (!enabled) p.setOpacity(0.5);
    const double t = s.thickness;
    const QRectF track(s.left, s.centreY - t / 2, s.right - s.left, t);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.dark ? Theme::white(1.0, 0.2) : Theme::black(0.1));
    p.drawRoundedRect(track, t / 2, t / 2);
    QRectF filled = track;
    filled.setRight(s.knobX);
    p.setBrush(tint);
    p.drawRoundedRect(filled, t / 2, t / 2);
    const double d = s.knob;
    const QRectF knob(s.knobX - d / 2, s.centreY - d / 2, d, d);
    p.setBrush(Theme::black(0.12));
    p.drawEllipse(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(pressed ? Theme::white(0.94) : Theme::white(1.0));
    p.drawEllipse(knob);
    // The outline, a point wide inside the knob's edge: it sets the white knob off a white card
    // (and the light panel) all round, where the shadow alone shows only below it.
    p.setPen(QPen(Theme::outline(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
}

KnobSlider::KnobSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::NoTicks);
}

void KnobSlider::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void KnobSlider::setTint(const QColor& tint) {
    if (tint_ == tint) return;
    tint_ = tint;
    update();
}

QColor KnobSlider::tint() const {
    return tint_.isValid() ? tint_ : theme_.accent();
}

SliderLook::Shape KnobSlider::shape() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    constexpr double kThickness = 4;
    // The track's ends sit a little outside the knob's travel, as the value slider's do.
    const double travelLeft = groove.x() + handle.width() / 2.0;
    const double travelRight = groove.x() + groove.width() - handle.width() / 2.0;
    SliderLook::Shape shape;
    shape.left = travelLeft - kThickness;
    shape.right = travelRight + kThickness;
    shape.centreY = height() / 2.0;
    shape.knobX = handle.x() + handle.width() / 2.0;
    shape.thickness = kThickness;
    // The knob is the style's handle, drawn whole: one any larger loses its outline to the
    // control's edges above and below it, and at either end of its travel.
    shape.knob = std::min(handle.width(), handle.height());
    return shape;
}

void KnobSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    SliderLook::paint(p, shape(), tint(), theme_, isSliderDown(), isEnabled());
}

}  // namespace lumaren
