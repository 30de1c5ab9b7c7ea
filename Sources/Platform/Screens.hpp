#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

struct ScreenDescription {
    DisplayID displayNumber = kNullDisplay;  // the screen's "NSScreenNumber"
    Rect frame;         // screen space: origin at the first screen's bottom-left, y up
    Rect visibleFrame;  // the frame without the menu bar and the Dock
    std::string localizedName;
    double backingScale = 1.0;
    double edrPotential = 1.0;  // maximum potential extended-dynamic-range component value
    double edrCurrent = 1.0;
    // The most frames a second the screen shows: its mode's refresh rate.
    double maximumFramesPerSecond = 60;
};

// The desktop's screens: one per display that shows a desktop of its own (mirror members have
// none). Callable from any thread.
class Screens {
public:
    virtual ~Screens() = default;

    // The main display's screen first, then the others in online order.
    virtual std::vector<ScreenDescription> screens() = 0;

    // The screen-parameters-changed notification, delivered on `loop`.
    [[nodiscard]] virtual Connection observeParameters(MainLoop& loop,
                                                       std::function<void()> handler) = 0;
};

}  // namespace lumaren::platform
