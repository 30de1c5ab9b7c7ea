// Night Shift, True Tone and dark mode, the reference presets, colour modes and colour profiles.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

// Builds each colour service on the first request and returns that same object from then on, so
// callers share its state. The first four accessors dereference machine_ while building, so the
// platform must be open by then. The colour-mode service also takes its wording from the copy
// catalogue and reaches the resolution service through a callback. The profile service isn't made
// here: it is read out of the preset adapters.
CoreBrightnessService& CompositionRoot::coreBrightness() {
    if (!coreBrightness_)
        coreBrightness_ =
            std::make_unique<CoreBrightnessService>(CoreBrightnessService::Dependencies{
                .loop = loop_, .effects = machine_->screenEffects(), .usage = usage_.get()});
    return *coreBrightness_;
}

SystemAppearance& CompositionRoot::appearance() {
    if (!appearance_)
        appearance_ = std::make_unique<SystemAppearance>(machine_->screenEffects(), loop_);
    return *appearance_;
}

DisplayPresetService& CompositionRoot::displayPresets() {
    if (!displayPresets_)
        displayPresets_ = std::make_unique<DisplayPresetService>(DisplayPresetService::Dependencies{
            .panel = machine_->panelPrefs(), .clock = loop_.clock(), .usage = usage_.get()});
    return *displayPresets_;
}

DisplayColorModeService& CompositionRoot::colorModeService() {
    if (colorModes_) return *colorModes_;
    const auto& copy = services().copy();
    ColorModeTexts texts{copy.text("colorFullRange"), copy.text("colorLimitedRange"),
                         copy.text("colorBitDepth")};
    colorModes_ = std::make_unique<DisplayColorModeService>(DisplayColorModeService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .colorModes = &machine_->colorModes(),
        .defaults = defaults_,
        .notifications = notifications_,
        .usage = usage_.get(),
        .texts = std::move(texts),
        .restoreDisplayMode =
            [this](platform::DisplayID display) {
                // Looked up when called, not when wired: resolutionService() brings a display
                // engine with it, and making the colour-mode service shouldn't force that.
                return resolutionService().restoreModeAfterWakeIfNeeded(display);
            },
    });
    return *colorModes_;
}

ColorProfileService& CompositionRoot::colorProfiles() {
    // Called for its effect, not its result: the next line dereferences presetAdapters_, so the
    // preset service has to come first.
    presetService();
    return *presetAdapters_->colorProfiles;
}

}  // namespace lumaren
