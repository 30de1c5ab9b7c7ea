/*
 * Paints a display's thumbnail and the name callout that can float above it. The thumbnail takes a
 * cached wallpaper picture at construction or loads one in a coroutine when shown, and draws a
 * plain fill or a gradient until it has one. The painting functions get what they draw as
 * arguments, and the paint events only hand over the widget's state. For the callout,
 * calloutSize() is the one source of measurements: sizing, painting and the stored height all rest
 * on it, so its sums must agree with the steps in paintCallout().
 */
#include "LumarenApp/views/modes/DisplayThumbnailView.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace lumaren {

namespace {

// The system's control background colour.
QColor controlBackground(const Theme& theme) {
    return theme.dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
}

// calloutSize() measures with these two fonts and paintCallout() draws with them; using another
// font in one of the two would make the text miss its bubble.
QFont nameFont() {
    return Theme::caption();
}
QFont detailFont() {
    return Theme::font(Theme::kCaptionSize);
}

constexpr double kPadH = 9, kPadV = 4, kLineSpacing = 1, kBubbleRadius = 7;

// An empty detail counts as none, so no blank second line is measured or drawn.
bool hasDetail(const std::optional<std::string>& detail) {
    return detail && !detail->empty();
}

}  // namespace

// ---- DisplayThumbnailView ----

DisplayThumbnailView::DisplayThumbnailView(platform::MainLoop& loop,
                                           std::shared_ptr<DisplayInfo> display,
                                           DesktopWallpaper* wallpaper, QWidget* parent)
    : QWidget(parent), loop_(loop), display_(std::move(display)), wallpaper_(wallpaper) {
    const auto name = QString::fromStdString(display_->name.get());
    setObjectName(name);
    setAccessibleName(name);
    // A cached picture shows from the first paint and makes load() return early.
    if (wallpaper_) picture_ = wallpaper_->cached(display_->displayID);
}

// The coroutine in load() may resume after the widget is gone. It holds this flag weakly and stops
// when the flag is false or has expired.
DisplayThumbnailView::~DisplayThumbnailView() {
    *alive_ = false;
}

void DisplayThumbnailView::setDragged(bool dragged) {
    if (dragged == dragged_) return;
    dragged_ = dragged;
    update();
}

void DisplayThumbnailView::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void DisplayThumbnailView::showEvent(QShowEvent*) {
    load();
}

void DisplayThumbnailView::load() {
    // Each show calls this, so it does nothing without a wallpaper source, with a picture in hand
    // or during a running load.
    if (!wallpaper_ || picture_ || loading_) return;
    loading_ = true;
    // The lambda captures nothing on purpose: its parameters are copied into the coroutine's
    // frame, while captures would live in the lambda object, which ends with this statement.
    auto task = [](DesktopWallpaper* wallpaper, platform::DisplayID id, std::weak_ptr<bool> alive,
                   DisplayThumbnailView* self) -> platform::Task<void> {
        auto image = co_await wallpaper->image(id, DesktopWallpaper::kThumbnailPixels);
        auto live = alive.lock();
        // Has to come before the first use of `self`, which may point to a destroyed widget after
        // the wait.
        if (!live || !*live) co_return;
        // Reset even when no image came, so the next show tries again.
        self->loading_ = false;
        if (image) {
            self->picture_ = std::move(image);
            self->update();
        }
    }(wallpaper_, display_->displayID, alive_, this);
    tasks_.start(loop_, std::move(task));
}

void DisplayThumbnailView::paintShadow(QPainter& p, const QRectF& frame, bool dragged) {
    // A soft shadow in a few widening rings: black 28 % radius 5 offset 2 while dragged, else
    // black 18 % radius 3 offset 1.
    const double radius = dragged ? 5 : 3, offset = dragged ? 2 : 1;
    const double opacity = dragged ? 0.28 : 0.18;
    p.save();
    p.setPen(Qt::NoPen);
    constexpr int rings = 4;
    // The rings overlap, so the shade builds up towards the frame. While dragged they reach out 5,
    // 3.75, 2.5 and 1.25, each with an opacity of 0.07. The corner radius grows along, which keeps
    // the rounded edges parallel.
    for (int i = rings; i >= 1; --i) {
        const double grow = radius * i / rings;
        QColor c(0, 0, 0);
        c.setAlphaF(opacity / rings);
        p.setBrush(c);
        p.drawRoundedRect(frame.translated(0, offset).adjusted(-grow, -grow, grow, grow),
                          kCornerRadius + grow, kCornerRadius + grow);
    }
    p.restore();
}

