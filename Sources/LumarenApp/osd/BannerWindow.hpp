#pragma once

#include <functional>
#include <memory>

#include "LumarenApp/osd/BannerLook.hpp"
#include "Platform/DisplayTypes.hpp"

namespace lumaren {

class OSDBannerModel;

// What stands behind a banner's body and badge: backdrop layers draw there (the window leaves
// out its plain scrim, or the badge's flat disc), or the system's glass is the body.
struct BannerBacking {
    bool backdrop = false;
    bool badgeBackdrop = false;
    bool glass = false;
    bool operator==(const BannerBacking&) const = default;
};

// How far the glass has come: its body in the window (y down, empty before it grows), the
// content's scale about the body's top centre, and the opacities of what fades in with it.
struct GlassFrame {
    platform::Rect body;
    double contentScale = 1;
    double contentOpacity = 1;
    double rimOpacity = 1;
    bool operator==(const GlassFrame&) const = default;
};

// The thin window a banner panel drives: frameless, translucent, on top, never focused, off the
// taskbar. Frames are global and y down, in device-independent pixels. Main loop.
class BannerWindow {
public:
    virtual ~BannerWindow() = default;
    virtual void setFrame(const platform::Rect& frame) = 0;
    virtual void setAlpha(double alpha) = 0;
    // Puts the window on screen (in front) or takes it off.
    virtual void setVisible(bool visible) = 0;
    // Whether the pointer reaches the window at all: only over the hover rectangle, and only
    // while the window takes input.
    virtual void setAcceptsInput(bool accepts) = 0;
    virtual void setBadgeAlpha(double alpha) = 0;
    // The appearance changed: the badge is toned again (nothing is stacked on the old tone).
    virtual void setDark(bool dark) = 0;
    virtual void setBacking(const BannerBacking& backing) = 0;
    virtual void setGlassFrame(const GlassFrame& frame) = 0;
    virtual void close() = 0;
};

// What a window reports back to its panel.
struct BannerWindowEvents {
    std::function<void(bool)> hover;  // the pointer entered or left the hover rectangle
    std::function<void()> badgeClicked;
};

struct BannerWindowSetup {
    OSDBannerModel& model;
    BannerLook look;
    bool reducedTransparency = false;
    bool dark = false;
    BannerWindowEvents events;
};

using BannerWindowFactory = std::function<std::unique_ptr<BannerWindow>(BannerWindowSetup setup)>;

}  // namespace lumaren
