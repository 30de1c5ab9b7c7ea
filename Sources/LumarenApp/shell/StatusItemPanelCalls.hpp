#pragma once

#include <optional>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// What the status item asks of the menu-bar panel. Screens are named by their display number.
// Main loop.
class StatusItemPanelCalls {
public:
    virtual ~StatusItemPanelCalls() = default;

    virtual bool isPanelShown() = 0;
    // The display of the screen the panel is on; none without one.
    virtual std::optional<platform::DisplayID> panelScreen() = 0;
    // The item's action: shows, hides or moves the panel.
    virtual void togglePanel() = 0;
    virtual void showPanel() = 0;
    virtual void closePanel(bool fade) = 0;
    // The screen whose twin of the item holds the press point, the excluded one left out.
    virtual std::optional<platform::DisplayID> pressedItemScreen(
        std::optional<platform::DisplayID> excluding) = 0;
    // The screen on whose menu bar the item was pressed, for the next placement.
    virtual void setPressedScreen(std::optional<platform::DisplayID> screen) = 0;
    virtual void openOnPressedScreen() = 0;
};

}  // namespace lumaren
