/*
 * Keeps one banner's state and does its layout arithmetic. The setters return early when the new
 * value equals the current one, so `changed` is not emitted for a repeat, while a bounce is a
 * counter that announces every increment. A drag comes in through slideTo, which decides on the
 * bounce, stores the level and then calls `slide`. The OSDBannerLayout functions hold no state and
 * work from their arguments alone.
 */
#include "LumarenApp/osd/OSDBannerModel.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

void OSDBannerModel::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    changed.emit();
}

void OSDBannerModel::setImage(OSDImage image) {
    if (image == image_) return;
    image_ = image;
    changed.emit();
}

void OSDBannerModel::setLevel(double level) {
    if (!std::isfinite(level)) return;
    level = std::clamp(level, 0.0, 1.0);
    if (level == level_) return;
    level_ = level;
    changed.emit();
}

void OSDBannerModel::animateLevel(double level, double duration) {
    if (!std::isfinite(level)) return;
    level = std::clamp(level, 0.0, 1.0);
    if (level == level_) return;
    // The start is read before level_ is overwritten, and the raised serial tells apart two
    // requests with the same start and duration.
    levelAnimation_ = {level_, duration, levelAnimation_.serial + 1};
    level_ = level;
    changed.emit();
}

void OSDBannerModel::setHovering(bool hovering) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    changed.emit();
}

void OSDBannerModel::addBounce() {
    ++bounce_;
    changed.emit();
}

void OSDBannerModel::slideTo(double value, bool segmented) {
    if (!std::isfinite(value)) return;
    value = std::clamp(value, 0.0, 1.0);
    // The bounce test needs the old level, so it must run before setLevel. `slide` below is called
    // even when the clamped value equals the current level.
    if (segmented && OSDBannerLayout::slideBounces(bannerKind(image_), level_, value)) addBounce();
    setLevel(value);
    if (slide) slide(value);
}

namespace OSDBannerLayout {

double fillWidth(OSDImage image, double level, double width) {
    if (image == OSDImage::muted) return 0;
    if (level >= 1) return width;
    // For a width of 100, level 0 gives 4.5 and level 0.5 gives 50; just below 1 it nears 95.5,
    // and the branch above then jumps to 100.
    return (width - 9) * level + 4.5;
}

const char* symbolName(OSDBannerKind kind, double level) {
    switch (kind) {
        case OSDBannerKind::brightness:
            return level < 1.0 / 3 ? "sun.min.fill" : "sun.max.fill";
        case OSDBannerKind::volume:
            if (level <= 0) return "speaker.slash.fill";
            if (level < 1.0 / 3) return "speaker.wave.1.fill";
            if (level < 2.0 / 3) return "speaker.wave.2.fill";
            return "speaker.wave.3.fill";
        case OSDBannerKind::mute:
            return "speaker.slash.fill";
    }
    return "";
}

const char* leadingSymbol(OSDImage image) {
    switch (image) {
        case OSDImage::volume:
            return "speaker.fill";
        case OSDImage::muted:
            return "speaker.slash.fill";
        default:
            return "sun.min.fill";
    }
}

const char* trailingSymbol(OSDImage image) {
    return bannerKind(image) == OSDBannerKind::brightness ? "sun.max.fill" : "speaker.wave.3.fill";
}

double segmentMask(OSDBannerKind kind, double level) {
    // The negated comparison also sends NaN to 0.
    if (kind == OSDBannerKind::mute || !(level > 0)) return 0;
    return std::min(level, 1.0) * kBarWidth;
}

double segmentedScale(bool segmentedCapsule, double width) {
    return width / kSegmentedDesignWidth(segmentedCapsule);
}

bool slideBounces(OSDBannerKind kind, double from, double to) {
    if (kind == OSDBannerKind::mute) return false;
    // Arriving at an end counts, staying there does not: 0.9 to 1 bounces, 1 to 1 does not.
    return (to >= 1 && from < 1) || (to <= 0 && from > 0);
}

}  // namespace OSDBannerLayout

}  // namespace lumaren
