#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// What the virtual-display views are made with.
struct VirtualDisplayViewServices {
    platform::MainLoop& loop;
    VirtualDisplayService& service;
    platform::WindowServer& windowServer;
    vy::UsageEvents* usage = nullptr;
    std::function<Theme()> theme;
    // A localizable key to its text (the settings page; the panel's rows use their context's).
    std::function<std::string(const std::string&)> localize;
    // Holds the creations and updates; outlives every view. May be null: they run detached.
    platform::TaskSet* tasks = nullptr;
};

// Registers "VirtualDisplayView", the panel's block of virtual-display switches (the "vdrows"
// block), whose "Manage Virtual Displays…" opens the settings window on its "virtual" page.
void registerVirtualDisplayViews(PanelViews& views, VirtualDisplayViewServices services);

// The settings window's "virtual" page.
QWidget* makeAdvancedVirtualDisplaysTab(const VirtualDisplayViewServices& services);

}  // namespace lumaren
