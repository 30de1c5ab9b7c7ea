/*
 * Shows a level banner on one display and keeps the status item's highlight in step with it. A
 * call to show resolves the display against the current screens, discards panels that no longer
 * apply, builds one if none is cached, updates its model, then reveals it and lights the item.
 * Panels answer through the hooks set in makePanel, which lead back to light and dismissed. Panels
 * are cached by display and keep the transparency setting they were built with. The rest builds
 * their backdrops from compositor filters.
 */
#include "LumarenApp/osd/OSDBannerService.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

const platform::Log& oSDBannerServiceLog() {
    static const platform::Log l("osd");
    return l;
}

}  // namespace

// The segmented look is tested first, so it decides the size when both flags are set.
OSDBannerService::Metrics OSDBannerService::metrics(BannerLook look) {
    if (look.segmentedCapsule) return {308, 66, 9.5};
    if (look.macOS27Capsule) return {292, 64, 17};
    return {292, 64, 10};
}

// Members initialise in declaration order, so windows_ is already set when reducedTransparency
// reads it for builtReduced_.
OSDBannerService::OSDBannerService(Dependencies deps)
    : loop_(deps.loop),
      screens_(deps.screens),
      look_(deps.look),
      windows_(deps.windows),
      suppressed_(std::move(deps.suppressed)),
      dark_(std::move(deps.dark)),
      makeWindow_(std::move(deps.makeWindow)),
      effects_(deps.effects),
      tuning_(deps.loop, deps.effects),
      builtReduced_(reducedTransparency()) {}

// The flag falls first, so a slide reported during teardown is ignored. The panels are cleared
// here because members die in reverse declaration order, which would destroy unlightWork_ while
// the panels' hooks can still use it.
OSDBannerService::~OSDBannerService() {
    *alive_ = false;
    panels_.clear();
}

bool OSDBannerService::reducedTransparency() const {
    return windows_ ? windows_->reduceTransparency() : false;
}

std::optional<platform::ScreenDescription> OSDBannerService::screen(platform::DisplayID display) {
    for (auto& s : screens_.screens())
        if (s.displayNumber == display) return s;
    return std::nullopt;
}

// Looks up without creating. The pointer lasts until the panel is pruned or a transparency change
// empties the map.
OSDBannerPanel* OSDBannerService::panel(platform::DisplayID display) {
    auto it = panels_.find(display);
    return it == panels_.end() ? nullptr : it->second.get();
}

void OSDBannerService::show(double level, OSDImage image, platform::DisplayID display) {
    // This has to come before the clamp, which would pass a NaN through and turn an infinite level
    // into a full or empty bar.
    if (!std::isfinite(level)) {
        oSDBannerServiceLog().error("Banner level is not a number; nothing shown on display ",
                                    display);
        return;
    }
    const auto screens = screens_.screens();
    noteFirstScreen(screens);
    std::optional<platform::ScreenDescription> target;
    for (auto& s : screens)
        if (s.displayNumber == display) target = s;
    if (!target) return;

    // Both calls can erase panels, so they run before the reference into panels_ is taken below.
    prunePanels(screens);
    dropPanelsIfTransparencyChanged();
    auto& slot = panels_[display];
    if (!slot) slot = makePanel();
    auto& panel = *slot;
    auto& model = panel.model();
    model.setTitle(target->localizedName);
    const double fraction = std::clamp(level / 100, 0.0, 1.0);

    if (!look_.segmentedCapsule) {
        model.setImage(image);
        model.setLevel(fraction);
    } else {
        // The old state is read before the model is written; the choice between jump, animation
        // and bounce depends on it.
        const bool wasShowing = panel.isShowing();
        const auto oldKind = bannerKind(model.image());
        const double oldLevel = model.level();
        model.setImage(image);
        const auto kind = bannerKind(image);
        if (!wasShowing) {
            model.setLevel(fraction);
        } else if (kind == oldKind) {
            // The bounce marks arrival at an end: going from 0.94 to 1 bounces, while a repeat at
            // 1 does not, as oldLevel is no longer below 1.
            model.animateLevel(fraction, kLevelAnimation);
            if (kind != OSDBannerKind::mute &&
                ((fraction >= 1 && oldLevel < 1) || (fraction <= 0 && oldLevel > 0)))
                model.addBounce();
        } else {
            model.setLevel(fraction);
            if (oldKind == OSDBannerKind::volume && kind == OSDBannerKind::mute) model.addBounce();
        }
    }

    // The weak pointer lets a model outlive the service without calling into it. The image is
    // captured by value, so a drag reports the image of the latest show, and onSlide is read at
    // the time of the drag.
    model.slide = [alive = std::weak_ptr<bool>(alive_), this, display, image](double value) {
        auto live = alive.lock();
        if (!live || !*live) return;
        if (onSlide) onSlide(display, image, value);
    };

    const auto at = toGlobal(frame(*target, anchorMidX(*target)));
    oSDBannerServiceLog().debug("banner on display ", display, " at ", at.origin.x, ",",
                                at.origin.y, ": image ", int(image), ", level ", fraction);
    panel.reveal(at);
    light();
}

