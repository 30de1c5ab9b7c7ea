/*
 * Turns model changes and its owner's settings into a drawn Qt window and an entry in the window
 * list. What is drawn comes from the model and options_, whose animated values redraw() samples
 * from the loop's clock; the image for captures and the next paintEvent() then use the same
 * options. Position, opacity and visibility go to the list through publish(), without a redraw.
 * Mouse events come from Qt or, through deliverMouse(), from the list, and end as hover reports,
 * badge clicks or slider moves on the model. Only the image is behind a lock; the rest of the
 * state expects the main loop's thread.
 */
#include "LumarenApp/views/osd/OSDBannerWindow.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <cmath>

#include "LumarenApp/osd/BezierCurve.hpp"
#include "LumarenApp/views/foundation/WindowCompositing.hpp"
#include "LumarenApp/views/foundation/WindowImageOf.hpp"

namespace lumaren {

namespace {

// The glyph's bounce: one short scale pulse.
constexpr double kBounceLength = 0.3;
constexpr double kBounceGrowth = 0.18;

// Offscreen there is no compositor: window opacity and input masks mean nothing there (and the
// platform complains on every call), so they are only handed on to a real display server.
bool hasDisplayServer() {
    static const bool real = QGuiApplication::platformName() != QLatin1String("offscreen");
    return real;
}

}  // namespace

// The model and the loop are held by reference and the list by pointer, so they must outlive the
// window. The first redraw comes before the registration because the list's capture callback hands
// out image_. A number_ of 0 means the window is not listed, and the list calls check for it.
OSDBannerWindow::OSDBannerWindow(platform::MainLoop& loop, BannerWindowSetup setup,
                                 platform::WindowList* windows, std::function<bool()> compositing)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      loop_(loop),
      model_(setup.model),
      events_(std::move(setup.events)),
      windows_(windows) {
    options_.look = setup.look;
    options_.reducedTransparency = setup.reducedTransparency;
    options_.dark = setup.dark;
    // Settled before the resize and the first redraw, which both depend on it, and fixed for the
    // window's life.
    options_.opaque = !(compositing ? compositing() : screenComposites());
    // Without a compositing manager clear pixels would show black: the window is opaque.
    if (!options_.opaque) setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("Lumaren banner"));
    setAccessibleName(QStringLiteral("Banner"));
    resize(OSDBannerView::windowRect(setup.look, options_.opaque).size().toSize());
    // Takes the model's present bounce and animation serial as already seen, so a window built
    // after a bounce does not replay it at the next change.
    lastBounce_ = model_.bounce();
    lastLevelAnimation_ = model_.levelAnimation().serial;
    modelChanged_ = model_.changed.connect([this] { modelChanged(); });
    redraw();
    if (windows_)
        number_ = windows_->registerWindow("Lumaren banner", 2005,
                                           [this] { return windowImageOf(content()); });
    if (windows_ && number_)
        mouseObserver_ = windows_->observeMouse(
            number_, loop_,
            [this, alive = std::weak_ptr<bool>(alive_)](const platform::InputEvent& event) {
                if (!alive.expired()) deliverMouse(event);
            });
}

OSDBannerWindow::~OSDBannerWindow() {
    // Expires the observer's weak pointer first, then unregisters while image_ and its mutex still
    // exist, since the capture callback reads them.
    alive_.reset();
    mouseObserver_.disconnect();
    if (windows_ && number_) windows_->unregisterWindow(number_);
}

BannerWindowFactory OSDBannerWindow::factory(platform::MainLoop& loop,
                                             platform::WindowList* windows,
                                             std::function<bool()> compositing) {
    // The loop is captured by reference and the list by pointer, so both must outlive the factory
    // too. A given compositing check is asked again for each window built.
    return [&loop, windows, compositing = std::move(compositing)](
               BannerWindowSetup setup) -> std::unique_ptr<BannerWindow> {
        return std::make_unique<OSDBannerWindow>(loop, std::move(setup), windows, compositing);
    };
}

QPointF OSDBannerWindow::offset() const {
    return OSDBannerView::windowRect(options_.look, options_.opaque).topLeft();
}

QImage OSDBannerWindow::content() const {
    std::lock_guard lock(imageMutex_);
    return image_;
}

double OSDBannerWindow::glyphScale() const {
    if (bounceStart_ < 0) return 1;
    const double t = loop_.now() - bounceStart_;
    if (t >= kBounceLength) return 1;
    return 1 + kBounceGrowth * std::sin(M_PI * t / kBounceLength);
}

void OSDBannerWindow::setDark(bool dark) {
    if (dark == options_.dark) return;
    options_.dark = dark;
    redraw();
}

// Works from the clock and not from a count of ticks, so a late tick costs smoothness but not
// position. A duration of 0 means no move is under way, and returning early for it also keeps the
// division below off zero.
double OSDBannerWindow::barLevel() const {
    const double to = model_.level();
    if (barDuration_ <= 0) return to;
    const double t = (loop_.now() - barBegin_) / barDuration_;
    if (t >= 1) return to;
    return barFrom_ + (to - barFrom_) * BezierCurve::easeInOut().valueAt(t);
}

