#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayRotation.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// Holds a display's rotation for the panel's rotation blocks (which show nothing: the panel
// offers no rotation control) and for the settings window, which re-reads it with refresh().
// Main loop only.
class RotationController {
public:
    RotationController(std::shared_ptr<DisplayInfo> display, DisplayManager& displayManager,
                       platform::WindowServer& windowServer);
    RotationController(const RotationController&) = delete;
    RotationController& operator=(const RotationController&) = delete;

    const std::shared_ptr<DisplayInfo> display;
    DisplayManager& displayManager;

    // The rotation the window server reports for the display.
    platform::Published<DisplayRotation> current{DisplayRotation::standard};
    // Nothing in the app sets these two yet; views may show them.
    platform::Published<std::optional<DisplayRotation>> pending;
    platform::Published<std::optional<std::string>> errorMessage;

    // Reads the rotation again.
    void refresh();

private:
    platform::WindowServer& windowServer_;
};

}  // namespace lumaren
