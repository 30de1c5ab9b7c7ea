/*
 * Holds what the colour group shows for one display in published fields, filled by reload() and
 * changed by a successful pick. A non-empty preset name decides that the group is about presets;
 * otherwise the profile name is shown. Outside demonstration mode nothing is read at construction,
 * so the fields stay at their defaults until reload() is called.
 */
#include "LumarenApp/views/panel/details/DisplayProfileController.hpp"

namespace lumaren {

DisplayProfileController::DisplayProfileController(std::shared_ptr<DisplayInfo> display_,
                                                   DisplayProfileSources sources)
    : display(std::move(display_)), sources_(std::move(sources)) {
    if (sources_.demoMode) reload();
}

void DisplayProfileController::reload() {
    if (sources_.demoMode) {
        activeProfileName = "sRGB IEC61966-2.1";
        // An external display gets no sample presets, so its head shows the sample profile name.
        if (!display->isBuiltin.get()) return;
        presets = std::vector<Preset>{{0, "Apple XDR Display (P3-1600 nits)"},
                                      {1, "HDR Video (P3-ST 2084)"}};
        activePresetIndex = std::int64_t{0};
        presetName = presets->front().name;
        return;
    }
    const auto id = display->displayID;
    activeProfileName = sources_.colorSpaceName ? sources_.colorSpaceName(id) : "Unknown";
    std::vector<Preset> list;
    std::optional<std::int64_t> active;
    if (sources_.presets) {
        list = sources_.presets->presets(id);
        active = sources_.presets->activePresetIndex(id);
    }
    presets = list;
    activePresetIndex = active;
    std::string name;
    if (active)
        for (const auto& p : list)
            if (p.index == *active) {
                name = p.name;
                break;
            }
    // Stays empty when no preset is active or the active index isn't in the list; head() then
    // falls back to the colour profile.
    presetName = name;
}

void DisplayProfileController::screenParametersChanged() {
    // Replacing the timer restarts the wait: changes at 0 and 0.3 s lead to one read at about 0.8
    // s.
    debounce_ = platform::AnimationTimer(sources_.loop, sources_.loop.postAfter(kDebounce, [this] {
        debounce_ = {};
        activeProfileName =
            sources_.colorSpaceName ? sources_.colorSpaceName(display->displayID) : "Unknown";
    }));
}

void DisplayProfileController::select(const Preset& preset) {
    // With no active index the comparison is unequal, so a first pick goes through.
    if (activePresetIndex.get() == preset.index) return;
    const double since = sources_.loop.uptime();
    const bool ok = sources_.presets && sources_.presets->performSetActivePresetAction(
                                            preset.index, display->displayID);
    if (sources_.usage) sources_.usage->action("reference_preset", ok, since);
    // A failed or impossible activation leaves the published values on the preset still in force.
    if (!ok) return;
    activePresetIndex = preset.index;
    presetName = preset.name;
}

DisplayProfileController::Head DisplayProfileController::head() const {
    if (!presetName->empty()) return {"camera.filters", "Preset", presetName.get()};
    return {"paintpalette.fill", "Color Profile", activeProfileName.get()};
}

}  // namespace lumaren