void DisplayThumbnailView::paint(QPainter& p, const QRectF& frame, const DisplayInfo& display,
                                 const std::optional<QImage>& picture, bool dragged,
                                 const Theme& theme) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    // Limits the picture, the fills and the main-display strip to the rounded shape, so none of
    // them needs rounding of its own.
    p.setClipPath(clip);
    if (picture && !picture->isNull()) {
        // Fills the frame with its aspect ratio kept; the excess is cut off.
        const QSizeF size =
            QSizeF(picture->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        // Centred, so both sides lose the same amount: a 1600 × 1000 picture in a 160 × 90 frame
        // is scaled to 160 × 100 and loses 5 at the top and 5 at the bottom.
        const QRectF target(frame.center().x() - size.width() / 2,
                            frame.center().y() - size.height() / 2, size.width(), size.height());
        p.drawImage(target, *picture);
    } else if (display.isBuiltin.get()) {
        QLinearGradient g(frame.topLeft(), frame.bottomRight());
        QColor blue(0, 122, 255), purple(175, 82, 222);
        blue.setAlphaF(0.75);
        purple.setAlphaF(0.65);
        g.setColorAt(0, blue);
        g.setColorAt(1, purple);
        p.fillRect(frame, g);
    } else {
        p.fillRect(frame, controlBackground(theme));
    }
    // Drawn after the background, so it covers the picture, and still inside the clip, so its
    // upper corners follow the frame.
    if (display.isMain.get()) {
        QColor strip(255, 255, 255);
        strip.setAlphaF(0.8);
        p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), kMainStripHeight), strip);
    }
    // The outline is drawn without the clip, which would cut into its smoothed edge.
    p.setClipping(false);
    QColor outline = dragged ? theme.accent() : QColor(255, 255, 255);
    if (!dragged) outline.setAlphaF(0.5);
    const double width = dragged ? 1.5 : 1;
    p.setPen(QPen(outline, width));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the width: 0.75 for the dragged
    // 1.5 outline. The stroke's outer edge then lies on the frame.
    p.drawRoundedRect(frame.adjusted(width / 2, width / 2, -width / 2, -width / 2), kCornerRadius,
                      kCornerRadius);
    p.restore();
}

void DisplayThumbnailView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), *display_, picture_, dragged_, theme_);
}

// ---- DisplayNameBadge ----

DisplayNameBadge::DisplayNameBadge(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // Clicks and drags go through the badge to whatever lies below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString::fromStdString(options_.name));
    // This is the height of the callout alone, while sizeHint() adds the shadow margins. Both
    // depend on the text, so setName() renews them together.
    height_ = calloutSize(options_.name, options_.detail).height();
    resize(sizeHint());
}

void DisplayNameBadge::setName(const std::string& name) {
    if (name == options_.name) return;
    options_.name = name;
    setAccessibleName(QString::fromStdString(name));
    height_ = calloutSize(options_.name, options_.detail).height();
    resize(sizeHint());
    update();
}

// Gives the bubble with its tail, without the shadow. The wider of the two lines sets the width:
// text 80.3 wide plus 18 of padding rounds up to 99. The tail's height is added after the
// rounding.
QSizeF DisplayNameBadge::calloutSize(const std::string& name,
                                     const std::optional<std::string>& detail) {
    const QFontMetricsF nameMetrics(nameFont());
    double width = nameMetrics.horizontalAdvance(QString::fromStdString(name));
    double height = nameMetrics.height();
    if (hasDetail(detail)) {
        const QFontMetricsF detailMetrics(detailFont());
        width = std::max(width, detailMetrics.horizontalAdvance(QString::fromStdString(*detail)));
        height += kLineSpacing + detailMetrics.height();
    }
    return {std::ceil(width + 2 * kPadH), std::ceil(height + 2 * kPadV) + kTailHeight};
}

// A triangle pointing down: its base is the top edge of `r`, its tip the middle of the bottom
// edge.
QPainterPath DisplayNameBadge::tail(const QRectF& r) {
    QPainterPath path;
    path.moveTo(r.center().x(), r.bottom());
    path.lineTo(r.topLeft());
    path.lineTo(r.topRight());
    path.closeSubpath();
    return path;
}

