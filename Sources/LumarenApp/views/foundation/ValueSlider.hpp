#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "LumarenApp/views/foundation/SliderLook.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

namespace lumaren {

// The platform's continuous slider over a double value: a capsule track filled in the tint up to
// a round knob. Every user gesture is one edit reported as editing start, value changes, editing
// end: a press on the knob, a press on the track (the knob jumps under the pointer, no page
// step), a drag, and each key or accessibility step on its own. The wheel is no edit: it goes
// on to what scrolls. A value set by code reports nothing. Accessibility reads it as a slider with
// its label and, by default, the whole part of the value followed by a percent sign.
class ValueSlider final : public QWidget, public ThemedView {
public:
    enum class ControlSize { small, regular };

    // The knob's centre runs from this far inside the left edge to as far inside the right one.
    static constexpr double kInset = 10;

    explicit ValueSlider(const QString& accessibleLabel, QWidget* parent = nullptr);
    ~ValueSlider() override;

    double value() const { return value_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    // By code: clamped to the range, reported to no one.
    void setValue(double value);
    // A range whose bounds are swapped or not finite is ignored; the value is clamped into it
    // silently.
    void setRange(double minimum, double maximum);
    // How far a key or accessibility step moves the value; Page Up/Down move ten.
    void setStep(double step) { step_ = step; }
    double step() const { return step_; }

    void setTheme(const Theme& theme) override;
    const Theme& theme() const { return theme_; }
    // The fill and knob-side tint; an invalid colour means the theme's accent.
    void setTint(const QColor& tint);
    QColor tint() const;
    void setControlSize(ControlSize size);
    ControlSize controlSize() const { return size_; }

    // The accessible value text; the default is the whole part of the value and "%".
    void setValueText(std::function<QString(double)> text) { valueText_ = std::move(text); }
    QString valueText() const;

    // True while a press holds the knob or a step is being reported.
    bool isEditing() const { return editing_; }
    // The knob centre's x for a value (its range mapped onto the inset track).
    double xForValue(double value) const;
    double valueForX(double x) const;
    // Where the track and the knob are drawn now.
    SliderLook::Shape shape() const;

    // Editing start (true) and end (false).
    std::function<void(bool)> onEditingChanged;
    // Each value the user moves the slider to (never a value set by code).
    std::function<void(double)> onValueChanged;

    // A whole step as an edit of its own (keys, accessibility actions).
    void stepBy(double delta);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent*) override;

private:
    double knobDiameter() const;
    void beginEdit();
    void endEdit();
    // A user's value: clamped, stored, repainted and reported when it differs.
    void userValue(double value);

    Theme theme_;
    QColor tint_;
    ControlSize size_ = ControlSize::small;
    double minimum_ = 0, maximum_ = 100, value_ = 0, step_ = 1;
    bool editing_ = false;
    bool pressed_ = false;
    double grabOffset_ = 0;  // pointer x minus knob centre at the press
    std::function<QString(double)> valueText_;
};

}  // namespace lumaren
