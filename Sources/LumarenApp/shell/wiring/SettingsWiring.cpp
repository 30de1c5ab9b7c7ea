// The settings store, the global hot keys it registers, and keep-awake.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

// The store is built once, on the first call, and later calls return the same object. machine_,
// usage_ and presetLinks_ are dereferenced without a check, so they must be set before that first
// call.
SettingsService& CompositionRoot::settings() {
    if (settings_) return *settings_;
    launch_ = std::make_unique<LaunchService>(machine_->loginItems());
    auto& hotkeyService = hotkeys();
    // The store applies "lumaren.crossDisplayGaps" to it as it loads.
    edgeCrossing_ = EdgeCrossingService::create({.loop = loop_,
                                                 .windowServer = machine_->windowServer(),
                                                 .screens = machine_->screens(),
                                                 .input = machine_->input()});
    settings_ = std::make_unique<SettingsService>(SettingsService::Dependencies{
        .loop = loop_,
        .defaults = defaults_,
        .launch = *launch_,
        .usage = *usage_,
        .notifications = notifications_,
        .demo = environment_.isDemo(),
        .supportDir = platform::Paths::dataHome() / "Lumaren",
        .edgeCrossing = edgeCrossing_.get(),
        .hotkeys = &hotkeyService,
        .presets = &presetLinks_->shortcuts,
    });
    // The link between the two services is closed in two steps: hotkeys() makes its service with a
    // null settings pointer, the store above is given that service's address, and only now does a
    // store exist to hand back. Calling hotkeys() on its own leaves the settings pointer null
    // until settings() has run.
    hotkeyService.useSettings(settings_.get());
    return *settings_;
}

HotkeyService& CompositionRoot::hotkeys() {
    if (hotkeys_) return *hotkeys_;
    auto& m = *machine_;
    // The callbacks ask the root for the display manager, the brightness keys and the resolution
    // service when they run, so making the hot-key service calls none of these.
    hotkeys_ = std::make_unique<HotkeyService>(HotkeyService::Dependencies{
        .loop = loop_,
        .hotKeys = m.hotKeys(),
        .input = m.input(),
        .screens = m.screens(),
        .workspace = m.workspace(),
        .usage = *usage_,
        .settings = nullptr,
        .presets = nullptr,
        .displays = [this] { return displayManager().displays.get(); },
        .adjustBrightness =
            [this](bool up) {
                // brightnessKeys() may give null, and the shortcut then does nothing.
                if (auto* keys = brightnessKeys()) keys->adjustFromShortcut(up);
            },
        .postMediaKey =
            [this](int type) {
                if (auto* keys = brightnessKeys()) keys->postMediaKey(type);
            },
        .setDisplayMode =
            [this](DisplayMode mode, platform::DisplayID display) {
                return resolutionService().performSetDisplayModeAction(mode, display);
            },
    });
    return *hotkeys_;
}

KeepAwakeService& CompositionRoot::keepAwake() {
    if (!keepAwake_)
        keepAwake_ =
            std::make_unique<KeepAwakeService>(loop_, defaults_, machine_->power(), *usage_);
    return *keepAwake_;
}

}  // namespace lumaren
