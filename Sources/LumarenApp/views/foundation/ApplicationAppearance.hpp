#pragma once

#include <QPalette>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/ScreenEffects.hpp"

namespace lumaren {

// The toolkit's own look kept to the system's appearance: the application's palette, which the
// standard controls, sheets, alerts and pop-up lists draw with, is the dark one while the system
// is dark and a light one otherwise; it changes when the appearance does (before the views,
// which the same notification makes again in the new look), and goes back to what it was when
// this goes. Main loop.
class ApplicationAppearance {
public:
    ApplicationAppearance(platform::ScreenEffects& effects, platform::MainLoop& loop);
    ~ApplicationAppearance();
    ApplicationAppearance(const ApplicationAppearance&) = delete;
    ApplicationAppearance& operator=(const ApplicationAppearance&) = delete;

    // The palette of an appearance. Light: the application's own palette when it is a light one
    // (the desktop's, or the style's), else the style's standard one; dimmed text at 60 %.
    QPalette palette(bool dark) const;
    static QPalette darkPalette();

private:
    void apply();

    platform::ScreenEffects& effects_;
    QPalette original_;
    platform::Connection observer_;
};

}  // namespace lumaren
