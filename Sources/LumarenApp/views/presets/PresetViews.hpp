#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/presets/PresetArrangementThumbnail.hpp"
#include "LumarenApp/views/presets/PresetListView.hpp"

namespace lumaren {

class PresetService;

// What the preset views are made with.
struct PresetViewDependencies {
    platform::MainLoop& loop;
    PresetService& presets;
    platform::NotificationCenter& notifications;
    std::function<Theme()> theme = {};
    // The inline preset form; none: "Edit…" and "New Preset" open nothing.
    PresetFormFactory form = {};
    // The lists made over these dependencies in turn (one place); none: each stands alone.
    std::shared_ptr<PresetListSuccession> succession = {};
};

// The panel's presets block: the list under the name "PresetListView", with the panel's tap
// guard.
void registerPresetViews(PanelViews& views, PresetViewDependencies dependencies);

// The settings window's "presets" page: the list alone, without the panel's tap guard.
QWidget* makePresetsPage(const PresetViewDependencies& dependencies,
                         std::function<std::string(const std::string&)> localize);

// The arrangement thumbnail of one preset, as the preset form shows it.
using PresetThumbnailFactory = std::function<PresetArrangementThumbnail*(
    const DisplayPreset& preset, bool includeResolution, bool includeBrightness)>;
PresetThumbnailFactory presetThumbnailFactory(PresetArrangementThumbnail::Services services);

}  // namespace lumaren
