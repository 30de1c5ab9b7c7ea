#pragma once

#include <functional>
#include <memory>

#include "BannerLook.hpp"
#include "DisplayTypes.hpp"

namespace lumaren {

class OSDBannerModel;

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
