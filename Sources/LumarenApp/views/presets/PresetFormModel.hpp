#pragma once

#include <QLocale>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "LumarenApp/settings/KeyboardShortcut.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"

namespace lumaren {

class DisplayManagerAccessor;
class PhysicalDisplayToggleService;
class PresetService;
class VirtualDisplayService;

// What the preset form reads of the displays around it, as plain lists; a missing source reads
// as empty. The root fills them from the display list, the displays taken out of the layout and
// the virtual-display store.
struct PresetFormSources {
    struct Named {
        std::string uuid;
        std::string name;
    };
    struct VirtualConfig {
        std::string id;  // upper-case canonical
        std::string name;
        std::string displayUUID;  // the identity presets store it under
    };
    // The last display refresh's list, online or not, in its order.
    std::function<DisplayList()> displays;
    // The displays the user took out of the layout, with their names then.
    std::function<std::vector<Named>()> disconnected;
    std::function<std::vector<VirtualConfig>()> virtualConfigs;
    // The ids of the configs whose display exists now.
    std::function<std::set<std::string>()> activeConfigIDs;
};

// The sources over the app's own services, read afresh on every call.
PresetFormSources presetFormSources(DisplayManagerAccessor& displays,
                                    PhysicalDisplayToggleService& toggle,
                                    VirtualDisplayService& virtualDisplays);

// The inline form that names a preset, picks its icon and colour, chooses what it captures and
// records its shortcut, for a new preset or one being edited. Its state is set once, when it
// opens; save() stores through the preset store and closes the form only when the file was
// written. On a failed write the form stays open with its values and shows a failure line for
// 3 s; the preset that reached the store's memory is then edited by the next Save (same id),
// never added a second time. Main loop only; held by its widget through a shared pointer.
class PresetFormModel final : public std::enable_shared_from_this<PresetFormModel> {
public:
    static constexpr double kFailureSeconds = 3;
    static constexpr const char* kFailureText = "Couldn't save the preset.";

    struct Dependencies {
        platform::MainLoop& loop;
        PresetService& presets;
        platform::NotificationCenter& notifications;
        PresetFormSources sources;
        // A localizable key to its text; absent: the key itself.
        std::function<std::string(const std::string&)> localize;
        // The list text of the connection detail follows this locale's conventions.
        QLocale locale = QLocale();
    };

    struct IconOption {
        const char* symbol;
        const char* label;
    };
    // The eight icon choices, in the picker's order.
    static const std::array<IconOption, 8>& iconOptions();

    // The capture rows in the order the form shows them.
    struct CaptureRow {
        PresetCapture capture;
        const char* label;  // a localizable key
        const char* icon;
        Theme::Tint color;
    };
    static const std::array<CaptureRow, 7>& captureRows();

    // `editing` none: a new preset.
    static std::shared_ptr<PresetFormModel> make(Dependencies dependencies,
                                                 std::optional<DisplayPreset> editing,
                                                 std::function<void()> onClose);

    // ---- View state ----
    const std::optional<DisplayPreset>& editing() const { return editing_; }
    std::string presetName;
    std::string selectedIcon = "display";
    std::string selectedColor = "blue";
    bool includeResolution = true;
    bool includeBrightness = true;
    bool includeArrangement = true;
    bool includeImageAdjustment = false;
    bool includeHDR = false;
    bool includeConnection = false;
    bool includeColor = false;
    bool recaptureValues = false;
    std::optional<KeyboardShortcut> recordedShortcut;
    bool showIdentityPicker = false;
    bool isSaving() const { return isSaving_; }
    // The failure line under the form; none while there is nothing to tell.
    platform::Published<std::optional<std::string>> failure;

    bool& include(PresetCapture capture);
    bool includes(PresetCapture capture) const;

    // ---- Derived ----
    bool nothingSelected() const;
    // The name as it is saved: the Unicode space separators and the tab trimmed at both ends;
    // line breaks stay.
    static std::string trimmedName(const std::string& name);
    // Save is possible: a name that is not blank, something captured, no save running.
    bool canSave() const;
    Theme::Tint selectedSwatch() const;
    // The HDR row shows for a preset that holds HDR, or while some display could switch it.
    bool showsHDRRow() const;
    // The arrangement thumbnail shows for an edited preset that holds an arrangement while
    // Arrangement is on.
    bool showsThumbnail() const;
    std::optional<std::string> resolutionDetail() const;
    std::optional<std::string> brightnessDetail() const;
    std::optional<std::string> connectionDetail() const;
    std::optional<std::string> detail(PresetCapture capture) const;
    // The captures switched on.
    std::set<PresetCapture> captures() const;

    // ---- Actions ----
    // Stores the preset (Return in the name field and the Save button); nothing happens for a
    // blank name or no capture.
    void save();
    // Stops every recording shortcut recorder and closes the form; nothing is stored.
    void cancel();
    void toggleIdentityPicker() { showIdentityPicker = !showIdentityPicker; }

    // The id of the preset a failed first save left in the store's memory.
    const std::optional<std::string>& addedID() const { return addedID_; }

    // Percent of a stored brightness fraction, halves away from zero: 0.345 gives "35%".
    static std::optional<std::string> percentText(double fraction);

private:
    PresetFormModel(Dependencies dependencies, std::optional<DisplayPreset> editing,
                    std::function<void()> onClose);
    void setInitialState();
    std::string text(const std::string& key) const;
    void showFailure();

    Dependencies d_;
    std::optional<DisplayPreset> editing_;
    std::function<void()> onClose_;
    bool isSaving_ = false;
    std::optional<std::string> addedID_;
    int failureToken_ = 0;
};

}  // namespace lumaren