void OSDBannerWindow::setBacking(const BannerBacking& backing) {
    if (options_.backdrop == backing.backdrop && options_.badgeBackdrop == backing.badgeBackdrop &&
        options_.glass == backing.glass)
        return;
    options_.backdrop = backing.backdrop;
    options_.badgeBackdrop = backing.badgeBackdrop;
    options_.glass = backing.glass;
    redraw();
}

void OSDBannerWindow::setGlassFrame(const GlassFrame& g) {
    const QRectF body(g.body.origin.x, g.body.origin.y, g.body.size.width, g.body.size.height);
    if (body == options_.glassBody && g.contentScale == options_.contentScale &&
        g.contentOpacity == options_.contentOpacity && g.rimOpacity == options_.rimOpacity)
        return;
    options_.glassBody = body;
    options_.contentScale = g.contentScale;
    options_.contentOpacity = g.contentOpacity;
    options_.rimOpacity = g.rimOpacity;
    redraw();
}

void OSDBannerWindow::redraw() {
    // Both animations are sampled once here, so the stored image and the paintEvent() that follows
    // show the same step even though the clock has moved on between them.
    options_.glyphScale = glyphScale();
    options_.barLevel = barLevel();
    // Rendered before the lock is taken, so a thread asking for content() waits only for the swap.
    auto img = OSDBannerView::render(model_, options_);
    {
        std::lock_guard lock(imageMutex_);
        image_ = std::move(img);
    }
    update();
}

void OSDBannerWindow::modelChanged() {
    // A new serial, not a new level, marks an animated move. If a move from 0.2 to 0.8 was last
    // drawn at 0.5 and the level now goes to 0.3, the new move starts at 0.5 and the bar does not
    // jump.
    if (const auto& anim = model_.levelAnimation(); anim.serial != lastLevelAnimation_) {
        lastLevelAnimation_ = anim.serial;
        // From where the bar is drawn now: a move under way turns towards the new level.
        barFrom_ = barTimer_.active() ? options_.barLevel.value_or(anim.from) : anim.from;
        barBegin_ = loop_.now();
        barDuration_ = anim.duration;
        // Kept to spot, in the branch below, a level that changes during the move without a new
        // serial.
        barTo_ = model_.level();
        barTimer_ = platform::AnimationTimer(loop_, loop_.repeating(1.0 / 60, [this] {
            if (loop_.now() - barBegin_ >= barDuration_) {
                barDuration_ = 0;
                barTimer_.cancel();
            }
            redraw();
        }));
    } else if (barTimer_.active() && model_.level() != barTo_) {
        // A level set without animation: the bar goes there at once.
        barDuration_ = 0;
        // With the duration at 0, barLevel() gives the model's level, and the redraw that ends
        // this method shows it, so no further tick is needed.
        barTimer_.cancel();
    }
    // A second bounce during the first restarts the pulse from scale 1.
    if (model_.bounce() != lastBounce_) {
        lastBounce_ = model_.bounce();
        bounceStart_ = loop_.now();
        bounceTimer_ = platform::AnimationTimer(loop_, loop_.repeating(1.0 / 60, [this] {
            if (loop_.now() - bounceStart_ >= kBounceLength) {
                bounceStart_ = -1;
                bounceTimer_.cancel();
            }
            redraw();
        }));
    }
    redraw();
}

// The frame is the whole drawing's, margin included: with the body 30 px in, a frame at (100, 50)
// puts an opaque window at (130, 80). The widget moves to whole pixels, while publish() lists the
// unrounded place.
void OSDBannerWindow::setFrame(const platform::Rect& frame) {
    if (frame == frame_) return;
    frame_ = frame;
    // The window keeps its size; the body is drawn at its resting place inside it.
    move(int(std::lround(frame.origin.x + offset().x())),
         int(std::lround(frame.origin.y + offset().y())));
    publish();
}

void OSDBannerWindow::setAlpha(double alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    if (hasDisplayServer()) setWindowOpacity(alpha);
    publish();
}

void OSDBannerWindow::setVisible(bool visible) {
    if (visible == shown_) return;
    shown_ = visible;
    QWidget::setVisible(visible);
    if (visible) raise();
    // Gone from under the pointer: the window hears it leave.
    if (!visible) mouse_.leave();
    // Applied again because the native window handle may not exist before the first show, and a
    // flag or mask set earlier had nothing to act on.
    setAcceptsInput(accepts_);
    publish();
}

