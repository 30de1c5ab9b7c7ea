// The preset store and the adapters it calls the real services through.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

// Makes the preset store on the first call and returns the same one afterwards. The real services
// are wrapped in adapters first, the neighbours then get raw pointers to those adapters, and the
// store is built from the neighbours. Last, the links held by services made earlier are pointed at
// the store; until then their calls do nothing.
PresetService& CompositionRoot::presetService() {
    if (presets_) return *presets_;
    // Called for its effect: it has to run before virtualDisplays_ and mirroredMode_ are tested
    // below, or their adapters would be left out.
    displayManager();
    auto& m = *machine_;
    auto a = std::make_unique<PresetAdapters>();
    a->colorProfiles = std::make_unique<ColorProfileService>(m.colorProfiles(), m.windowServer(),
                                                             platform::Paths::home().string());
    // The list and the manager are read through callbacks, so the adapter sees them as they are at
    // each call.
    a->displayList = std::make_unique<PresetDisplayListAdapter>(
        [this] { return displayAccessor_.displays; }, m.windowServer(),
        [this] { return displayManager_.get(); });
    a->resolution = std::make_unique<PresetResolutionAdapter>(resolutionService());
    a->brightness = std::make_unique<PresetBrightnessAdapter>(brightnessService());
    a->hdr = std::make_unique<PresetHDRAdapter>(brightnessBoost());
    a->gamma = std::make_unique<PresetGammaAdapter>(gammaService());
    a->referencePresets = std::make_unique<PresetReferencePresetAdapter>(displayPresets());
    a->colorProfileCalls =
        std::make_unique<PresetColorProfileAdapter>(*a->colorProfiles, m.colorProfiles());
    a->connections = std::make_unique<PresetConnectionAdapter>(displayToggle(), &inputSwitch());
    a->settings = std::make_unique<PresetSettingsAdapter>(settings());
    a->arrangement = std::make_unique<PresetArrangementAdapter>(arrangement());
    // Both are made with the display list, except in the demonstration.
    if (virtualDisplays_)
        a->virtualDisplays = std::make_unique<PresetVirtualDisplayAdapter>(*virtualDisplays_);
    if (mirroredMode_) a->mirror = std::make_unique<PresetMirrorAdapter>(*mirroredMode_);
    PresetNeighbours neighbours;
    neighbours.displayList = a->displayList.get();
    neighbours.resolution = a->resolution.get();
    neighbours.brightness = a->brightness.get();
    neighbours.hdr = a->hdr.get();
    neighbours.gamma = a->gamma.get();
    neighbours.referencePresets = a->referencePresets.get();
    neighbours.colorProfiles = a->colorProfileCalls.get();
    neighbours.connections = a->connections.get();
    neighbours.settings = a->settings.get();
    neighbours.arrangement = a->arrangement.get();
    // Null when the adapter was not made above; the same goes for mirror.
    neighbours.virtualDisplays = a->virtualDisplays.get();
    neighbours.mirror = a->mirror.get();
    neighbours.hotkeys = &hotkeys();
    neighbours.usage = usage_.get();
    // Only the owning pointer moves. The adapters stay at their addresses, so the raw pointers in
    // neighbours remain valid after a is gone.
    presetAdapters_ = std::move(a);
    presets_ = std::make_unique<PresetService>(PresetService::Dependencies{
        .loop = loop_,
        .neighbours = neighbours,
        .demo = environment_.isDemo(),
        .demoPresetName = services().copy().text("Reading"),
    });
    presetLinks_->manual.service = presets_.get();
    presetLinks_->shortcuts.service = presets_.get();
    presetLinks_->hotkeys.service = presets_.get();
    // Comes after the link has its service, so hot keys that read the shortcuts at once find the
    // presets and not an empty list.
    hotkeys().usePresets(&presetLinks_->hotkeys);
    return *presets_;
}

}  // namespace lumaren