// A screen at the origin overrides the first in the list. With a 1080 high screen at x 1440 listed
// before a 900 high one at the origin, the height is 900.
void OSDBannerService::noteFirstScreen(const std::vector<platform::ScreenDescription>& screens) {
    // Screen space has its origin at the first screen's bottom-left.
    firstScreenHeight_ = screens.empty() ? 0 : screens.front().frame.size.height;
    for (const auto& s : screens)
        if (s.frame.origin.x == 0 && s.frame.origin.y == 0)
            firstScreenHeight_ = s.frame.size.height;
}

// Needs noteFirstScreen to have run. With a first screen 900 high, a rectangle at y 800 and 60
// high has its top at 860 and lands at global y 40.
platform::Rect OSDBannerService::toGlobal(const platform::Rect& r) const {
    return {{r.origin.x, firstScreenHeight_ - (r.origin.y + r.size.height)}, r.size};
}

// Carries the item's distance from the right edge over to the given screen. An item centred at
// 1200 on a screen ending at 1440 is 240 from the right, so on a screen ending at 3360 the anchor
// is 3120.
std::optional<double> OSDBannerService::anchorMidX(const platform::ScreenDescription& screen) {
    if (!statusItem) return std::nullopt;
    const auto placement = statusItem->placement();
    if (!placement) return std::nullopt;
    // An item window whose top is more than a point below the top of its screen gives no anchor,
    // and the banner falls back to right alignment.
    if (placement->window.maxY() < placement->screenFrame.maxY() - 1) return std::nullopt;
    const double midX = placement->window.origin.x + placement->window.size.width / 2;
    const double fromRight = placement->screenFrame.maxX() - midX;
    return screen.frame.maxX() - fromRight;
}

platform::Rect OSDBannerService::frame(const platform::ScreenDescription& screen,
                                       std::optional<double> anchor) {
    const auto m = metrics(look_);
    double x;
    if (showsFullScreenWindow(screen)) {
        x = screen.frame.origin.x + screen.frame.size.width / 2 - m.bodyWidth / 2;
    } else {
        // The right-aligned position is also the limit for an anchored banner. On a screen from 0
        // to 1440 with a 292 wide body and margin 10 it is 1138: an anchor at 1200 gives 1054, one
        // at 1400 would give 1254 and is held at 1138.
        x = screen.frame.maxX() - m.margin - m.bodyWidth;
        if (anchor)
            x = std::min(x, std::max(*anchor - m.bodyWidth / 2, screen.frame.minX() + m.margin));
    }
    const double y = screen.visibleFrame.maxY() - 10 - m.bodyHeight;
    // The window exceeds the body by the inset on all four sides, so a 292 by 64 body gets a 352
    // by 124 window. makePanel places the body at the same inset.
    return {{x - kWindowInset, y - kWindowInset},
            {m.bodyWidth + 2 * kWindowInset, m.bodyHeight + 2 * kWindowInset}};
}

bool OSDBannerService::showsFullScreenWindow(const platform::ScreenDescription& screen) {
    if (screen.displayNumber == platform::kNullDisplay) return false;
    // Answers, negative ones included, are reused for half a second per display, so a window
    // entering or leaving full screen may be noticed that much late.
    const double now = loop_.now();
    if (auto it = fullScreenCache_.find(screen.displayNumber);
        it != fullScreenCache_.end() && now - it->second.at < 0.5)
        return it->second.value;
    bool answer = false;
    if (windows_) {
        // This method can be called without show, so the height toGlobal depends on is refreshed
        // here.
        noteFirstScreen(screens_.screens());
        const auto bounds = toGlobal(screen.frame);
        for (const auto& w : windows_->onScreenWindows()) {
            if (w.layer != 0 || w.ownerPolicy != platform::WindowOwnerPolicy::regular) continue;
            if (std::fabs(w.bounds.origin.x - bounds.origin.x) < 2 &&
                std::fabs(w.bounds.origin.y - bounds.origin.y) < 2 &&
                std::fabs(w.bounds.size.width - bounds.size.width) < 2 &&
                std::fabs(w.bounds.size.height - bounds.size.height) < 2) {
                answer = true;
                break;
            }
        }
    }
    fullScreenCache_[screen.displayNumber] = {answer, now};
    return answer;
}

