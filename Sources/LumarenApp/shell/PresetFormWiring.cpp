// The preset form's services, as the preset list in the panel and on the settings page opens it.
#include "CompositionRoot.hpp"
#include "Copybook.hpp"
#include "PresetFormView.hpp"
#include "Theme.hpp"

namespace lumaren {

// Serves both the panel and the settings page; the two differ only in the guard given to the
// shortcut row. The text and theme callbacks hold references to the copy and the machine, so both
// must outlive the form.
PresetFormDependencies CompositionRoot::presetFormDependencies(bool inPanel) {
    auto& m = *machine_;
    const auto& copy = services().copy();
    std::function<std::string(const std::string&)> localize = [&copy](const std::string& key) {
        return copy.text(key);
    };
    // Outside the panel the guard is null, which the code using this context has to allow for.
    const RowContext context{.loop = &loop_,
                             .guard = inPanel ? &panelOpenGuard_ : nullptr,
                             .localize = localize};
    return {.loop = &loop_,
            .presets = &presetService(),
            .notifications = &notifications_,
            .sources = presetFormSources(displayAccessor_, displayToggle(), virtualDisplayService()),
            .localize = localize,
            .theme = [&m] { return Theme::fromAppearance(m.screenEffects()); },
            .shortcutRow = presetShortcutRecorder(context, notifications_, hotkeys()),
            .thumbnail = {},
            .locale = QLocale()};
}

}  // namespace lumaren
