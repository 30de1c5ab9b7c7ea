/*
 * Paints the panel window's backdrop, border, shadow and edge fades, and sorts out wheel scrolling
 * and presses outside the shell. The setters compare the new value with the old one and ask for a
 * repaint only on a change. The shadow is the costly part: its blurred image is built during a
 * paint and kept until a setter clears it, while the rim is drawn at each paint. Input handlers
 * decide whether an event concerns them and leave the action to callbacks set from outside.
 */
#include "LumarenApp/shell/PanelWindowViews.hpp"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/WheelScrolling.hpp"

namespace lumaren {

namespace {

// A frame given y up inside a parent `height` tall, as Qt's top-down rectangle (fractional).
QRectF topDownF(const platform::Rect& r, double height) {
    // With y up the top edge is maxY, so it is measured down from the parent's height: a rectangle
    // from y 10 to 30 in a parent 100 tall starts at 70.
    return {r.minX(), height - r.maxY(), r.size.width, r.size.height};
}

// Three box blurs of the alpha channel come close to a Gaussian of the given radius.
void blurAlpha(QImage& image, double radius) {
    // This is the reach to each side, so one average covers 2 * box + 1 pixels: a radius of 10
    // gives a box of 5 and a window of 11. The lower bound of 1 matters because a box of 0 would
    // average each pixel with itself and blur nothing.
    const int box = std::max(1, int(std::lround(radius / 2)));
    const int w = image.width(), h = image.height();
    // The pixels once: a scan line asked for per pixel costs more than the blur itself.
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Long enough for a row or a column, so one buffer serves both directions.
    std::vector<int> line(std::max(w, h));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            // Offset 3 is the alpha byte of a 32-bit ARGB pixel on a little-endian machine. The
            // colour bytes are not touched, so the blur suits an image of a single colour: here
            // black, which transparent pixels hold too.
            uchar* const first = horizontal ? bits + o * stride + 3 : bits + o * 4 + 3;
            const qsizetype step = horizontal ? 4 : stride;
            auto at = [&](int i) -> uchar& { return first[i * step]; };
            // The line is copied first, because averages written in place would otherwise feed
            // into the sums of the pixels after them.
            for (int i = 0; i < inner; ++i) line[i] = at(i);
            int sum = 0;
            // The first window is centred on pixel 0. Positions past either end repeat the edge
            // pixel, so the divisor stays the same everywhere.
            for (int i = -box; i <= box; ++i) sum += line[std::clamp(i, 0, inner - 1)];
            for (int i = 0; i < inner; ++i) {
                at(i) = uchar(sum / (2 * box + 1));
                // Slides the window by one pixel: with a box of 5, going from pixel 10 to 11 adds
                // pixel 16 and drops pixel 5. The cost per pixel therefore does not grow with the
                // radius.
                sum += line[std::min(i + box + 1, inner - 1)] - line[std::max(i - box, 0)];
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

}  // namespace

FlippedView::FlippedView(QWidget* parent) : QWidget(parent) {}

void FlippedView::setBackground(std::optional<QColor> colour) {
    if (colour == background_) return;
    background_ = colour;
    update();
}

void FlippedView::paintEvent(QPaintEvent*) {
    if (!background_) return;
    QPainter p(this);
    p.fillRect(rect(), *background_);
}

PanelViewport::PanelViewport(QWidget* parent) : FlippedView(parent) {
    WheelScrolling::markScrolling(*this);
}

double PanelViewport::scrollDelta(const QWheelEvent& event) {
    // A pixel delta is used as it is when there is one. A purely sideways movement is not null
    // either, so it gives 0 and does not fall through to the angle. Below, an angle of 120 gives
    // 30 points and 60 gives 15.
    if (!event.pixelDelta().isNull()) return event.pixelDelta().y();
    // One notch of a wheel (120 eighths of a degree) scrolls three lines.
    return event.angleDelta().y() / 120.0 * 30;
}

void PanelViewport::wheelEvent(QWheelEvent* event) {
    // Both callbacks are tested before use, since calling an empty std::function throws.
    if (isScrollable && isScrollable() && onScroll) onScroll(scrollDelta(*event));
    // Never handed on, scrollable or not.
    event->accept();
}

PanelScrollFade::PanelScrollFade(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanelScrollFade::setEdges(bool top, bool bottom, bool dark) {
    if (top == top_ && bottom == bottom_ && dark == dark_) return;
    top_ = top;
    bottom_ = bottom;
    dark_ = dark;
    update();
}

void PanelScrollFade::paintEvent(QPaintEvent*) {
    if (!top_ && !bottom_) return;
    QPainter p(this);
    QColor solid = Theme::Panel::backdrop(dark_);
    solid.setAlphaF(1.0f);
    // The fade ends in the backdrop's own colour at zero alpha, so only the opacity changes along
    // it.
    QColor clear = solid;
    clear.setAlphaF(0.0f);
    // Each fade gets at most half the view, so two fades meet in the middle instead of
    // overlapping: a view 30 high gives 15 each, not 24.
    const double h = std::min<double>(kHeight, height() / 2.0);
    if (top_) {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, solid);
        g.setColorAt(1, clear);
        p.fillRect(QRectF(0, 0, width(), h), g);
    }
    if (bottom_) {
        QLinearGradient g(0, height() - h, 0, height());
        g.setColorAt(0, clear);
        g.setColorAt(1, solid);
        p.fillRect(QRectF(0, height() - h, width(), h), g);
    }
}

void PanelRootView::mousePressEvent(QMouseEvent* event) {
    const bool button = event->button() == Qt::LeftButton || event->button() == Qt::RightButton;
    // The shell is a QPointer and reads as null once the widget is gone; presses then take Qt's
    // usual route. Its geometry is relative to its parent, so the shell must be a direct child of
    // this view for the test to hold.
    if (button && shell && !shell->geometry().contains(event->position().toPoint())) {
        if (onOutsideClick) onOutsideClick();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

PanelShellView::PanelShellView(QWidget* parent) : QWidget(parent) {}

void PanelShellView::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    update();
}

void PanelShellView::setBorderWidth(double width) {
    if (width == borderWidth_) return;
    borderWidth_ = width;
    update();
}

void PanelShellView::setSquare(bool square) {
    if (square == square_) return;
    square_ = square;
    update();
}

void PanelShellView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (square_) {
        // Nothing shows through an opaque window: the backdrop at full strength, as the
        // column's edge fades take it.
        QColor solid = Theme::Panel::backdrop(dark_);
        solid.setAlphaF(1.0f);
        p.fillRect(rect(), solid);
        if (borderWidth_ > 0) {
            // The ring between the edges and a rectangle the rim's width inside, filled once.
            QPainterPath ring;
            // With odd-even filling, the area inside both rectangles counts twice and stays empty,
            // which leaves just the ring.
            ring.setFillRule(Qt::OddEvenFill);
            ring.addRect(QRectF(rect()));
            ring.addRect(
                QRectF(rect()).adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_));
            p.fillPath(ring, Theme::Panel::shellBorder());
        }
        return;
    }
    const double r = Theme::Panel::kCornerRadius;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(shape, Theme::Panel::backdrop(dark_));
    if (borderWidth_ > 0) {
        // A pen is centred on its path, so the path moves in by half the width to keep the whole
        // stroke inside the widget: a width of 1 puts it 0.5 in. The radius shrinks by as much,
        // which keeps the corners concentric.
        const double half = borderWidth_ / 2;
        p.setPen(QPen(Theme::Panel::shellBorder(), borderWidth_));
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), r - half, r - half);
    }
}

