#pragma once

#include <functional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/Published.hpp"

namespace lumaren {

// What the keyboard page shows and does, without widgets: which displays the brightness and
// volume keys drive (or, while the app may not intercept keys, the row asking for that
// permission), and the six fixed-action shortcuts with their captions. The trust is the page's
// only state: read when the page is made and each time it appears (the demonstration mode
// counts as trusted there), and again each time the app becomes active (the real trust then).
// Main loop only.
class KeyboardPageModel {
public:
    struct Dependencies {
        SettingsService& settings;
        // The display manager's list, in its order.
        std::function<DisplayList()> displays;
        platform::Input& input;  // the Accessibility trust
        // The demonstration mode (JQV_DEMO is "1").
        bool demo = false;
        // Arms the key tap, asks for the permission and opens its settings pane; none where
        // there are no brightness keys (the demonstration mode).
        std::function<void()> requestAccess;
    };

    // One row of the key-routing section, in order.
    struct Row {
        enum class Kind {
            brightnessPicker,
            brightnessDisplay,
            volumePicker,
            volumeDisplay,
            access
        };
        Kind kind;
        // A localizable key; for display rows the display's name as it is.
        std::string title;
        // Display rows: the display.
        platform::DisplayID displayID = platform::kNullDisplay;
        std::string displayUUID;
        bool operator==(const Row&) const = default;
    };

    // One row of the shortcuts section: a recorder of a setting, or a caption.
    struct ShortcutRow {
        std::string text;  // a localizable key
        // The recorded setting; none for a caption.
        SettingsService::Setting<SettingsService::Shortcut> SettingsService::*setting = nullptr;
    };

    static constexpr const char* kAccessTitle = "Brightness and volume keys";
    static constexpr const char* kAccessCaption =
        "Lets them control external displays. Needs Accessibility access once, no restart.";
    static constexpr const char* kBrightnessPicker = "Brightness Keys";
    static constexpr const char* kVolumePicker = "Volume Keys";
    static constexpr const char* kShortcutsHeader = "Keyboard Shortcuts";

    explicit KeyboardPageModel(Dependencies dependencies);

    platform::Published<bool> isTrusted;
    // The page is shown.
    void appeared();
    // The app became the active application.
    void becameActive();

    std::vector<Row> keyRoutingRows() const;
    // The displays the volume keys may drive: external ones with volume support.
    DisplayList volumeDisplays() const;

    // The pickers' choices with their titles (localizable keys), in order.
    static std::string targetName(BrightnessKeyTarget target);
    static std::vector<std::pair<BrightnessKeyTarget, std::string>> brightnessChoices();
    static std::vector<std::pair<VolumeKeyTarget, std::string>> volumeChoices();
    // The nine rows of the shortcuts section.
    static const std::vector<ShortcutRow>& shortcutRows();

    // A display row's switch: whether the display's UUID is in the row's set; switching writes
    // the whole set back.
    bool isSelected(const Row& row) const;
    void setSelected(const Row& row, bool on);
    // The access row's switch was turned on.
    void requestAccess();

    SettingsService& settings() { return d_.settings; }

private:
    Dependencies d_;
};

}  // namespace lumaren