// Cancelling first restarts the hold, so of several quick calls the last one decides when the
// highlight goes out.
void OSDBannerService::light() {
    unlightWork_.cancel();
    if (setHighlight) setHighlight(true);
    const double hold = look_.macOS27Capsule ? 0.98 : 1.0;
    unlightWork_ = platform::ScopedTimer(loop_, loop_.postAfter(hold, [this] {
        unlightWork_ = {};
        // A hovered banner keeps the highlight on. When the pointer leaves, hoverChanged calls
        // light again and a new hold begins.
        for (auto& [_, p] : panels_)
            if (p->model().hovering()) return;
        if (setHighlight) setHighlight(false);
    }));
}

void OSDBannerService::appearanceChanged() {
    const bool dark = dark_ && dark_();
    for (auto& [_, p] : panels_) p->appearanceChanged(dark);
}

// The highlight is shared by all panels, so it stays on while another one shows. The reporting
// panel is skipped, since it may still count as showing.
void OSDBannerService::dismissed(OSDBannerPanel& panel) {
    for (auto& [_, p] : panels_)
        if (p.get() != &panel && p->isShowing()) return;
    unlightWork_.cancel();
    if (setHighlight) setHighlight(false);
}

void OSDBannerService::hideVisible() {
    for (auto& [_, p] : panels_) {
        if (!(p->alpha() > 0)) continue;
        // Clearing the hover can reach light through hoverChanged, which turns the highlight on
        // and starts the timer. dismissed therefore comes afterwards, where it can undo both.
        p->setHovering(false);
        p->cancelHide();
        dismissed(*p);
        p->fadeOut();
    }
}

void OSDBannerService::prunePanels(const std::vector<platform::ScreenDescription>& screens) {
    std::erase_if(panels_, [&](const auto& entry) {
        return std::none_of(screens.begin(), screens.end(),
                            [&](const auto& s) { return s.displayNumber == entry.first; });
    });
}

void OSDBannerService::dropPanelsIfTransparencyChanged() {
    const bool reduced = reducedTransparency();
    if (reduced == builtReduced_) return;
    // Updated before any panel is rebuilt, because makePanel and the tone and blur choices read
    // it.
    builtReduced_ = reduced;
    panels_.clear();
}

std::unique_ptr<OSDBannerPanel> OSDBannerService::makePanel() {
    OSDBannerPanel::Hooks hooks;
    hooks.suppressed = suppressed_;
    hooks.hoverChanged = [this](bool hovering) {
        if (hovering) {
            unlightWork_.cancel();
            if (setHighlight) setHighlight(true);
        } else {
            light();
        }
    };
    hooks.dismissed = [this](OSDBannerPanel& p) { dismissed(p); };

    // Behind the body: the system's glass on the 27 capsule, else an own backdrop; the plain
    // scrim when neither is there.
    const auto m = metrics(look_);
    const platform::Rect body{{kWindowInset, kWindowInset}, {m.bodyWidth, m.bodyHeight}};
    OSDBannerPanel::Backing backing;
    // tuning_ is declared before panels_, so it outlives the panels that hold this pointer.
    backing.tuning = &tuning_;
    if (effects_ && look_.macOS27Capsule && !builtReduced_) {
        if (auto view = effects_->makeGlassView(body)) {
            view->setCornerRadius(look_.segmentedCapsule ? 33 : 20);
            view->setVariant(2);
            view->setDarkAppearance(true);
            backing.glass = OSDGlass{std::move(view)};
        }
    }
    // Also reached when the glass view could not be made. It has the body's size but starts at
    // zero, whereas the glass view gets the inset rectangle.
    if (!backing.glass) backing.backdrop = makeBackdrop({{0, 0}, body.size});
    if (!look_.segmentedCapsule && effects_)
        backing.makeBadgeBackdrop = [this](bool dark) {
            return makeBadgeBackdrop({{0, 0}, {18, 18}}, dark);
        };
    return std::make_unique<OSDBannerPanel>(loop_, look_, std::move(hooks), makeWindow_,
                                            builtReduced_, dark_ && dark_(), std::move(backing));
}

std::optional<platform::BackdropFilter> OSDBannerService::makeFilter(const std::string& type) {
    return tuning_.makeFilter(type);
}

