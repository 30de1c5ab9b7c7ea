#pragma once

// The panel window's own views around the blocks: the root that takes presses outside the shell,
// the painted shell and its shadow, and the scrolling column's viewport.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// Qt's widgets are top-down already; a flipped view is a plain clipping widget that can show a
// band colour behind its content.
class FlippedView : public QWidget {
public:
    explicit FlippedView(QWidget* parent = nullptr);
    // None draws nothing behind the content.
    void setBackground(std::optional<QColor> colour);
    std::optional<QColor> background() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> background_;
};

// The scrolling column's window: every wheel event over the column ends here (the app's
// wheel routing brings it here from whatever is under the pointer, a slider included): it
// scrolls the column when the column is taller, and goes no further either way.
class PanelViewport final : public FlippedView {
public:
    explicit PanelViewport(QWidget* parent = nullptr);
    std::function<void(double deltaY)> onScroll;
    std::function<bool()> isScrollable = [] { return false; };
    // A wheel event's vertical delta in points (up is positive).
    static double scrollDelta(const QWheelEvent& event);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// Over the scrolling column: a fade into the panel's backdrop at an edge with more of the column
// beyond it, so a cut-off column shows that it scrolls. Takes no input.
class PanelScrollFade final : public QWidget {
public:
    static constexpr int kHeight = 24;
    explicit PanelScrollFade(QWidget* parent = nullptr);
    void setEdges(bool top, bool bottom, bool dark);
    bool top() const { return top_; }
    bool bottom() const { return bottom_; }
    bool dark() const { return dark_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool top_ = false, bottom_ = false, dark_ = false;
};

// The panel's content view: a left or right press outside the shell closes the panel and goes
// no further; a press inside goes to the shell's views.
class PanelRootView final : public QWidget {
public:
    using QWidget::QWidget;
    QPointer<QWidget> shell;
    std::function<void()> onOutsideClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The shell: the panel's painted backdrop with its rounded corners and rim. Square, where the
// window is opaque (no compositing manager shows the corners' transparency): the backdrop to
// the window's edges, its rim along them, so no corner shows a second shade.
class PanelShellView final : public QWidget {
public:
    explicit PanelShellView(QWidget* parent = nullptr);
    void setDark(bool dark);
    void setBorderWidth(double width);
    double borderWidth() const { return borderWidth_; }
    void setSquare(bool square);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool dark_ = false;
    bool square_ = false;
    double borderWidth_ = 0;
};

// The shadow around the shell: a soft shadow of the panel's rounded shape and a thin dark rim,
// both cut away inside the panel and in a band above it. It covers the whole content view (a
// shadow reaches past its frame); its frame is the model's, in the content view's coordinates
// (y up).
class PanelShadowView final : public QWidget {
public:
    explicit PanelShadowView(QWidget* parent = nullptr);

    struct Shape {
        platform::Rect path;  // the rounded rectangle, in the frame's coordinates (y up)
        double cornerRadius = 16;
        platform::Rect maskOuter;
        platform::Rect maskBand;
        bool operator==(const Shape&) const = default;
    };
    platform::Rect frame() const { return frame_; }
    void setFrame(const platform::Rect& frame) { frame_ = frame; }
    void setShape(const Shape& shape);
    const Shape& shape() const { return shape_; }
    void setStyle(double rimAlpha, double shadowAlpha);
    double rimAlpha() const { return rimAlpha_; }
    double shadowAlpha() const { return shadowAlpha_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::Rect frame_;
    Shape shape_;
    double rimAlpha_ = 0.29;
    double shadowAlpha_ = 0.21;
    QImage blurred_;  // the shadow, redrawn when the shape or its strength changes
};

}  // namespace lumaren
