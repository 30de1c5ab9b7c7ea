#pragma once

#include <cstddef>
#include <functional>

#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/SliderLook.hpp"

namespace lumaren {

// The looks-like slider: a horizontal slider over 0 … maxValue whose knob is pulled onto whole
// steps. Every change writes the bound position; only letting go of the left button rounds the
// knob onto a step and calls `onRelease`, once. Dragging and keys snap the knob onto a step it
// comes within 0.4 of, and apply nothing. The wheel moves nothing: it goes on to what scrolls.
//
// The control keeps its position on a fine integer scale and reads the pointer itself: the
// style's own track handling page-steps on a click outside the knob and reports neither press
// nor release, so no release could be told apart from a drag.
class MagneticSlider final : public KnobSlider {
public:
    // Fine steps per whole step.
    static constexpr int kScale = 1000;
    // Closer than this to a whole step, a moving knob sits on it.
    static constexpr double kSnap = 0.4;

    MagneticSlider(Binding<double> value, double maxValue, std::function<void()> onRelease,
                   QWidget* parent = nullptr);

    // The owner's new binding, right end and callback: later changes use them; the knob moves
    // to the bound position only when it shows another one.
    void updateControl(Binding<double> value, double maxValue, std::function<void()> onRelease);

    // Where the knob is, in steps.
    double position() const { return double(value()) / kScale; }
    double maxValue() const { return double(maximum()) / kScale; }
    // How often updateControl() moved the knob.
    std::size_t controlWrites() const { return controlWrites_; }
    // The user holds the knob.
    bool isDragging() const { return dragging_; }

    // The position under a point of the track, and the point of the knob's centre at a position
    // (widget coordinates; unclamped).
    double positionAt(double x) const;
    double xFor(double position) const;

    // Where a knob at `position` comes to rest: a release rounds (halves away from zero), any
    // other change snaps within kSnap and otherwise stays.
    static double resting(double position, bool release);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The control's action: settles the knob, writes the binding and, on a release, calls back.
    void changed(bool release);
    void moveKnob(double position);
    void track(double x);
    // Where the knob's centre runs along the groove: its first point and its length.
    struct Travel {
        double start;
        double span;
    };
    Travel travel() const;

    Binding<double> value_;
    std::function<void()> onRelease_;
    bool dragging_ = false;
    std::size_t controlWrites_ = 0;
};

}  // namespace lumaren
