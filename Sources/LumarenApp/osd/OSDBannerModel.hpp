#pragma once

#include <functional>
#include <string>

#include "LumarenApp/osd/BannerLook.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

// What one banner shows. The service writes the caption, image, level and bounce; the panel
// writes `hovering`; the views read it and, while hovered, set `level` and call `slide`.
// Every change is announced through `changed`. Main loop.
class OSDBannerModel {
public:
    const std::string& title() const { return title_; }
    OSDImage image() const { return image_; }
    double level() const { return level_; }
    bool hovering() const { return hovering_; }
    int bounce() const { return bounce_; }

    void setTitle(std::string title);
    void setImage(OSDImage image);
    // Levels outside 0...1 are clamped; a non-finite one is ignored.
    void setLevel(double level);
    void setHovering(bool hovering);
    void addBounce();
    // Sets the level and asks the views to move to it over `duration`, easing in and out.
    void animateLevel(double level, double duration);

    // The last animated change of the level: where it came from, how long it takes, and a
    // count that tells one request from the next. A plain setLevel asks for no animation.
    struct LevelAnimation {
        double from = 0;
        double duration = 0;
        int serial = 0;
    };
    const LevelAnimation& levelAnimation() const { return levelAnimation_; }

    // Performs a drag: called with the new level after `level` was set.
    std::function<void(double)> slide;

    // A slider write from the views: the level (with the segmented layout's bounce at the
    // ends), then `slide`.
    void slideTo(double value, bool segmented);

    platform::Signal<> changed;

private:
    std::string title_;
    OSDImage image_ = OSDImage::brightness;
    double level_ = 0;
    bool hovering_ = false;
    int bounce_ = 0;
    LevelAnimation levelAnimation_;
};

// The banner content's plain arithmetic, shared by the views and their tests.
namespace OSDBannerLayout {

// The labelled layout's fill on a track `width` wide.
double fillWidth(OSDImage image, double level, double width);
// The segmented layout's symbol.
const char* symbolName(OSDBannerKind kind, double level);
// The labelled layout's two symbols; the trailing one is hidden when muted.
const char* leadingSymbol(OSDImage image);
const char* trailingSymbol(OSDImage image);
// The width of the segmented bar that the fill unmasks, of 214 pt.
double segmentMask(OSDBannerKind kind, double level);
// The segmented row's design size and its scale at a given width.
constexpr double kSegmentedDesignWidth(bool segmentedCapsule) {
    return segmentedCapsule ? 308 : 292;
}
constexpr double kSegmentedDesignHeight(bool segmentedCapsule) {
    return segmentedCapsule ? 66 : 64;
}
double segmentedScale(bool segmentedCapsule, double width);
// Whether a slider write from `from` to `to` bounces the segmented symbol.
bool slideBounces(OSDBannerKind kind, double from, double to);

constexpr int kSegments = 16;
constexpr double kBarWidth = 214;
constexpr double kSegmentWidth = 12.4375;
constexpr double kSegmentStride = 13.4375;
constexpr double kSymbolColumn = 62.5;

}  // namespace OSDBannerLayout

}  // namespace lumaren
