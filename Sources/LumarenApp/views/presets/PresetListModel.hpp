#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

class PresetService;
struct PresetStoreResult;

// The inline editor a preset list has open: the form of one stored preset (by id) or the form
// of a new one.
struct PresetEditor {
    enum class Kind { preset, newPreset };
    Kind kind = Kind::newPreset;
    std::string presetID;  // for `preset`

    static PresetEditor preset(std::string id) { return {Kind::preset, std::move(id)}; }
    static PresetEditor newPreset() { return {Kind::newPreset, {}}; }
    bool operator==(const PresetEditor& other) const {
        return kind == other.kind && (kind == Kind::newPreset || presetID == other.presetID);
    }
};

// What a preset list (the panel's presets block, the settings window's presets page) decides:
// which inline editor is open (one at most), which row shows the spinner, what a click, an
// update and a delete do. The service's published state is the truth for the rows; this keeps
// only the list's own. Main loop only.
class PresetListModel {
public:
    struct Services {
        platform::MainLoop& loop;
        PresetService& presets;
        platform::NotificationCenter& notifications;
        // The panel's tap guard; null on a settings page, where clicks always act.
        const PanelOpenGuard* guard = nullptr;
    };

    // How long an apply runs before its row trades its icon for the spinner.
    static constexpr double kSpinnerDelay = 0.25;
    // The panel says it closed: every open form goes, without animation.
    static constexpr const char* kPanelDidClose = "lumaren.panelDidClose";

    explicit PresetListModel(Services services);
    ~PresetListModel();
    PresetListModel(const PresetListModel&) = delete;
    PresetListModel& operator=(const PresetListModel&) = delete;

    // The open inline editor; none at first.
    platform::Published<std::optional<PresetEditor>> activeEditor;
    // The line that says a row's change did not reach the presets file, where the user made it:
    // under the row updated, or in the place of the row deleted.
    struct Failure {
        std::string text;  // the localizable key
        // The row the line sits under; none: above the first row.
        std::optional<std::string> under;
        bool operator==(const Failure&) const = default;
    };
    // Shown for as long as the preset form shows its own failure line; none otherwise.
    platform::Published<std::optional<Failure>> failure;
    // Anything the rows draw changed: the presets, the mark, the apply, the spinner, the editor.
    platform::Signal<> changed;

    // ---- What the rows show ----
    const std::vector<DisplayPreset>& presets() const;
    // The service's current preset is this one.
    bool isCurrentMatch(const std::string& id) const;
    // This preset, not just any, is being applied.
    bool isApplying(const std::string& id) const;
    // Every row face takes clicks and menus only while no preset is being applied.
    bool rowsEnabled() const;
    // The row shows the spinner in place of its icon.
    bool showsSpinner(const std::string& id) const { return spinnerID_ == id; }

    // ---- What the rows do ----
    // A click on a row's face: ignored within the panel's tap guard and while any preset is
    // being applied; otherwise the service applies the row's copy of the preset. Whether it
    // was handed on.
    bool click(const DisplayPreset& preset);
    // "Update to Current Settings" and "Delete"; nothing while a preset is being applied. The
    // change stays in the list when the file can't take it (the next write that succeeds takes
    // it), and the failure line says it was not saved where the row is (was).
    void update(const std::string& id);
    void remove(const std::string& id);

    // The bindings the list hands out: a row's `isEditing`, the new-preset row's
    // `isShowingNewForm`. Writing true opens that editor (closing any other); writing false closes
    // whichever editor is open.
    bool isEditing(const std::string& id) const;
    void setEditing(const std::string& id, bool editing);
    bool isShowingNewForm() const;
    void setShowingNewForm(bool showing);

    // The row's tooltip: each entry's stored resolution ("2560×1440 HiDPI", "—" without a
    // height), entries without one left out, joined by ", "; none without any.
    static std::optional<std::string> resolutionSummary(const DisplayPreset& preset);

private:
    void applyingChanged(bool applying);
    void setSpinner(std::optional<std::string> id);
    // Shows the failure line under `under` once the file could not take a change; clears it
    // once it took one.
    void showWhenSaved(std::optional<std::string> under);
    void saved(bool written, std::optional<std::string> under);

    Services s_;
    std::optional<std::string> spinnerID_;
    // The spinner's delay: armed when an apply starts, dropped when it ends. The apply is not
    // at rest before either.
    platform::AnimationTimer spinnerDelay_;
    platform::ScopedTimer failureShown_;
    std::vector<platform::Connection> observed_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
