// The preset form's services, as the preset list in the panel and on the settings page opens it.
#include <QPointer>
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "VyApp/Copybook.hpp"

#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/presets/PresetFormView.hpp"
#include "LumarenApp/views/presets/PresetViews.hpp"

namespace lumaren {

// Builds the preset form and the preset list's dependencies for two places, the panel and the
// settings page, told apart by inPanel. presetViewDependencies() gives each place its own
// succession and a factory from presetFormFactory(). Each time that factory runs, it gathers new
// dependencies with presetFormDependencies(), adds the thumbnail and makes the form.
// presetFormDependencies() leaves the thumbnail slot empty, so whoever calls it has to fill that
// slot.
PresetFormDependencies CompositionRoot::presetFormDependencies(bool inPanel) {
    const auto& copy = services().copy();
    std::function<std::string(const std::string&)> localize = [&copy](const std::string& key) {
        return copy.text(key);
    };
    const RowContext context{
        .loop = &loop_, .guard = inPanel ? &panelOpenGuard_ : nullptr, .localize = localize};
    return {
        .loop = &loop_,
        .presets = &presetService(),
        .notifications = &notifications_,
        .sources = presetFormSources(displayAccessor_, displayToggle(), virtualDisplayService()),
        .localize = localize,
        .theme = [this] { return Theme::fromAppearance(appearance()); },
        .shortcutRow = presetShortcutRecorder(context, notifications_, hotkeys()),
        .thumbnail = {},
        .locale = QLocale()};
}

PresetFormFactory CompositionRoot::presetFormFactory(bool inPanel) {
    auto& m = *machine_;
    // Made once for each form factory; the lambda below keeps a copy, so the forms opened through
    // it use the same thumbnail maker.
    auto thumbnail = presetThumbnailFactory(
        {.loop = loop_,
         .displays = displayManager().displays,
         .lookups = {
             .presetUUID =
                 [this](const DisplayInfo& d) { return virtualDisplayService().presetUUID(d); },
             .bounds = [&m](platform::DisplayID d) { return m.windowServer().bounds(d); }},
         .wallpaper = &desktopWallpaper(),
         .theme = [this] { return Theme::fromAppearance(appearance()); }});
    return [this, inPanel, thumbnail](const std::optional<DisplayPreset>& editing,
                                      std::function<void()> onClose) {
        auto dependencies = presetFormDependencies(inPanel);
        dependencies.thumbnail = [thumbnail](const DisplayPreset& preset, bool resolution,
                                             bool brightness) -> QWidget* {
            return thumbnail(preset, resolution, brightness);
        };
        auto* form = makePresetForm(std::move(dependencies), editing, std::move(onClose));
        // QPointer turns null by itself when the form is destroyed. The two callbacks may outlive
        // the widget and then do nothing; a raw pointer would dangle.
        const QPointer<PresetFormView> held(form);
        return PresetForm{.widget = form,
                          .focusName =
                              [held] {
                                  if (held) held->focusName();
                              },
                          .setTheme =
                              [held](const Theme& theme) {
                                  if (held) held->setTheme(theme);
                              }};
    };
}

PresetViewDependencies CompositionRoot::presetViewDependencies(bool inPanel) {
    // One succession per place: a list made again there takes over the open form.
    auto& succession = inPanel ? panelPresetLists_ : settingsPresetLists_;
    // succession is a reference to the member chosen above, so the new object is stored there and
    // later calls for that place find it. With one shared by both places, a settings list could
    // take over a form open in the panel.
    if (!succession) succession = std::make_shared<PresetListSuccession>();
    return {.loop = loop_,
            .presets = presetService(),
            .notifications = notifications_,
            .theme = [this] { return Theme::fromAppearance(appearance()); },
            .form = presetFormFactory(inPanel),
            .succession = succession};
}

}  // namespace lumaren
