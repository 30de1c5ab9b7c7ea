/*
 * Makes the preset lists for the panel and the settings window, and a factory for arrangement
 * thumbnails. Both lists come from one helper and differ in their row context: the panel's arrives
 * with each call, the page's is built here. No parent is passed to any widget made here, so the
 * caller has to place it.
 */
#include "LumarenApp/views/presets/PresetViews.hpp"

#include "LumarenApp/presets/PresetService.hpp"

namespace lumaren {
namespace {

PresetListView* makeList(const PresetViewDependencies& d, const RowContext& context) {
    return new PresetListView(context,
                              {.loop = d.loop,
                               .presets = d.presets,
                               .notifications = d.notifications,
                               .guard = context.guard},
                              {.theme = d.theme, .form = d.form, .succession = d.succession});
}

}  // namespace

void registerPresetViews(PanelViews& views, PresetViewDependencies dependencies) {
    // The closure keeps its own dependencies, but the loop, service and notification centre in
    // them are references and must outlive it. Its succession pointer is shared by every list it
    // makes.
    views.registerView("PresetListView", [d = std::move(dependencies)](const PanelViewArgs& args) {
        return makeList(d, args.context);
    });
}

QWidget* makePresetsPage(const PresetViewDependencies& dependencies,
                         std::function<std::string(const std::string&)> localize) {
    // The loop member is a reference, so this address is the loop's own and doesn't depend on how
    // long the dependencies struct lives.
    return makeList(
        dependencies,
        RowContext{.loop = &dependencies.loop, .guard = nullptr, .localize = std::move(localize)});
}

PresetThumbnailFactory presetThumbnailFactory(PresetArrangementThumbnail::Services services) {
    return [services](const DisplayPreset& preset, bool includeResolution, bool includeBrightness) {
        return new PresetArrangementThumbnail(services, preset, includeResolution,
                                              includeBrightness);
    };
}

}  // namespace lumaren
