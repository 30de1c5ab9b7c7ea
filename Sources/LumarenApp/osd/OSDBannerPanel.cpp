#include "OSDBannerPanel.hpp"

namespace lumaren {

namespace {

platform::Rect insetBy(const platform::Rect& r, double dx, double dy) {
    return {{r.origin.x + dx, r.origin.y + dy}, {r.size.width - 2 * dx, r.size.height - 2 * dy}};
}

// Up on screen: y grows downward here.
platform::Rect movedUp(platform::Rect r, double by) {
    r.origin.y -= by;
    return r;
}

double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

}  // namespace

OSDBannerPanel::Timings OSDBannerPanel::timings(BannerLook look) {
    // Linux has no system glass, so the capsule of 27 takes the timings without it.
    if (look.macOS27Capsule)
        return {.entry = 0.68,
                .firstInsetX = 38,
                .firstInsetY = 8,
                .frameIn = 0.48,
                .alphaIn = 0.68,
                .hold = 0.98,
                .exitAlpha = 0.54,
                .exitFrame = 0.45,
                .exitInsetX = 14,
                .exitInsetY = 3,
                .exitRise = 5.5,
                .cleanUp = 0.54};
    return {.entry = 0.55,
            .firstInsetX = 11,
            .firstInsetY = 2,
            .frameIn = 0.35,
            .alphaIn = 0.55,
            .hold = 1.0,
            .exitAlpha = 0.54,
            .exitFrame = 0.45,
            .exitInsetX = 14,
            .exitInsetY = 3,
            .exitRise = 5.5,
            .cleanUp = 0.54};
}

double OSDBannerPanel::Tween::at(double now) const {
    if (duration <= 0 || now >= begin + duration) return to;
    if (now <= begin) return from;
    return mix(from, to, curve.valueAt((now - begin) / duration));
}

platform::Rect OSDBannerPanel::FrameTween::at(double now) const {
    if (duration <= 0 || now >= begin + duration) return to;
    if (now <= begin) return from;
    const double t = curve.valueAt((now - begin) / duration);
    return {{mix(from.origin.x, to.origin.x, t), mix(from.origin.y, to.origin.y, t)},
            {mix(from.size.width, to.size.width, t), mix(from.size.height, to.size.height, t)}};
}

OSDBannerPanel::OSDBannerPanel(platform::MainLoop& loop, BannerLook look, Hooks hooks,
                               const BannerWindowFactory& makeWindow, bool reducedTransparency,
                               bool dark)
    : loop_(loop), look_(look), timings_(timings(look)), hooks_(std::move(hooks)) {
    if (makeWindow) {
        BannerWindowEvents events;
        events.hover = [this](bool h) { setHovering(h); };
        events.badgeClicked = [this] { dismiss(); };
        window_ = makeWindow(BannerWindowSetup{.model = model_,
                                               .look = look,
                                               .reducedTransparency = reducedTransparency,
                                               .dark = dark,
                                               .events = std::move(events)});
    }
}

OSDBannerPanel::~OSDBannerPanel() {
    if (window_) window_->close();
}

double OSDBannerPanel::alpha() const {
    return alpha_.at(loop_.now());
}
platform::Rect OSDBannerPanel::frame() const {
    return frame_.at(loop_.now());
}
double OSDBannerPanel::badgeAlpha() const {
    return badge_.at(loop_.now());
}

void OSDBannerPanel::reveal(const platform::Rect& target) {
    hideWork_.cancel();
    cleanUpWork_.cancel();
    restFrame_ = target;
    setAcceptsInput(!(hooks_.suppressed && hooks_.suppressed()));
    if (exiting_) {
        stopAnimations();
        exiting_ = false;
        entryEnds_ = -std::numeric_limits<double>::infinity();
    }
    const double now = loop_.now();
    if (now < entryEnds_) {
        // An entry is under way: only follow a new target.
        if (frame_.to != target) animateFrame(target, timings_.frameIn, BezierCurve::easeOut());
    } else if (alpha() < 1) {
        entryEnds_ = now + timings_.entry;
        if (alpha() == 0)
            setFrameNow(movedUp(insetBy(target, timings_.firstInsetX, timings_.firstInsetY), 5.5));
        if (window_ && !visible_) window_->setVisible(true);
        visible_ = true;
        animateFrame(target, timings_.frameIn, BezierCurve::easeOut());
        animateAlpha(1, timings_.alphaIn, kFadeInCurve);
    } else {
        setFrameNow(target);
    }
    scheduleHide();
}

void OSDBannerPanel::scheduleHide() {
    hideWork_ = platform::ScopedTimer(loop_, loop_.postAfter(timings_.hold, [this] {
        hideWork_ = {};
        if (!model_.hovering()) fadeOut();
    }));
}

void OSDBannerPanel::cancelHide() {
    hideWork_.cancel();
}

void OSDBannerPanel::fadeOut() {
    exiting_ = true;
    animateAlpha(0, timings_.exitAlpha, kFadeOutCurve);
    animateFrame(
        movedUp(insetBy(frame(), timings_.exitInsetX, timings_.exitInsetY), timings_.exitRise),
        timings_.exitFrame, kExitShrinkCurve);
    cleanUpWork_ = platform::ScopedTimer(loop_, loop_.postAfter(timings_.cleanUp, [this] {
        cleanUpWork_ = {};
        setAcceptsInput(false);
        model_.setHovering(false);
        badge_ = Tween{.from = 0, .to = 0};
        if (window_) {
            window_->setBadgeAlpha(0);
            window_->setVisible(false);
        }
        visible_ = false;
    }));
}

void OSDBannerPanel::setHovering(bool hovering) {
    if (hovering && (alpha() == 0 || (hooks_.suppressed && hooks_.suppressed()))) return;
    if (model_.hovering() == hovering) return;
    model_.setHovering(hovering);
    // The banner never takes focus here: its slider works by the mouse alone.
    if (hooks_.hoverChanged) hooks_.hoverChanged(hovering);
    fadeBadge(hovering);
    if (!hovering) {
        scheduleHide();
    } else {
        hideWork_.cancel();
        if (exiting_ || alpha() < 1) reveal(restFrame_);
    }
}

void OSDBannerPanel::dismiss() {
    setHovering(false);
    hideWork_.cancel();
    if (hooks_.dismissed) hooks_.dismissed(*this);
    fadeOut();
}

void OSDBannerPanel::fadeBadge(bool shown) {
    const double from = badgeAlpha();
    badge_ = shown ? Tween{from, 1, loop_.now(), 0.29, kBadgeInCurve}
                   : Tween{from, 0, loop_.now(), 0.35, BezierCurve::linear()};
    startFrames();
}

void OSDBannerPanel::animateAlpha(double to, double duration, const BezierCurve& curve) {
    alpha_ = Tween{alpha(), to, loop_.now(), duration, curve};
    startFrames();
}

void OSDBannerPanel::animateFrame(const platform::Rect& to, double duration,
                                  const BezierCurve& curve) {
    frame_ = FrameTween{frame(), to, loop_.now(), duration, curve};
    startFrames();
}

void OSDBannerPanel::setFrameNow(const platform::Rect& frame) {
    frame_ = FrameTween{frame, frame, loop_.now(), 0};
    pushFrame();
}

void OSDBannerPanel::stopAnimations() {
    alpha_ = Tween{alpha(), alpha(), loop_.now(), 0};
    const auto here = frame();
    frame_ = FrameTween{here, here, loop_.now(), 0};
    pushFrame();
}

void OSDBannerPanel::setAcceptsInput(bool accepts) {
    if (accepts == acceptsInput_) return;
    acceptsInput_ = accepts;
    if (window_) window_->setAcceptsInput(accepts);
}

void OSDBannerPanel::startFrames() {
    pushFrame();
    if (frameTimer_.active()) return;
    frameTimer_ = platform::ScopedTimer(loop_, loop_.repeating(kFrameInterval, [this] {
        pushFrame();
        const double now = loop_.now();
        if (!alpha_.running(now) && !frame_.running(now) && !badge_.running(now))
            frameTimer_.cancel();
    }));
}

void OSDBannerPanel::pushFrame() {
    if (!window_) return;
    window_->setFrame(frame());
    window_->setAlpha(alpha());
    window_->setBadgeAlpha(badgeAlpha());
}

}  // namespace lumaren
