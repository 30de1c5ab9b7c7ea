#pragma once

#include <functional>
#include <memory>
#include <string>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"
#include "LumarenApp/views/panel/sections/SectionModels.hpp"
#include "Platform/Pasteboard.hpp"

namespace lumaren {

class CoreBrightnessService;
class DisplayInfo;
class DisplayManager;
class KeepAwakeService;
class PanelViews;
class PhysicalDisplayToggleService;
class SettingsService;
class UpdateServiceCalls;

// What the display headers and the panel's global rows are made with.
struct SectionViewDependencies {
    platform::MainLoop& loop;
    platform::NotificationCenter& notifications;
    platform::Workspace& workspace;
    SettingsService& settings;
    DisplayManager& displayManager;
    PhysicalDisplayToggleService& displayToggle;
    ConnectionErrors& connectionErrors;
    CoreBrightnessService& effects;
    UpdateServiceCalls& update;
    // None where keep-awake is switched off.
    KeepAwakeService* keepAwake = nullptr;
    // Both of the system's appearance functions are there.
    bool darkModeSwitchable = false;
    // The Accessibility trust now, and the brightness keys' start, stop and access request.
    std::function<bool()> isTrusted;
    std::function<void()> startKeys;
    std::function<void()> stopKeys;
    std::function<void()> requestAccess;
    // The app's own virtual displays.
    std::function<bool(platform::DisplayID)> isVirtualDisplay;
    // A reconnect of a held-out display (the input-switching service's); empty: unsupported.
    ReconnectCall reconnect;
    // Takes a connected display out of the layout (the header's connection switch); empty:
    // the header shows its chevron only.
    DisconnectCall disconnect;
    // The general pasteboard; none: "Copy Display Name" copies nothing.
    platform::Pasteboard* pasteboard = nullptr;
    // The application's terminate request (the delegate's quit, with its question).
    std::function<void()> terminate;
    // The look the rows are drawn in.
    std::function<Theme()> theme;
};

// Registers the display header block and the global rows: "DisplayHeaderBlock",
// "KeepAwakeRow", "KeepAwakeTimesBlock", "SettingsView", "UpdateBlockView",
// "PanelFooterBlock", "ReconnectDisplaysSection" and "ScreenEffectsView". The header hosts the
// views registered as "BrightnessSliderView" and "VolumeSliderView", the settings section the
// one registered as "AutoBrightnessView", when they are there. The dependencies outlive `views`.
void registerSectionViews(PanelViews& views, const SectionViewDependencies& deps);

}  // namespace lumaren