std::optional<std::vector<platform::BackdropFilter>> OSDBannerService::makeToneFilters() {
    auto multiply = makeFilter("multiplyColor");
    auto add = makeFilter("colorAdd");
    auto saturate = makeFilter("colorSaturate");
    if (!multiply || !add || !saturate) return std::nullopt;
    const bool reduced = builtReduced_;
    // The scrim, as a tone: what lies behind is dimmed by its alpha and lifted by its white.
    const platform::FilterColor scrim = reduced ? platform::FilterColor{0.135, 0.753}
                                        : look_.macOS27Capsule
                                            ? platform::FilterColor{0.386, 0.325}
                                            : platform::FilterColor{0.355, 0.343};
    // Multiplying by one minus alpha and then adding white times alpha equals painting the scrim
    // over the background. With white 0.386 and alpha 0.325, a grey of 0.5 becomes 0.5 * 0.675 +
    // 0.125, about 0.463. Adding first would dim the added white as well.
    multiply->inputs["inputColor"] = platform::FilterColor{1 - scrim.alpha, 1};
    add->inputs["inputColor"] = platform::FilterColor{scrim.white * scrim.alpha, 1};
    saturate->inputs["inputAmount"] = reduced ? 1.65 : 1.917808219178082;
    return std::vector<platform::BackdropFilter>{*multiply, *add, *saturate};
}

std::optional<platform::BackdropFilter> OSDBannerService::makeRefraction(
    platform::BackdropLayer& backdrop, const platform::Rect& frame) {
    if (!effects_ || !effects_->offersShapes()) return std::nullopt;
    auto glass = makeFilter("glassBackground");
    if (!glass) return std::nullopt;
    // The shape's container and the filter's source sublayer must carry the same name. The filter
    // is created earlier, so a missing one leaves no unused shape on the layer.
    if (!backdrop.addShape({.container = "@0",
                            .frame = frame,
                            .cornerRadius = look_.segmentedCapsule ? 33.0 : 20.0}))
        return std::nullopt;
    glass->inputs = {
        {"inputSourceSublayerName", std::string("@0")},
        {"inputBlurRadius", 0.0},
        {"inputRefractionOpacity", 1.0},
        {"inputInnerRefractionAmount", -80.0},
        {"inputInnerRefractionHeight", 20.0},
        {"inputOuterRefractionAmount", 0.0},
        {"inputOuterRefractionHeight", 0.0},
        {"inputRefractionDistance0", -1.0},
        {"inputRefractionDistance1", 0.0},
        {"inputFaceOpacity", 0.0},
    };
    return glass;
}

// Blur and refraction are optional: if either is missing, the backdrop is built without it. The
// list order is blur, tone, refraction, and it is set last, once the refraction's shape is on the
// layer.
std::unique_ptr<platform::BackdropLayer> OSDBannerService::makeBackdrop(
    const platform::Rect& frame, double blur, const std::vector<platform::BackdropFilter>& tone,
    bool refract) {
    if (!effects_) return nullptr;
    auto layer = effects_->makeBackdrop(frame);
    if (!layer) return nullptr;
    if (layer->scale()) layer->setScale(0.5);
    if (layer->windowServerAware()) layer->setWindowServerAware(true);
    std::vector<platform::BackdropFilter> filters;
    if (auto gaussian = makeFilter("gaussianBlur")) {
        gaussian->inputs["inputRadius"] = blur;
        gaussian->inputs["inputNormalizeEdges"] = true;
        filters.push_back(std::move(*gaussian));
    }
    filters.insert(filters.end(), tone.begin(), tone.end());
    if (refract)
        if (auto refraction = makeRefraction(*layer, frame))
            filters.push_back(std::move(*refraction));
    layer->setFilters(std::move(filters));
    return layer;
}

std::unique_ptr<platform::BackdropLayer> OSDBannerService::makeBackdrop(
    const platform::Rect& frame) {
    // Unlike blur, the tone is required here; without it the body gets no backdrop at all.
    const auto tone = makeToneFilters();
    if (!tone) return nullptr;
    const double blur = builtReduced_ ? 20 : look_.macOS27Capsule ? 2 : 1;
    return makeBackdrop(frame, blur, *tone, true);
}

std::unique_ptr<platform::BackdropLayer> OSDBannerService::makeBadgeBackdrop(
    const platform::Rect& frame, bool dark) {
    auto multiply = makeFilter("multiplyColor");
    auto add = makeFilter("colorAdd");
    if (!multiply || !add) return nullptr;
    // The same multiply and add as the body's tone, without saturation. A grey of 0.5 becomes
    // about 0.33 when dark and 0.82 when light.
    multiply->inputs["inputColor"] = platform::FilterColor{dark ? 0.636 : 0.562, 1};
    add->inputs["inputColor"] = platform::FilterColor{dark ? 0.012 : 0.539, 1};
    return makeBackdrop(frame, 8, {*multiply, *add}, false);
}

}  // namespace lumaren
