/*
 * A horizontal slider that keeps a value within a range and takes input from mouse, keyboard and
 * accessibility. Input ends in userValue(), which clamps, repaints and reports, while setValue()
 * and setRange() change the value without calling back. Each user change lies between
 * onEditingChanged(true) and onEditingChanged(false): a drag is one such edit, and a key press or
 * accessibility action outside a drag is its own. Callbacks may delete the slider, so code that
 * goes on using it after one checks a QPointer first.
 */
#include "LumarenApp/views/foundation/ValueSlider.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace lumaren {

namespace {

// Accessibility sees a slider: its value and bounds, settable to a new value, and the
// increase/decrease actions; every change it makes is a step of its own, reported as an edit.
class AccessibleValueSlider final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleValueSlider(ValueSlider* w) : QAccessibleWidget(w, QAccessible::Slider) {}

    // The cast holds because the factory below creates this interface for a ValueSlider alone.
    ValueSlider* slider() const { return static_cast<ValueSlider*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The result travels as void*, so the cast to the value interface must come first: it is
        // the second base and its address differs from that of this.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return slider()->valueText();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // The target is turned into a distance so that it passes through stepBy() and is reported
        // as an edit. From 40, a target of 55 steps by 15; a target beyond the range stops at the
        // bound.
        if (ok && std::isfinite(v)) slider()->stepBy(v - slider()->value());
    }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->step(); }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString& name) override {
        if (!slider()->isEnabled()) return;
        if (name == increaseAction()) slider()->stepBy(slider()->step());
        if (name == decreaseAction()) slider()->stepBy(-slider()->step());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    // The slider has no meta-object of its own, so it is asked for as a plain widget.
    if (className == QLatin1String("QWidget") && object && object->isWidgetType())
        if (auto* slider = dynamic_cast<ValueSlider*>(object))
            return new AccessibleValueSlider(slider);
    // Null tells Qt that this factory has no answer, and it goes on looking elsewhere.
    return nullptr;
}

}  // namespace

ValueSlider::ValueSlider(const QString& accessibleLabel, QWidget* parent) : QWidget(parent) {
    // A static local runs its initialiser once, so the first slider installs the factory for all
    // later ones.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("ValueSlider"));
    setAccessibleName(accessibleLabel);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ValueSlider::~ValueSlider() = default;

// Does not call onValueChanged, so an owner can write a value back from that callback without a
// loop. NaN is turned away first because clamp would let it through.
void ValueSlider::setValue(double value) {
    if (!std::isfinite(value)) return;
    const double v = std::clamp(value, minimum_, maximum_);
    if (v == value_) return;
    value_ = v;
    update();
}

// An inverted range is refused since std::clamp needs minimum <= maximum; equal bounds are
// allowed. The value follows silently: 80 in a range cut to 0–50 becomes 50.
void ValueSlider::setRange(double minimum, double maximum) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || maximum < minimum) return;
    if (minimum == minimum_ && maximum == maximum_) return;
    minimum_ = minimum;
    maximum_ = maximum;
    value_ = std::clamp(value_, minimum_, maximum_);
    update();
}

void ValueSlider::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void ValueSlider::setTint(const QColor& tint) {
    if (tint_ == tint) return;
    tint_ = tint;
    update();
}

QColor ValueSlider::tint() const {
    // An invalid colour means no tint was chosen, so setTint(QColor()) returns the slider to the
    // theme's accent.
    return tint_.isValid() ? tint_ : theme_.accent();
}

void ValueSlider::setControlSize(ControlSize size) {
    if (size_ == size) return;
    size_ = size;
    updateGeometry();
    update();
}

QString ValueSlider::valueText() const {
    if (valueText_) return valueText_(value_);
    // Truncates rather than rounds: 49.9 reads as "49%".
    return QString::number(static_cast<long long>(std::trunc(value_))) + QLatin1Char('%');
}

// Gives the knob's centre, which travels between the two insets: 50 in a range of 0–200 lies a
// quarter of the way along. With equal bounds it rests at the left end, avoiding a division by
// zero.
double ValueSlider::xForValue(double value) const {
    const double span = maximum_ - minimum_;
    const double track = std::max(0.0, width() - 2 * kInset);
    const double f = span > 0 ? std::clamp((value - minimum_) / span, 0.0, 1.0) : 0.0;
    return kInset + f * track;
}

// The inverse of xForValue(). Positions beyond the track give the nearer bound, and a widget too
// narrow to have a track gives the minimum.
double ValueSlider::valueForX(double x) const {
    const double track = width() - 2 * kInset;
    if (track <= 0) return minimum_;
    const double f = std::clamp((x - kInset) / track, 0.0, 1.0);
    return minimum_ + f * (maximum_ - minimum_);
}

double ValueSlider::knobDiameter() const {
    return size_ == ControlSize::regular ? 20 : 16;
}

