#include "LumarenApp/views/presets/PresetListModel.hpp"

#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/views/presets/PresetFormModel.hpp"

namespace lumaren {

PresetListModel::PresetListModel(Services services) : s_(services) {
    auto& p = s_.presets;
    const auto redraw = [this](const auto&) { changed.emit(); };
    observed_.push_back(p.presets.didChange.connect(redraw));
    observed_.push_back(p.activePresetID.didChange.connect(redraw));
    observed_.push_back(p.applyingPresetID.didChange.connect(redraw));
    // A list made while a preset is applied shows no spinner for it: only a change starts one.
    observed_.push_back(p.isApplying.didChange.connect([this](const bool& applying) {
        applyingChanged(applying);
        changed.emit();
    }));
    observed_.push_back(activeEditor.didChange.connect(redraw));
    observed_.push_back(failure.didChange.connect(redraw));
    observed_.push_back(
        s_.notifications.addObserver(kPanelDidClose, [this](const platform::Notification&) {
            if (activeEditor.get()) activeEditor = std::nullopt;
        }));
}

PresetListModel::~PresetListModel() = default;

const std::vector<DisplayPreset>& PresetListModel::presets() const {
    return s_.presets.presets.get();
}

bool PresetListModel::isCurrentMatch(const std::string& id) const {
    return s_.presets.activePresetID.get() == id;
}

bool PresetListModel::isApplying(const std::string& id) const {
    return s_.presets.applyingPresetID.get() == id;
}

bool PresetListModel::rowsEnabled() const {
    return !s_.presets.isApplying.get();
}

void PresetListModel::applyingChanged(bool applying) {
    if (!applying) {
        // The delay of an apply that ended goes with it, so a quick second apply of the same
        // preset waits its own full delay.
        spinnerDelay_.cancel();
        setSpinner(std::nullopt);
        return;
    }
    spinnerDelay_ = platform::AnimationTimer(s_.loop, s_.loop.postAfter(kSpinnerDelay, [this] {
        spinnerDelay_ = {};
        if (!s_.presets.isApplying.get()) return;
        setSpinner(s_.presets.applyingPresetID.get());
    }));
}

void PresetListModel::setSpinner(std::optional<std::string> id) {
    if (spinnerID_ == id) return;
    spinnerID_ = std::move(id);
    changed.emit();
}

bool PresetListModel::click(const DisplayPreset& preset) {
    if (s_.guard && !s_.guard->allowsTap(s_.loop.uptime())) return false;
    if (s_.presets.isApplying.get()) return false;
    s_.presets.startApplying(preset);
    return true;
}

void PresetListModel::update(const std::string& id) {
    if (!rowsEnabled()) return;
    if (s_.presets.updatePreset(id).found) showWhenSaved(id);
}

void PresetListModel::remove(const std::string& id) {
    if (!rowsEnabled()) return;
    // Where the row was: under the one above it.
    std::optional<std::string> above;
    for (const auto& preset : presets()) {
        if (preset.id == id) break;
        above = preset.id;
    }
    // The row goes either way; without a word it would come back after a restart unannounced.
    if (s_.presets.deletePreset(id).found) showWhenSaved(std::move(above));
}

void PresetListModel::showWhenSaved(std::optional<std::string> under) {
    s_.presets.whenSaved(
        [this, alive = std::weak_ptr<int>(alive_), under = std::move(under)](bool written) {
            if (!alive.expired()) saved(written, under);
        });
}

void PresetListModel::saved(bool written, std::optional<std::string> under) {
    if (written) {
        // Every write holds the whole list: what an earlier one missed is on disk now.
        failureShown_.cancel();
        failure = std::nullopt;
        return;
    }
    // The preset form's words and time, so a failed save reads the same wherever it was made.
    failure = Failure{PresetFormModel::kFailureText, std::move(under)};
    failureShown_ =
        platform::ScopedTimer(s_.loop, s_.loop.postAfter(PresetFormModel::kFailureSeconds, [this] {
            failureShown_ = {};
            failure = std::nullopt;
        }));
}

bool PresetListModel::isEditing(const std::string& id) const {
    return activeEditor.get() == PresetEditor::preset(id);
}

void PresetListModel::setEditing(const std::string& id, bool editing) {
    if (editing)
        activeEditor = PresetEditor::preset(id);
    else
        activeEditor = std::nullopt;
}

bool PresetListModel::isShowingNewForm() const {
    return activeEditor.get() == PresetEditor::newPreset();
}

void PresetListModel::setShowingNewForm(bool showing) {
    if (showing)
        activeEditor = PresetEditor::newPreset();
    else
        activeEditor = std::nullopt;
}

std::optional<std::string> PresetListModel::resolutionSummary(const DisplayPreset& preset) {
    std::string text;
    bool any = false;
    for (const auto& entry : preset.displays) {
        if (!entry.width) continue;
        if (any) text += ", ";
        any = true;
        text += entry.resolutionLabel();
    }
    if (!any) return std::nullopt;
    return text;
}

}  // namespace lumaren
