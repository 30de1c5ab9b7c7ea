#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/settings/KeyboardShortcut.hpp"
#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "LumarenApp/views/presets/PresetFormModel.hpp"
#include "Platform/Runtime/Signal.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace lumaren {

class CaptureToggleRow;
class HotkeyService;
class IconOptionButton;
class PresetIconButton;
class Spinner;
class SwitchControl;

// What the preset form needs to be built, in the panel or on the settings page.
struct PresetFormDependencies {
    platform::MainLoop* loop = nullptr;
    PresetService* presets = nullptr;
    platform::NotificationCenter* notifications = nullptr;
    PresetFormSources sources;
    // A localizable key to its text; absent: the key itself.
    std::function<std::string(const std::string&)> localize;
    std::function<Theme()> theme;
    // The shortcut recorder row over the form's recorded shortcut (label "Shortcut", no leading
    // inset, stopping when the panel closes); absent: the form has no shortcut row.
    std::function<QWidget*(Binding<std::optional<KeyboardShortcut>>)> shortcutRow;
    // The edited preset's arrangement thumbnail; absent: the form shows none. Built again when
    // the Resolution or Brightness switch changes.
    std::function<QWidget*(const DisplayPreset&, bool includeResolution, bool includeBrightness)>
        thumbnail;
    QLocale locale = QLocale();
};

// The preset form's card: header with the icon chip and the name field, the icon and colour
// picker, the capture switches, the shortcut row, the recapture switch of an edited preset,
// the failure line and the buttons. The model holds every value; the widget binds and draws.
class PresetFormView final : public QWidget, public ThemedView {
public:
    PresetFormView(PresetFormDependencies dependencies, std::optional<DisplayPreset> editing,
                   std::function<void()> onClose, QWidget* parent = nullptr);
    ~PresetFormView() override;

    const std::shared_ptr<PresetFormModel>& model() const { return model_; }
    // Gives the name field the keyboard focus (the host does it when its spring completes).
    void focusName();
    // Draws everything again from the model.
    void refresh();
    void setTheme(const Theme& theme) override;
    const Theme& theme() const { return theme_; }

    // For tests and the host.
    QLineEdit* nameField() const { return name_; }
    PresetIconButton* iconButton() const { return chip_; }
    QWidget* picker() const { return picker_; }
    const std::vector<IconOptionButton*>& iconButtons() const { return icons_; }
    const std::vector<QAbstractButton*>& swatches() const { return swatches_; }
    CaptureToggleRow* captureRow(PresetCapture capture) const;
    QWidget* thumbnail() const { return thumbnail_; }
    QWidget* shortcutRow() const { return shortcut_; }
    SwitchControl* recaptureSwitch() const { return recapture_; }
    QLabel* failureLine() const { return failure_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildPicker();
    void buildCaptures(QVBoxLayout* into);
    void rebuildThumbnail();
    std::string text(const std::string& key) const;

    PresetFormDependencies d_;
    std::shared_ptr<PresetFormModel> model_;
    Theme theme_;
    PresetIconButton* chip_ = nullptr;
    QWidget* nameBox_ = nullptr;
    QLineEdit* name_ = nullptr;
    QWidget* picker_ = nullptr;
    std::vector<IconOptionButton*> icons_;
    std::vector<QAbstractButton*> swatches_;
    std::vector<std::pair<PresetCapture, CaptureToggleRow*>> rows_;
    QVBoxLayout* captures_ = nullptr;
    QWidget* thumbnail_ = nullptr;
    QWidget* shortcut_ = nullptr;
    SwitchControl* recapture_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* cancel_ = nullptr;
    Spinner* spinner_ = nullptr;
    QPushButton* save_ = nullptr;
    std::vector<QLabel*> secondaryLabels_;
    bool thumbnailShown_ = false;
    bool thumbnailResolution_ = false;
    bool thumbnailBrightness_ = false;
    platform::Connection failureWatch_;
};

// The form's shortcut row: the app's shortcut recorder, labelled "Shortcut", without a leading
// inset, stopping when the panel closes.
std::function<QWidget*(Binding<std::optional<KeyboardShortcut>>)> presetShortcutRecorder(
    RowContext context, platform::NotificationCenter& notifications, HotkeyService& hotkeys);

// The form for a new preset (`presetID` none) or for the stored preset of that id, as it is
// now; `onClose` removes it (after Cancel or a save that reached the file). An id that is no
// longer stored gives a form that closes itself at the loop's next turn.
PresetFormView* makePresetForm(PresetFormDependencies dependencies,
                               std::optional<std::string> presetID, std::function<void()> onClose,
                               QWidget* parent = nullptr);
// The same for a preset the host already holds (as its list last showed it).
PresetFormView* makePresetForm(PresetFormDependencies dependencies,
                               std::optional<DisplayPreset> editing, std::function<void()> onClose,
                               QWidget* parent = nullptr);

}  // namespace lumaren
