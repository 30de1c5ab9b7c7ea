#pragma once

#include <QColor>
#include <QSlider>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

class QPainter;

namespace lumaren {

// The one look of the app's sliders: a capsule track filled in the tint up to a round white
// knob with a soft shadow and the look's grey outline (which sets it off a white card), dimmed
// when disabled. Every slider draws through it, so a knob looks the same in the panel, the
// settings pages and the image adjustments.
struct SliderLook {
    // Where the parts go, in the widget's coordinates.
    struct Shape {
        double left = 0;  // the track's ends
        double right = 0;
        double centreY = 0;
        double knobX = 0;  // the knob's centre
        double thickness = 4;
        double knob = 16;  // the knob's diameter
    };

    static void paint(QPainter& p, const Shape& shape, const QColor& tint, const Theme& theme,
                      bool pressed, bool enabled);
};

// A toolkit slider drawn in the shared look, for controls that keep the toolkit's slider
// behaviour (steps, tracking, its signals). The knob sits where the style puts its handle, so a
// press on the drawn knob takes the handle.
class KnobSlider : public QSlider, public ThemedView {
public:
    explicit KnobSlider(QWidget* parent = nullptr);

    void setTheme(const Theme& theme) override;
    const Theme& theme() const { return theme_; }
    // The fill; an invalid colour means the theme's accent.
    void setTint(const QColor& tint);
    QColor tint() const;
    // Where the track and the knob are drawn now.
    SliderLook::Shape shape() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Theme theme_;
    QColor tint_;
};

}  // namespace lumaren
