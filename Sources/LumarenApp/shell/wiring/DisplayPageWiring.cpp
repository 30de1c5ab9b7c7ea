// The settings window's display pages over the root's services: the same services, views and
// per-display stores the panel uses, so both show the same state.
#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/brightness/VolumeService.hpp"
#include "LumarenApp/color/ColorProfileService.hpp"
#include "LumarenApp/color/DisplayPresetService.hpp"
#include "LumarenApp/displays/ArrangementService.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/brightness/BrightnessViews.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"
#include "LumarenApp/views/panel/sections/SectionModels.hpp"
#include "LumarenApp/views/settings/AdvancedDisplayPage.hpp"
#include "VyApp/Copybook.hpp"

namespace lumaren {

// Gathers into one value what a settings display page needs: a model with its services and
// callbacks, the shared views, and the environment for input switching. Facts fixed for the run,
// such as disconnect support and demo mode, are read once here, while answers that change, such as
// a display's connection state, stay callbacks. Services reached through the captured root are
// looked up at each call.
DisplayPageViewServices CompositionRoot::displayPageServices() {
    // The page embeds the panel's own views.
    registerPanelViews();
    // The callbacks outlive this function. Capturing one of these references by reference binds to
    // the root's own object, not to the local, and the plain pointers below are captured by value.
    // A local that held a copy could not be captured by reference in the same way.
    auto& m = *machine_;
    auto& manager = displayManager();
    auto& toggle = displayToggle();
    auto& copy = services().copy();
    auto* inputs = &inputSwitch();
    auto* screens = &m.screens();
    auto* loop = &loop_;
    DisplayPageModel::Services model{
        .loop = loop_,
        .displayManager = manager,
        .windowServer = m.windowServer(),
        .modes = displayModeServices(),
        .profileSources = [this] { return displayProfileSources(); },
        .setMainDisplay =
            [this](platform::DisplayID d, DisplayList among) {
                // Reached through the root, so the arrangement service is made when a main display
                // is first chosen, not when the page opens.
                return arrangement().setAsMainDisplay(d, std::move(among));
            },
        .enumerateProfiles =
            [this](std::string uuid) { return colorProfiles().enumerateProfiles(std::move(uuid)); },
        .currentProfileURL =
            [this](platform::DisplayID d) { return colorProfiles().currentProfileURL(d); },
        // Called off the main loop, for a profile the page listed: the service was made then.
        .applyProfile = [this](
                            const ICCProfile& p,
                            platform::DisplayID d) { return colorProfiles().applyProfile(p, d); },
        .setVolumeEnabled =
            [this](bool on, const std::shared_ptr<DisplayInfo>& d) {
                // The model passes the switch first and the display second, and both go on in that
                // order.
                volumeService().setEnabled(on, d);
            },
        .isVirtualDisplay =
            [this](platform::DisplayID d) {
                // virtualDisplays_ is read at each call, since the service may not exist. Without
                // it, no display counts as virtual.
                return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
            },
        .disconnectSupported = toggle.isSupported(),
        .isDisconnected =
            [&toggle](const std::string& uuid) { return toggle.isDisconnected(uuid); },
        // The user's own disconnect: no input to give back, not from a preset.
        .disconnect =
            [&toggle](std::shared_ptr<DisplayInfo> d) {
                // Moves the display in, so the callback takes its own shared pointer by value and
                // the caller's copy stays usable.
                return toggle.disconnect(std::move(d), std::nullopt, false);
            },
        .reconnect = [inputs](std::string uuid) { return inputs->reconnect(std::move(uuid)); },
        .isChangingConnection =
            [&toggle](const std::string& uuid) { return toggle.isChanging(uuid); },
        .observeChangingConnections =
            [&toggle](std::function<void()> f) { return toggle.observeChanging(std::move(f)); },
        .connectionErrors = &connectionErrors(),
        // The window server turns any display; one that can't says so when asked.
        .rotationOffered = !environment_.isDemo(),
        .demoMode = environment_.isDemo(),
        .observeScreens =
            [screens, loop](std::function<void()> f) {
                // Subscribes on the root's loop, and the returned handle goes to the page, which
                // decides how long it listens.
                return screens->observeParameters(*loop, std::move(f));
            },
        .usage = usage_.get(),
        .localize = [&copy](const std::string& key) { return copy.text(key); },
        .tasks = &modeControllerTasks_,
    };
    // The page takes shared ownership of the input service through shared_from_this(), which needs
    // the service to be held by a shared pointer already. The reconnect callback above keeps only
    // a raw pointer to the same object.
    return DisplayPageViewServices{
        .model = std::move(model),
        .views = &panelViews_,
        .brightness = brightnessViews_,
        .ambient = &ambientLightFunctions(),
        .workspace = &m.workspace(),
        .inputs = inputs->shared_from_this(),
        .inputEnvironment = {
            .refreshDisplays = [&manager] { manager.refreshDisplays(); },
            .isActive = [&m](platform::DisplayID d) { return m.windowServer().isActive(d); },
            .viewableActiveCount = [&toggle] { return toggle.viewableActiveDisplays().size(); }},
        .theme = [this] { return Theme::fromAppearance(appearance()); },
    };
}

}  // namespace lumaren
