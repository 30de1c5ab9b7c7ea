#pragma once

#include "LumarenApp/displays/ArrangementService.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/modes/DesktopWallpaper.hpp"
#include "LumarenApp/views/modes/DisplayIdentifierOverlay.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// What the arrangement editor, the main-display row and the edge-crossing row are made with.
struct ArrangeViewServices {
    platform::MainLoop& loop;
    platform::WindowServer& windowServer;
    DisplayManager& displayManager;
    ArrangementService& arrangement;
    SettingsService& settings;
    DisplayIdentifierOverlay* overlay = nullptr;
    DesktopWallpaper* wallpaper = nullptr;
    // Holds the views' drops and attempts; outlives every view.
    platform::TaskSet* tasks = nullptr;
    // The look each view is made in (absent: light).
    std::function<Theme()> theme = {};
};

// Registers "ArrangementView" (the arrangement editor), "MainDisplayView" (a display's
// main-display row, which the display's detail tail shows) and "EdgeCrossingRow" (a stack that
// starts with the edge-crossing row).
void registerArrangeViews(PanelViews& views, ArrangeViewServices services);

}  // namespace lumaren
