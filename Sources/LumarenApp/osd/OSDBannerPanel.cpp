/*
 * Drives a banner's entry, hold, hover and exit by replacing tweens that are evaluated against the
 * loop's clock. reveal, setHovering, dismiss and the hide timer choose the next phase; the animate
 * helpers start each new tween from the current value, and startFrames runs a shared timer that
 * sends the results to the window through pushFrame. With glass, the window frame stands still
 * while a second timer grows the capsule inside it, and the tuned layer is looked up again over
 * several turns until it exists. Phase changes cancel the timers of the previous phase first,
 * because a late one would hide a banner that has just been shown again.
 */
#include "LumarenApp/osd/OSDBannerPanel.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

namespace {

// The insets apply to each side and the centre stays put: 300 by 80 with insets 38 and 8 becomes
// 224 by 64.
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

OSDBannerPanel::Timings OSDBannerPanel::timings(BannerLook look, bool glass) {
    if (look.macOS27Capsule && glass)
        return {.entry = 0.68,
                .firstInsetX = 38,
                .firstInsetY = 8,
                .frameIn = 0,
                .alphaIn = 0.02,
                .hold = 0.98,
                .exitAlpha = 0.5,
                .exitFrame = 0.5,
                .exitInsetX = 18,
                .exitInsetY = 4,
                .exitRise = 4,
                .cleanUp = 0.5,
                .alphaInCurve = kGlassAlphaInCurve,
                .exitAlphaCurve = kGlassWindowOutCurve,
                .exitFrameCurve = kGlassOutCurve};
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
                .cleanUp = 0.54,
                .alphaInCurve = kFadeInCurve,
                .exitAlphaCurve = kFadeOutCurve,
                .exitFrameCurve = kExitShrinkCurve};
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
            .cleanUp = 0.54,
            .alphaInCurve = kFadeInCurve,
            .exitAlphaCurve = kFadeOutCurve,
            .exitFrameCurve = kExitShrinkCurve};
}

double OSDBannerPanel::Tween::at(double now) const {
    // Returning the exact end value matters, since reveal and setHovering compare alpha with 0 and
    // 1. A zero duration means the value is already at its end, which is how the setters without
    // animation work.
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
                               bool dark, Backing backing)
    : loop_(loop),
      look_(look),
      timings_(timings(look, backing.glass.has_value())),
      hooks_(std::move(hooks)),
      reduced_(reducedTransparency),
      tuning_(backing.tuning),
      ownBackdrop_(std::move(backing.backdrop)),
      glass_(std::move(backing.glass)),
      makeBadgeBackdrop_(std::move(backing.makeBadgeBackdrop)) {
    backdrop_ = ownBackdrop_.get();
    if (glass_) {
        // The content and the glass view wait for the glass to open.
        contentOpacity_ = Tween{.from = 0, .to = 0};
        rimOpacity_ = Tween{.from = 1, .to = 1};
        if (glass_->view) glass_->view->setAlpha(0);
    } else {
        contentOpacity_ = Tween{.from = 1, .to = 1};
        rimOpacity_ = Tween{.from = 1, .to = 1};
    }
    // Without a factory window_ stays null and the state machine still runs on its timers, which
    // is why each use of the window is guarded. The event callbacks hold a plain `this`; the
    // destructor closes the window.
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
    // Must come before setBacking below, which reports whether a badge backdrop exists. The
    // segmented look never gets one.
    if (!look_.segmentedCapsule) retone(dark);
    if (window_) {
        window_->setBacking({.backdrop = ownBackdrop_ != nullptr,
                             .badgeBackdrop = badgeBackdrop_ != nullptr,
                             .glass = glass_.has_value()});
        if (glass_) window_->setGlassFrame(glassFrame());
    }
}

OSDBannerPanel::~OSDBannerPanel() {
    *alive_ = false;
    // The layers are reached through members, which are destroyed after this body, so forget is
    // called before the panel releases them.
    if (tuning_) {
        if (backdrop_) tuning_->forget(*backdrop_);
        if (badgeBackdrop_) tuning_->forget(*badgeBackdrop_);
    }
    if (window_) window_->close();
}

// The body inside the window, with a margin of 30 at the left and top. The sizes repeat
// kSegmentedDesignWidth and kSegmentedDesignHeight, so a change has to be made in both places.
platform::Rect OSDBannerPanel::body() const {
    const double w = look_.segmentedCapsule ? 308 : 292;
    const double h = look_.segmentedCapsule ? 66 : 64;
    return {{30, 30}, {w, h}};
}