QSize ValueSlider::sizeHint() const {
    return {160, size_ == ControlSize::regular ? 24 : 20};
}

QSize ValueSlider::minimumSizeHint() const {
    return {int(2 * kInset + 20), sizeHint().height()};
}

// The flag changes before the callback, here and in endEdit(), so a nested call does nothing and
// each start is matched by one end. The callback comes last, as it may delete the slider.
void ValueSlider::beginEdit() {
    if (editing_) return;
    editing_ = true;
    if (onEditingChanged) onEditingChanged(true);
}

void ValueSlider::endEdit() {
    if (!editing_) return;
    editing_ = false;
    if (onEditingChanged) onEditingChanged(false);
}

// Reports only a real change: pushing past a bound the value already sits on calls nothing.
void ValueSlider::userValue(double value) {
    if (!std::isfinite(value)) return;
    const double v = std::clamp(value, minimum_, maximum_);
    if (v == value_) return;
    value_ = v;
    update();
    if (onValueChanged) onValueChanged(v);
}

void ValueSlider::stepBy(double delta) {
    if (!isEnabled() || !std::isfinite(delta)) return;
    // Inside a drag the step joins that edit; otherwise it is an edit of its own.
    if (editing_) {
        userValue(value_ + delta);
        return;
    }
    // Becomes null if a callback deletes the slider, hence the test after each call that can
    // report. A step that changes nothing, such as Home at the minimum, still opens and closes an
    // edit.
    QPointer<ValueSlider> self(this);
    beginEdit();
    if (!self) return;
    userValue(value_ + delta);
    if (!self) return;
    endEdit();
}

void ValueSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || pressed_) {
        e->ignore();
        return;
    }
    const double x = e->position().x();
    // Taken before beginEdit(), so the test below uses the knob as it stood at the press even if
    // the callback sets another value.
    const double knob = xForValue(value_);
    pressed_ = true;
    QPointer<ValueSlider> self(this);
    beginEdit();
    if (!self) return;
    // Only the horizontal distance counts: a regular knob is caught within 10 pixels either side
    // of its centre, at any height.
    if (std::abs(x - knob) <= knobDiameter() / 2) {
        grabOffset_ = x - knob;  // the knob, held where it was taken
    } else {
        grabOffset_ = 0;  // the track: the knob jumps under the pointer
        userValue(valueForX(x));
    }
    e->accept();
}

void ValueSlider::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_) return;
    // Subtracting the grab offset keeps the knob from jumping: taken at 106 with its centre at
    // 100, it is centred at 110 when the pointer reaches 116.
    userValue(valueForX(e->position().x() - grabOffset_));
}

void ValueSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    // Cleared before endEdit(), so a callback that hides or disables the slider does not end the
    // edit a second time.
    pressed_ = false;
    endEdit();
}

void ValueSlider::keyPressEvent(QKeyEvent* e) {
    double delta = 0;
    switch (e->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            delta = -step_;
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            delta = step_;
            break;
        case Qt::Key_PageUp:
            delta = 10 * step_;
            break;
        case Qt::Key_PageDown:
            delta = -10 * step_;
            break;
        case Qt::Key_Home:
            // Home and End are expressed as distances to the bound, so they share the path of the
            // other keys through stepBy().
            delta = minimum_ - value_;
            break;
        case Qt::Key_End:
            delta = maximum_ - value_;
            break;
        default:
            QWidget::keyPressEvent(e);
            return;
    }
    stepBy(delta);
}

void ValueSlider::hideEvent(QHideEvent* e) {
    // A slider that leaves the screen in the middle of a press never sees its release.
    if (pressed_) {
        pressed_ = false;
        endEdit();
    }
    QWidget::hideEvent(e);
}

void ValueSlider::changeEvent(QEvent* e) {
    // Qt sends a disabled widget no mouse events, so the release would not arrive and the edit
    // would stay open.
    if (e->type() == QEvent::EnabledChange && !isEnabled() && pressed_) {
        pressed_ = false;
        endEdit();
    }
    QWidget::changeEvent(e);
}

SliderLook::Shape ValueSlider::shape() const {
    SliderLook::Shape shape;
    shape.thickness = size_ == ControlSize::regular ? 5 : 4;
    // The track reaches one thickness beyond the knob's travel at both ends, so at either bound
    // the knob's centre still lies inside it.
    shape.left = kInset - shape.thickness;
    shape.right = width() - (kInset - shape.thickness);
    shape.centreY = height() / 2.0;
    shape.knobX = xForValue(value_);
    shape.knob = knobDiameter();
    return shape;
}

void ValueSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The tint is resolved at each paint, so a theme change alone recolours a slider that uses the
    // accent.
    SliderLook::paint(p, shape(), tint(), theme_, pressed_, isEnabled());
}

}  // namespace lumaren
