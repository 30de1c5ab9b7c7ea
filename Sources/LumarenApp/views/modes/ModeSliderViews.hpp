#pragma once

#include <functional>
#include <optional>

#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/modes/NotchViewModel.hpp"
#include "LumarenApp/views/modes/ResolutionSliderBlock.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

class HiDPIService;

// What the looks-like slider block and the rotation blocks are made with.
struct ModeSliderViewDependencies {
    DisplayManager* displayManager = nullptr;
    platform::WindowServer* windowServer = nullptr;
    // Whether the chip can draw the smooth-scaling sizes.
    HiDPIService* hidpi = nullptr;
    // The look the views are made in; absent: light.
    std::function<Theme()> theme;
    // The resolution lists' pieces of the slider block.
    ResolutionSliderBlock::Parts parts;
    // When given, the "mode" controller is registered too (one per display and build, shared
    // by the display's mode blocks).
    std::optional<DisplayModeController::Services> modeServices;
};

// Registers "ResolutionSliderBlock", "RotationHeadBlock" and "RotationListBlock", the
// "rotation" controller and, with its services, the "mode" controller.
void registerModeSliderViews(PanelViews& views, ModeSliderViewDependencies dependencies);

// The notch row of a display's mode tail: a NotchView (with its own model) over the block's
// display, empty for a display without a notch.
std::function<QWidget*(const PanelViewArgs&)> notchRowFactory(NotchViewModel::Services services,
                                                              std::function<Theme()> theme = {});

}  // namespace lumaren