void OSDBannerWindow::setAcceptsInput(bool accepts) {
    accepts_ = accepts;
    setAttribute(Qt::WA_TransparentForMouseEvents, !accepts);
    // Input only over the hover rectangle: clicks anywhere else reach what lies below.
    const auto hover = OSDBannerView::hoverRect(options_.look).translated(-offset());
    if (auto* handle = hasDisplayServer() ? windowHandle() : nullptr) {
        handle->setFlag(Qt::WindowTransparentForInput, !accepts);
        // In an opaque window the 3 px hover margin lies outside, with the rectangle starting at
        // (-3, -3), so the mask is cut to the window's own area.
        handle->setMask(accepts ? QRegion(hover.toAlignedRect()) & QRegion(rect()) : QRegion());
    }
    if (windows_ && number_) {
        // The listed window begins where this one does: the shape is the same there.
        windows_->setMouseArea(
            number_, platform::Rect{{hover.x(), hover.y()}, {hover.width(), hover.height()}});
        windows_->setTakesMouse(number_, accepts);
    }
    // Clears the state directly and not through setInside(), so turning input off sends no hover
    // event from here.
    if (!accepts) {
        inside_ = false;
        dragging_ = false;
        mouse_.reset();
    }
}

void OSDBannerWindow::setBadgeAlpha(double alpha) {
    if (alpha == options_.badgeAlpha) return;
    options_.badgeAlpha = alpha;
    redraw();
}

void OSDBannerWindow::close() {
    modelChanged_.disconnect();
    bounceTimer_.cancel();
    barTimer_.cancel();
    // hide() calls the virtual setVisible(), so a shown window is still marked hidden and
    // published as such while number_ is valid. Unregistering comes after and zeroes number_,
    // which keeps the destructor from doing it twice.
    QWidget::hide();
    if (windows_ && number_) windows_->unregisterWindow(std::exchange(number_, 0));
}

QPointF OSDBannerWindow::listedOrigin() const {
    // What is on screen: the frame's part that the window covers.
    const auto part = OSDBannerView::windowRect(options_.look, options_.opaque);
    return {frame_.origin.x + part.x(), frame_.origin.y + part.y()};
}

void OSDBannerWindow::publish() {
    if (!windows_ || !number_) return;
    const auto part = OSDBannerView::windowRect(options_.look, options_.opaque);
    const auto origin = listedOrigin();
    const platform::Rect shown{{origin.x(), origin.y()}, {part.width(), part.height()}};
    windows_->updateWindow(number_, shown, alpha_, shown_);
}

void OSDBannerWindow::deliverMouse(const platform::InputEvent& event) {
    if (!shown_ || !accepts_) {
        mouse_.reset();
        mouse_.leave();
        return;
    }
    const QPointF global(event.location.x, event.location.y);
    // The listed window begins where this one does: a point of it is one of this window.
    mouse_.deliver(*this, global - listedOrigin(), global, event);
}

void OSDBannerWindow::paintEvent(QPaintEvent*) {
    // Drawn afresh, as the image for the window list is: what a reader of the window's drawing
    // (the contrast check) meets is its text and symbols, not one picture.
    QPainter p(this);
    // Source mode replaces the old pixels; painting a clear colour with SourceOver would leave
    // them in place.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.translate(-offset());
    OSDBannerView::paint(p, model_, options_);
}

void OSDBannerWindow::setInside(bool inside) {
    if (inside == inside_) return;
    inside_ = inside;
    if (events_.hover) events_.hover(inside);
}

void OSDBannerWindow::mouseMoveEvent(QMouseEvent* event) {
    const auto pos = inDrawing(event->position());
    // A drag follows x even outside the hover rectangle and leaves inside_ alone, so hover does
    // not end while the slider is held.
    if (dragging_) {
        model_.slideTo(OSDBannerView::sliderLevel(options_.look, pos.x()),
                       options_.look.segmentedCapsule);
        return;
    }
    setInside(OSDBannerView::hoverRect(options_.look).contains(pos));
}

void OSDBannerWindow::mousePressEvent(QMouseEvent* event) {
    const auto pos = inDrawing(event->position());
    // Brought up to date first, since a press may come with no move before it and the next check
    // relies on inside_.
    setInside(OSDBannerView::hoverRect(options_.look).contains(pos));
    if (!inside_ || event->button() != Qt::LeftButton) return;
    const auto badge = OSDBannerView::badgeRect(options_.look, options_.opaque);
    // The badge gets the press before the slider, once it is more than half faded in and outside
    // the segmented look. The target is its circle: for a width of 20, a point 8 right and 8 down
    // of the centre is 11.3 away and misses.
    if (!options_.look.segmentedCapsule && options_.badgeAlpha > 0.5) {
        const auto d = pos - badge.center();
        if (std::hypot(d.x(), d.y()) <= badge.width() / 2) {
            if (events_.badgeClicked) events_.badgeClicked();
            return;
        }
    }
    if (model_.hovering() && OSDBannerView::sliderRect(options_.look).contains(pos)) {
        dragging_ = true;
        model_.slideTo(OSDBannerView::sliderLevel(options_.look, pos.x()),
                       options_.look.segmentedCapsule);
    }
}

void OSDBannerWindow::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    // A drag that left the banner kept it hovered until now.
    setInside(OSDBannerView::hoverRect(options_.look).contains(inDrawing(event->position())));
}

void OSDBannerWindow::leaveEvent(QEvent*) {
    if (!dragging_) setInside(false);
}

}  // namespace lumaren