PanelShadowView::PanelShadowView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanelShadowView::setShape(const Shape& shape) {
    if (shape == shape_) return;
    shape_ = shape;
    // Clearing the image is what makes the next paint build the shadow again; update() alone would
    // draw the old one.
    blurred_ = {};
    update();
}

void PanelShadowView::setStyle(double rimAlpha, double shadowAlpha) {
    if (rimAlpha == rimAlpha_ && shadowAlpha == shadowAlpha_) return;
    rimAlpha_ = rimAlpha;
    // A new rim strength alone keeps the image, as the rim is not part of it. The comparison has
    // to come before the stored value is overwritten.
    if (shadowAlpha != shadowAlpha_) blurred_ = {};
    shadowAlpha_ = shadowAlpha;
    update();
}

void PanelShadowView::paintEvent(QPaintEvent*) {
    if (frame_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = frame_.size.width, H = frame_.size.height;
    const QRectF where = topDownF(frame_, height());
    // From here the origin is the frame's top left, so the shape's rectangles are flipped against
    // the frame's own height and not the widget's.
    p.translate(where.topLeft());
    // The mask: everything around the panel but the panel itself and a band above its top.
    QPainterPath mask;
    // A point in the outer rectangle alone counts once and is kept; one that is also in the
    // panel's path or in the band counts twice and is cut away. This relies on the path and the
    // band not overlapping, since a point in all three would count as inside again.
    mask.setFillRule(Qt::OddEvenFill);
    mask.addRect(topDownF(shape_.maskOuter, H));
    const QRectF path = topDownF(shape_.path, H);
    mask.addRoundedRect(path, Theme::Panel::kCornerRadius, Theme::Panel::kCornerRadius);
    mask.addRect(topDownF(shape_.maskBand, H));
    p.setClipPath(mask);

    // Room on each side for the blur to spread into. The body is drawn shifted by this much, and
    // the shift is taken off when the image is drawn.
    constexpr int kPad = 24;
    if (blurred_.isNull()) {
        blurred_ = QImage(int(std::ceil(W)) + 2 * kPad, int(std::ceil(H)) + 2 * kPad,
                          QImage::Format_ARGB32);
        blurred_.fill(Qt::transparent);
        QPainter s(&blurred_);
        s.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        body.addRoundedRect(path.translated(kPad, kPad), Theme::Panel::kCornerRadius,
                            Theme::Panel::kCornerRadius);
        s.fillPath(body, Qt::black);
        // Painting ends before the blur works on the pixels directly.
        s.end();
        blurAlpha(blurred_, Theme::Panel::kShadowBlur);
        // The strength goes in after the blur, so the blur keeps every step of it.
        for (int y = 0; y < blurred_.height(); ++y) {
            // Only alpha is scaled: at a strength of 0.21 an alpha of 200 becomes 42.
            auto* row = blurred_.scanLine(y);
            for (int x = 0; x < blurred_.width(); ++x)
                row[x * 4 + 3] = uchar(std::lround(row[x * 4 + 3] * shadowAlpha_));
        }
    }
    // The offset is given with y up, so it is subtracted here: a negative value moves the shadow
    // down.
    p.drawImage(QPointF(-kPad, -kPad - Theme::Panel::kShadowOffsetY), blurred_);

    // The rim: a 2-point line along the inside of the frame, of which the mask leaves the
    // outermost device pixel.
    const double half = Theme::Panel::kRimWidth / 2;
    p.setPen(QPen(Theme::black(rimAlpha_), Theme::Panel::kRimWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0, 0, W, H).adjusted(half, half, -half, -half),
                      shape_.cornerRadius - half, shape_.cornerRadius - half);
}

}  // namespace lumaren