GlassFrame OSDBannerPanel::glassFrame() const {
    const double now = loop_.now();
    GlassFrame out;
    out.contentOpacity = contentOpacity_.at(now);
    out.rimOpacity = rimOpacity_.at(now);
    if (!glass_) {
        out.body = body();
        return out;
    }
    const auto b = body();
    const double t = std::min(1.0, std::max(0.0, (now - growBegin_) / kGrowLength));
    // Before the first grow growBegin_ is minus infinity, and the capsule counts as full size.
    const double eased = std::isfinite(growBegin_) ? kGlassGrowInCurve.valueAt(t) : 1.0;
    const double shrink = 1 - eased;
    const double dx = look_.macOS27Capsule ? 38 : 11;
    const double dy = look_.macOS27Capsule ? 8 : 2;
    // Here dx and dy are the whole difference, not an amount per side as in insetBy. A 292 by 64
    // body on the capsule look starts at 254 by 56 with x at 49 instead of 30, and its content
    // scale starts near 0.87.
    const platform::Size size{b.size.width - shrink * dx, b.size.height - shrink * dy};
    // Top edge fixed, centred across.
    out.body = {{b.origin.x + b.size.width / 2 - size.width / 2, b.origin.y}, size};
    out.contentScale = size.width / b.size.width;
    return out;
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
    // Both timers go first: a clean-up left over from an earlier exit would hide the window during
    // the new entry.
    hideWork_.cancel();
    cleanUpWork_.cancel();
    startKeepAlive();
    restFrame_ = target;
    setAcceptsInput(!(hooks_.suppressed && hooks_.suppressed()));
    // An interrupted exit is frozen where it stands, so the new entry continues from there.
    // entryEnds_ has to be reset: with an entry of 0.68 s begun at 0, dismissed at 0.2 and
    // revealed at 0.3, the check below would still see an entry under way and never bring alpha
    // back to 1.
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
        // Only a fully transparent banner starts from the smaller, raised frame; one caught during
        // its exit keeps its present frame and alpha. setFrameNow also pushes the frame and zero
        // alpha to the window before it is made visible.
        if (alpha() == 0) {
            setFrameNow(movedUp(insetBy(target, timings_.firstInsetX, timings_.firstInsetY), 5.5));
            if (glass_) rimOpacity_ = Tween{.from = 0, .to = 0};
        }
        if (window_ && !visible_) window_->setVisible(true);
        visible_ = true;
        // The glass path replaces the inset start frame at once with the target, as its growth
        // happens inside the window.
        if (glass_) {
            // The window stands at its frame; the capsule inside it grows and the glass opens.
            setFrameNow(target);
            growCapsule();
            animateAlpha(1, timings_.alphaIn, timings_.alphaInCurve);
            showGlass(true);
        } else {
            animateFrame(target, timings_.frameIn, BezierCurve::easeOut());
            animateAlpha(1, timings_.alphaIn, timings_.alphaInCurve);
        }
    } else {
        setFrameNow(target);
    }
    scheduleHide();
}

void OSDBannerPanel::scheduleHide() {
    // Runs from the latest reveal or the end of a hover, not from the end of the entry.
    hideWork_ = platform::ScopedTimer(loop_, loop_.postAfter(timings_.hold, [this] {
        hideWork_ = {};
        // The timer can fire during a hover, because setHovering may call reveal, which schedules
        // it again. Nothing happens then, and leaving the banner starts a new hold.
        if (!model_.hovering()) fadeOut();
    }));
}

void OSDBannerPanel::cancelHide() {
    hideWork_.cancel();
}

