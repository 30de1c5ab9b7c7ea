#pragma once

#include "ArrangementService.hpp"
#include "DesktopWallpaper.hpp"
#include "DisplayIdentifierOverlay.hpp"
#include "DisplayManager.hpp"
#include "MainLoop.hpp"
#include "PanelViews.hpp"
#include "SettingsService.hpp"
#include "Task.hpp"
#include "Theme.hpp"
#include "WindowServer.hpp"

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
