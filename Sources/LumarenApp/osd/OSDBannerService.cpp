#include "OSDBannerService.hpp"

#include <algorithm>
#include <cmath>

#include "Log.hpp"

namespace lumaren {

namespace {

const platform::Log& log() {
    static const platform::Log l("osd");
    return l;
}

}  // namespace

OSDBannerService::Metrics OSDBannerService::metrics(BannerLook look) {
    if (look.segmentedCapsule) return {308, 66, 9.5};
    if (look.macOS27Capsule) return {292, 64, 17};
    return {292, 64, 10};
}

OSDBannerService::OSDBannerService(Dependencies deps)
    : loop_(deps.loop),
      screens_(deps.screens),
      look_(deps.look),
      windows_(deps.windows),
      suppressed_(std::move(deps.suppressed)),
      dark_(std::move(deps.dark)),
      makeWindow_(std::move(deps.makeWindow)),
      builtReduced_(reducedTransparency()) {}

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

OSDBannerPanel* OSDBannerService::panel(platform::DisplayID display) {
    auto it = panels_.find(display);
    return it == panels_.end() ? nullptr : it->second.get();
}

void OSDBannerService::show(double level, OSDImage image, platform::DisplayID display) {
    if (!std::isfinite(level)) {
        log().error("Banner level is not a number; nothing shown on display ", display);
        return;
    }
    const auto screens = screens_.screens();
    noteFirstScreen(screens);
    std::optional<platform::ScreenDescription> target;
    for (auto& s : screens)
        if (s.displayNumber == display) target = s;
    if (!target) return;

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
        const bool wasShowing = panel.isShowing();
        const auto oldKind = bannerKind(model.image());
        const double oldLevel = model.level();
        model.setImage(image);
        const auto kind = bannerKind(image);
        if (!wasShowing) {
            model.setLevel(fraction);
        } else if (kind == oldKind) {
            model.setLevel(fraction);
            if (kind != OSDBannerKind::mute &&
                ((fraction >= 1 && oldLevel < 1) || (fraction <= 0 && oldLevel > 0)))
                model.addBounce();
        } else {
            model.setLevel(fraction);
            if (oldKind == OSDBannerKind::volume && kind == OSDBannerKind::mute) model.addBounce();
        }
    }

    model.slide = [alive = std::weak_ptr<bool>(alive_), this, display, image](double value) {
        auto live = alive.lock();
        if (!live || !*live) return;
        if (onSlide) onSlide(display, image, value);
    };

    const auto at = toGlobal(frame(*target, anchorMidX(*target)));
    log().debug("banner on display ", display, " at ", at.origin.x, ",", at.origin.y, ": image ",
                int(image), ", level ", fraction);
    panel.reveal(at);
    light();
}

void OSDBannerService::noteFirstScreen(const std::vector<platform::ScreenDescription>& screens) {
    // Screen space has its origin at the first screen's bottom-left.
    firstScreenHeight_ = screens.empty() ? 0 : screens.front().frame.size.height;
    for (const auto& s : screens)
        if (s.frame.origin.x == 0 && s.frame.origin.y == 0) firstScreenHeight_ = s.frame.size.height;
}

platform::Rect OSDBannerService::toGlobal(const platform::Rect& r) const {
    return {{r.origin.x, firstScreenHeight_ - (r.origin.y + r.size.height)}, r.size};
}

std::optional<double> OSDBannerService::anchorMidX(const platform::ScreenDescription& screen) {
    if (!statusItem) return std::nullopt;
    const auto placement = statusItem->placement();
    if (!placement) return std::nullopt;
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
        x = screen.frame.maxX() - m.margin - m.bodyWidth;
        if (anchor)
            x = std::min(x, std::max(*anchor - m.bodyWidth / 2, screen.frame.minX() + m.margin));
    }
    const double y = screen.visibleFrame.maxY() - 10 - m.bodyHeight;
    return {{x - kWindowInset, y - kWindowInset},
            {m.bodyWidth + 2 * kWindowInset, m.bodyHeight + 2 * kWindowInset}};
}

bool OSDBannerService::showsFullScreenWindow(const platform::ScreenDescription& screen) {
    if (screen.displayNumber == platform::kNullDisplay) return false;
    const double now = loop_.now();
    if (auto it = fullScreenCache_.find(screen.displayNumber);
        it != fullScreenCache_.end() && now - it->second.at < 0.5)
        return it->second.value;
    bool answer = false;
    if (windows_) {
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

void OSDBannerService::light() {
    unlightWork_.cancel();
    if (setHighlight) setHighlight(true);
    const double hold = look_.macOS27Capsule ? 0.98 : 1.0;
    unlightWork_ = platform::ScopedTimer(loop_, loop_.postAfter(hold, [this] {
        unlightWork_ = {};
        for (auto& [_, p] : panels_)
            if (p->model().hovering()) return;
        if (setHighlight) setHighlight(false);
    }));
}

void OSDBannerService::appearanceChanged() {
    const bool dark = dark_ && dark_();
    for (auto& [_, p] : panels_)
        if (auto* w = p->window()) w->setDark(dark);
}

void OSDBannerService::dismissed(OSDBannerPanel& panel) {
    for (auto& [_, p] : panels_)
        if (p.get() != &panel && p->isShowing()) return;
    unlightWork_.cancel();
    if (setHighlight) setHighlight(false);
}

void OSDBannerService::hideVisible() {
    for (auto& [_, p] : panels_) {
        if (!(p->alpha() > 0)) continue;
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
    return std::make_unique<OSDBannerPanel>(loop_, look_, std::move(hooks), makeWindow_,
                                            builtReduced_, dark_ && dark_());
}

}  // namespace lumaren
