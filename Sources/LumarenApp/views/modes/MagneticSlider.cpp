/*
 * Turns pointer and key input into a position on an integer scale and passes it to a binding. A
 * press or move goes through track() to changed(false); a release places the knob and calls
 * changed(true), which also runs the release callback. The mouse handlers share dragging_: a press
 * sets it, and moves and releases without it are ignored.
 */
#include "LumarenApp/views/modes/MagneticSlider.hpp"

#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

namespace lumaren {

namespace {

// Rounds to the nearest fine step: 1.2344 becomes 1234.
int fine(double position) {
    return int(std::lround(position * MagneticSlider::kScale));
}

}  // namespace

MagneticSlider::MagneticSlider(Binding<double> binding, double maxValue,
                               std::function<void()> onRelease, QWidget* parent)
    : KnobSlider(parent), value_(std::move(binding)), onRelease_(std::move(onRelease)) {
    setMinimum(0);
    setMaximum(fine(std::max(0.0, maxValue)));
    // Keys move by whole steps.
    setSingleStep(kScale);
    setPageStep(kScale);
    setTickPosition(QSlider::NoTicks);
    setTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The range must be set first, because setValue() clamps to it.
    setValue(fine(value_.get ? value_.get() : 0.0));
}

void MagneticSlider::updateControl(Binding<double> binding, double maxValue,
                                   std::function<void()> onRelease) {
    value_ = std::move(binding);
    onRelease_ = std::move(onRelease);
    setMaximum(fine(std::max(0.0, maxValue)));
    const int bound = fine(value_.get ? value_.get() : 0.0);
    if (bound != value()) {
        setValue(bound);
        ++controlWrites_;
    }
}

// While moving, 2.3 snaps to 2 (0.3 away) but 2.45 stays; on release 2.45 gives 2 and 2.5 gives 3.
double MagneticSlider::resting(double position, bool release) {
    const double whole = std::round(position);
    if (release) return whole;
    return std::abs(position - whole) < kSnap ? whole : position;
}

// A groove at x 0, 200 wide, with a 20 wide knob gives start 10 and span 180; with maxValue 3, x
// 70 is then position 1. The span is at least 1, so positionAt() never divides by zero.
MagneticSlider::Travel MagneticSlider::travel() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect knob =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    return {groove.x() + knob.width() / 2.0, double(std::max(1, groove.width() - knob.width()))};
}

double MagneticSlider::positionAt(double x) const {
    const auto [start, span] = travel();
    return (x - start) / span * maxValue();
}

double MagneticSlider::xFor(double position) const {
    const auto [start, span] = travel();
    return maxValue() > 0 ? start + position / maxValue() * span : start;
}

// Clamping here lets callers pass positions from a pointer beyond the groove.
void MagneticSlider::moveKnob(double position) {
    setValue(std::clamp(fine(position), minimum(), maximum()));
}

// The knob settles before the write, so the binding receives the snapped or rounded value, and the
// write precedes the release callback, which can rely on it.
void MagneticSlider::changed(bool release) {
    moveKnob(resting(position(), release));
    // Copies: the callbacks may replace this control's binding or callback.
    const auto write = value_.set;
    const auto released = onRelease_;
    if (write) write(position());
    if (release && released) released();
}

void MagneticSlider::track(double x) {
    moveKnob(positionAt(x));
    changed(false);
}

void MagneticSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    dragging_ = true;
    setSliderDown(true);
    track(event->position().x());
    event->accept();
}

void MagneticSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    track(event->position().x());
    event->accept();
}

void MagneticSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        event->ignore();
        return;
    }
    // Cleared before changed(true), so the callbacks already see isDragging() as false.
    dragging_ = false;
    moveKnob(positionAt(event->position().x()));
    setSliderDown(false);
    changed(true);
    event->accept();
}

void MagneticSlider::keyPressEvent(QKeyEvent* event) {
    const int before = value();
    QSlider::keyPressEvent(event);
    // A key that leaves the value as it was, such as one pressed at the end of the range, writes
    // nothing.
    if (value() != before) changed(false);
}

void MagneticSlider::wheelEvent(QWheelEvent* event) {
    // No edit: the wheel goes on to what scrolls.
    event->ignore();
}

}  // namespace lumaren
