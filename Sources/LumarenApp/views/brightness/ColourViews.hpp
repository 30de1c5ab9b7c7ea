#pragma once

#include <functional>
#include <memory>
#include <string>

#include "LumarenApp/views/brightness/ColorProfileModel.hpp"
#include "LumarenApp/views/brightness/DisplayColorModeController.hpp"
#include "LumarenApp/views/brightness/ImageAdjustmentModel.hpp"
#include "Platform/ColorSampler.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
// By its folder: the shell has a header of the same name.
#include "LumarenApp/settings/PasteboardWriter.hpp"
#include "LumarenApp/views/brightness/SystemColorViewModel.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "Platform/Screens.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class ColorProfileService;
class DisplayColorModeService;
class GammaService;
class SettingsService;

// What the colour views are built over. A service left out leaves its views without effect.
struct ColourViewServices {
    platform::MainLoop& loop;
    platform::NotificationCenter& notifications;
    GammaService* gamma = nullptr;
    DisplayColorModeService* colorModes = nullptr;
    ColorProfileService* profiles = nullptr;
    platform::Screens* screens = nullptr;
    vy::UsageEvents* usage = nullptr;
    platform::ColorSampler* sampler = nullptr;
    PasteboardWriter* pasteboard = nullptr;
    SettingsService* settings = nullptr;
    ColorModeTexts colorModeTexts = {};
    // The look the views draw in; default: light.
    std::function<Theme()> theme = {};
    // A localizable key to its text; absent: the key itself.
    std::function<std::string(const std::string&)> localize = {};
};

// The models, each over the services.
std::shared_ptr<ImageAdjustmentModel> makeImageAdjustmentModel(
    const ColourViewServices& services, const std::shared_ptr<DisplayInfo>& display);
std::shared_ptr<DisplayColorModeController> makeColorModeController(
    const ColourViewServices& services, const std::shared_ptr<DisplayInfo>& display);
std::shared_ptr<ColorProfileModel> makeColorProfileModel(
    const ColourViewServices& services, const std::shared_ptr<DisplayInfo>& display,
    std::function<void(const std::string&)> renamed = {});
std::shared_ptr<SystemColorViewModel> makeSystemColorViewModel(const ColourViewServices& services);

// Registers the colour views and the per-display models the panel's block host keeps across
// rebuilds:
//   controllers "image" (ImageAdjustmentModel) and "colorMode" (DisplayColorModeController),
//     one per display, kept for as long as `views` lives;
//   views "ImageAdjustmentView" (the display's "image" controller when the block passes it),
//   "ColorProfileView", "AdvancedColorModePicker" and "SystemColorView".
void registerColourViews(PanelViews& views, ColourViewServices services);

}  // namespace lumaren