void DisplayNameBadge::paintCallout(QPainter& p, QPointF tip, const Options& o) {
    const QSizeF size = calloutSize(o.name, o.detail);
    // Built upwards from the tip. The measured height includes the tail, so it is taken off here
    // and the tail fills the space between the bubble and the tip.
    const QRectF bubble(tip.x() - size.width() / 2, tip.y() - size.height(), size.width(),
                        size.height() - kTailHeight);
    const QRectF tailRect(tip.x() - kTailWidth / 2, bubble.bottom(), kTailWidth, kTailHeight);
    QPainterPath shape;
    shape.addRoundedRect(bubble, kBubbleRadius, kBubbleRadius);
    // Merged into one outline, so neither the shadow nor the fill shows a seam where the tail
    // meets the bubble.
    shape = shape.united(tail(tailRect));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The shadow: black 30 %, radius 2.5, one point down.
    p.setPen(Qt::NoPen);
    // A stroke lies half inside its path, so a width of twice `grow` reaches out by `grow`: 2.5,
    // then about 1.67 and 0.83. Joining it with the shape fills the middle, and the three layers
    // at 10% each add up towards the edge.
    for (int i = 3; i >= 1; --i) {
        const double grow = 2.5 * i / 3;
        QPainterPathStroker stroker;
        stroker.setWidth(2 * grow);
        stroker.setJoinStyle(Qt::RoundJoin);
        QColor c(0, 0, 0);
        c.setAlphaF(0.3 / 3);
        p.setBrush(c);
        p.drawPath(stroker.createStroke(shape.translated(0, 1)).united(shape.translated(0, 1)));
    }
    // Painted over the shadow, so only the part outside the callout stays visible.
    p.setBrush(o.fill);
    p.drawPath(shape);
    const QFontMetricsF nameMetrics(nameFont());
    double y = bubble.top() + kPadV;
    p.setPen(QColor(255, 255, 255));
    p.setFont(nameFont());
    p.drawText(QRectF(bubble.left(), y, bubble.width(), nameMetrics.height()),
               Qt::AlignHCenter | Qt::AlignVCenter, QString::fromStdString(o.name));
    if (hasDetail(o.detail)) {
        // The same step that calloutSize() added for the second line; the two must change
        // together.
        y += nameMetrics.height() + kLineSpacing;
        QColor secondary(255, 255, 255);
        secondary.setAlphaF(0.7);
        p.setPen(secondary);
        p.setFont(detailFont());
        p.drawText(QRectF(bubble.left(), y, bubble.width(), QFontMetricsF(detailFont()).height()),
                   Qt::AlignHCenter | Qt::AlignVCenter, QString::fromStdString(*o.detail));
    }
    p.restore();
}

// The margin counts twice in each direction, leaving room for the shadow on all four sides.
QSize DisplayNameBadge::sizeHint() const {
    const QSizeF size = calloutSize(options_.name, options_.detail);
    return {static_cast<int>(std::ceil(size.width())) + 2 * kShadowMargin,
            static_cast<int>(std::ceil(size.height())) + 2 * kShadowMargin};
}

void DisplayNameBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QSizeF size = calloutSize(options_.name, options_.detail);
    // The tail tip at the bottom of the callout's place. A widget can't draw outside itself:
    // a lifted badge is raised by its container.
    paintCallout(p, QPointF(width() / 2.0, kShadowMargin + size.height()), options_);
}

void BadgeAbove::place(DisplayNameBadge& badge, double x, double topY) {
    const QSize size = badge.sizeHint();
    // The assumed height stands in while the measured one is not above 0.
    const double height = badge.measuredHeight() > 0 ? badge.measuredHeight() : kAssumedHeight;
    // The callout's bottom edge, its tail tip, rests on topY.
    const double top = topY - height - DisplayNameBadge::kShadowMargin;
    // Centred on `x` and rounded to whole pixels, since a widget's geometry takes integers.
    badge.setGeometry(static_cast<int>(std::lround(x - size.width() / 2.0)),
                      static_cast<int>(std::lround(top)), size.width(), size.height());
}

}  // namespace lumaren