void OSDBannerPanel::fadeOut() {
    // Stays true after the clean-up too, until the next reveal clears it. It also stops a pending
    // glass retry from opening the glass during the exit.
    exiting_ = true;
    animateAlpha(0, timings_.exitAlpha, timings_.exitAlphaCurve);
    showGlass(false);
    // The shrink starts from the current frame rather than restFrame_, so an exit in the middle of
    // an entry does not jump.
    animateFrame(
        movedUp(insetBy(frame(), timings_.exitInsetX, timings_.exitInsetY), timings_.exitRise),
        timings_.exitFrame, timings_.exitFrameCurve);
    cleanUpWork_ = platform::ScopedTimer(loop_, loop_.postAfter(timings_.cleanUp, [this] {
        cleanUpWork_ = {};
        for (auto* layer : {backdrop_, badgeBackdrop_.get()})
            if (layer) layer->setKeepAlive(false);
        setAcceptsInput(false);
        // Written to the model directly: going through setHovering would call the hoverChanged
        // hook and schedule another hide.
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
    // Only the start of a hover is refused; its end is let through even when suppressed, so the
    // state cannot get stuck.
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
        // Brings back a banner that is fading out. During an entry with an unchanged target,
        // reveal leaves the tweens alone and merely restarts the hold.
        if (exiting_ || alpha() < 1) reveal(restFrame_);
    }
}

void OSDBannerPanel::dismiss() {
    setHovering(false);
    // Ending the hover above has just scheduled a hide, which would start a second exit later.
    hideWork_.cancel();
    // The hook runs before the exit begins and must not destroy this panel, since fadeOut still
    // uses it.
    if (hooks_.dismissed) hooks_.dismissed(*this);
    fadeOut();
}

void OSDBannerPanel::fadeBadge(bool shown) {
    // Starts from the present opacity: a badge left at 0.6 fades from 0.6 to 0, still over the
    // full 0.35 s.
    const double from = badgeAlpha();
    badge_ = shown ? Tween{from, 1, loop_.now(), 0.29, kBadgeInCurve}
                   : Tween{from, 0, loop_.now(), 0.35, BezierCurve::linear()};
    startFrames();
}

void OSDBannerPanel::animateAlpha(double to, double duration, const BezierCurve& curve) {
    // alpha() is evaluated on the old tween before the assignment replaces it, so a change of
    // direction is continuous.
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

// Freezes alpha and frame at their current values; the badge, content and rim tweens keep running.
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
    // One timer serves all tweens. A tween added while it runs is picked up by the next tick, and
    // the push above shows its first value without waiting.
    if (frameTimer_.active()) return;
    frameTimer_ = platform::AnimationTimer(loop_, loop_.repeating(kFrameInterval, [this] {
        // Pushing before the check means the tick that finds everything finished has already sent
        // the end values.
        pushFrame();
        const double now = loop_.now();
        if (!alpha_.running(now) && !frame_.running(now) && !badge_.running(now) &&
            !contentOpacity_.running(now) && !rimOpacity_.running(now))
            frameTimer_.cancel();
    }));
}

void OSDBannerPanel::pushFrame() {
    if (!window_) return;
    window_->setFrame(frame());
    window_->setAlpha(alpha());
    window_->setBadgeAlpha(badgeAlpha());
    if (glass_) window_->setGlassFrame(glassFrame());
}

void OSDBannerPanel::appearanceChanged(bool dark) {
    // Toning may add or remove the badge backdrop, so the backing is reported to the window
    // afterwards.
    if (!look_.segmentedCapsule) retone(dark);
    if (window_) {
        window_->setBacking({.backdrop = ownBackdrop_ != nullptr,
                             .badgeBackdrop = badgeBackdrop_ != nullptr,
                             .glass = glass_.has_value()});
        window_->setDark(dark);
    }
}

void OSDBannerPanel::retone(bool dark) {
    // The old backdrop goes first: a new tone never stacks on it.
    if (badgeBackdrop_ && tuning_) tuning_->forget(*badgeBackdrop_);
    badgeBackdrop_.reset();
    if (reduced_ || !makeBadgeBackdrop_) return;
    badgeBackdrop_ = makeBadgeBackdrop_(dark);
    // A layer made while the banner is on screen missed the call in reveal, so its keep-alive is
    // started here.
    if (badgeBackdrop_ && visible_) badgeBackdrop_->setKeepAlive(true);
}

// Can be called repeatedly, as layers already kept alive are skipped. openGlass calls it again
// when backdrop_ moves to the tuned layer.
void OSDBannerPanel::startKeepAlive() {
    for (auto* layer : {backdrop_, badgeBackdrop_.get()})
        if (layer && !layer->keepAlive()) layer->setKeepAlive(true);
}

void OSDBannerPanel::growCapsule() {
    // glassFrame measures the growth from this moment, so it is set before the first step, which
    // runs at once instead of waiting for the timer.
    growBegin_ = loop_.now();
    growTimer_ =
        platform::AnimationTimer(loop_, loop_.repeating(kGrowInterval, [this] { growStep(); }));
    growStep();
}

void OSDBannerPanel::growStep() {
    if (!glass_ || !glass_->view) {
        growTimer_.cancel();
        return;
    }
    const auto g = glassFrame();
    glass_->view->setFrame(g.body);
    if (window_) window_->setGlassFrame(g);
    // Checked after the frame was applied: past kGrowLength the progress is capped at 1, so the
    // last step leaves the capsule at exactly full size.
    if (loop_.now() - growBegin_ >= kGrowLength) growTimer_.cancel();
}

// Both tweens start from their present opacity, so reversing in mid-fade does not jump. On the way
// out the rims (0.35 s) go before the content (0.5 s).
void OSDBannerPanel::showGlass(bool shown) {
    if (!glass_) return;
    const double now = loop_.now();
    if (shown) {
        contentOpacity_ = look_.segmentedCapsule
                              ? Tween{contentOpacity_.at(now), 1, now, 0.475, {0.5, 0.05, 0.2, 1.0}}
                              : Tween{contentOpacity_.at(now), 1, now, 0.72, {0.3, 0.0, 0.3, 1.0}};
        rimOpacity_ = look_.segmentedCapsule
                          ? Tween{rimOpacity_.at(now), 1, now, 0.475, {0.5, 0.0, 0.4, 1.0}}
                          : Tween{rimOpacity_.at(now), 1, now, 0.55, {0.25, 0.1, 0.25, 1.0}};
    } else {
        contentOpacity_ = Tween{contentOpacity_.at(now), 0, now, 0.5, kGlassOutCurve};
        rimOpacity_ = Tween{rimOpacity_.at(now), 0, now, 0.35, kGlassOutCurve};
    }
    startFrames();
    openGlass(shown, 0);
}

void OSDBannerPanel::openGlass(bool shown, int attempt) {
    if (!glass_ || !glass_->view || !tuning_) return;
    glassRetry_.cancel();
    if (auto* layer = tuning_->tunedBackdrop(*glass_->view)) {
        // The view stays transparent until its tuned layer is found, so it does not appear
        // untuned.
        glass_->view->setAlpha(1);
        if (layer != backdrop_) {
            backdrop_ = layer;
            startKeepAlive();
        }
        auto legs = glassLegs(shown);
        for (auto& leg : shimmerLegs(shown, kGlassInCurve)) legs.push_back(std::move(leg));
        tuning_->ramp(*layer, std::move(legs));
        return;
    }
    // The view has not built its layers yet: ask again on the next turn, while it is coming.
    if (!shown || attempt >= kGlassAttempts) return;
    glassRetry_ = platform::ScopedTimer(
        loop_, loop_.postAfter(0, [this, attempt, alive = std::weak_ptr<bool>(alive_)] {
            // The weak pointer is checked before any member is touched, because the panel may be
            // gone by the time the callback runs.
            auto live = alive.lock();
            if (!live || !*live) return;
            glassRetry_ = {};
            if (!exiting_) openGlass(true, attempt + 1);
        }));
}

std::vector<OSDGlassRamp::Leg> OSDBannerPanel::glassLegs(bool shown) const {
    if (shown) {
        const bool seg = look_.segmentedCapsule;
        // The highlight uses the same curves and lengths as the rim tween in showGlass, 0.475
        // segmented and 0.55 otherwise; change them together.
        const BezierCurve highlight =
            seg ? BezierCurve{0.5, 0.0, 0.4, 1.0} : BezierCurve{0.25, 0.1, 0.25, 1.0};
        return {
            {"inputBlurRadius", 0.3, 0.06, kGlassInCurve, 0},
            {"inputBlurRadius", 0.95, 0.45, kGlassBlurInCurve, 0.18},
            {"inputInnerRefractionHeight", 15, 0.44, kGlassBendInCurve, 0},
            {"inputInnerRefractionAmount", -75, 0.44, kGlassBendInCurve, 0},
            {"inputFaceOpacity", 0.88, 0.62, kGlassInCurve, 0},
            {"inputKeyFillHighlightAmount", 0.4, seg ? 0.475 : 0.55, highlight, 0},
        };
    }
    // The blur ends at 0.95 rather than 0, while the other inputs return to 0 in 0.35, the length
    // of the rim fade.
    return {
        {"inputBlurRadius", 0.95, 0.3, kGlassOutCurve, 0},
        {"inputBlurRadius", 0.95, 0.01, kGlassOutCurve, 0.01},
        {"inputInnerRefractionHeight", 0, 0.35, kGlassOutCurve, 0},
        {"inputInnerRefractionAmount", 0, 0.35, kGlassOutCurve, 0},
        {"inputFaceOpacity", 0, 0.35, kGlassOutCurve, 0},
        {"inputKeyFillHighlightAmount", 0, 0.35, kGlassOutCurve, 0},
    };
}

std::vector<OSDGlassRamp::Leg> OSDBannerPanel::shimmerLegs(bool shown,
                                                           const BezierCurve& curve) const {
    // An empty list adds nothing to the glass legs in openGlass. Otherwise the scale dips to 0.45
    // and returns to 1; 0.2 plus 0.3 gives the 0.5 of the last leg, so the dip and the return
    // meet.
    if (!shown || !look_.macOS27Capsule) return {};
    return {
        {"backdropScale", 1.0, 0.01, curve, 0},
        {"backdropScale", 0.45, 0.3, kGlassSettleInCurve, 0.2},
        {"backdropScale", 1.0, 0.2, kGlassSettleInCurve, 0.5},
    };
}

}  // namespace lumaren
