#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "LumarenApp/views/panel/details/InputBlockModel.hpp"
#include "LumarenApp/views/settings/DisplayPageModel.hpp"
#include "Platform/Runtime/Signal.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lumaren {

class AdvancedInputPicker;
class AmbientLightFunctions;
class BrightnessViewFactory;
class CenteredRow;
class CenteredToggle;
class InputSwitchService;
class PanelViews;
class SettingSwitchRow;
namespace platform {
class Workspace;
}

// What the display page is made with: its model's services, and where the views it embeds
// come from. Everything outlives the page.
struct DisplayPageViewServices {
    DisplayPageModel::Services model;
    // The panel's registry: the looks-like slider block, the full resolution list and the
    // colour-mode pop-up, with the per-display controllers it keeps. Null: none of them.
    PanelViews* views = nullptr;
    // The brightness slider, route picker, Extra Brightness and HDR switches. Null: none.
    std::shared_ptr<BrightnessViewFactory> brightness;
    // The system's auto-brightness switch; null: none.
    AmbientLightFunctions* ambient = nullptr;
    platform::Workspace* workspace = nullptr;
    // The input row; null: none.
    std::shared_ptr<InputSwitchService> inputs;
    InputListEnvironment inputEnvironment;
    // The look the page draws in; absent: light.
    std::function<Theme()> theme;
};

// The settings window's page of one display: the sections its page identifier names, as rows
// of one form, over the panel's own views where the panel has the control. The page keeps its
// own mode controller and section state, so nothing opened here opens in the panel. Main loop.
class AdvancedDisplayPage final : public QWidget, public ThemedView {
public:
    AdvancedDisplayPage(std::shared_ptr<DisplayInfo> display, std::string page,
                        DisplayPageViewServices services, QWidget* parent = nullptr);
    ~AdvancedDisplayPage() override;

    DisplayPageModel& model() { return *model_; }
    const DisplayPageModel& model() const { return *model_; }
    const std::string& page() const { return model_->page; }
    PanelSectionState& sectionState() { return sectionState_; }

    // A section's widget (its header and rows); null when the page has no such section.
    QWidget* section(displaypage::Section section) const;
    // Whether the page shows anything.
    bool isEmpty() const;

    // Rows, each null where the page has none.
    QWidget* scalingBlock() const { return scaling_; }
    QComboBox* resolutionPicker() const { return resolution_; }
    QComboBox* refreshPicker() const { return refresh_; }
    QComboBox* rotationPicker() const { return rotation_; }
    QWidget* notchRow() const { return notch_; }
    QLabel* errorLine() const { return error_; }
    QComboBox* presetPicker() const { return preset_; }
    QWidget* presetRow() const { return presetRow_; }
    QComboBox* profilePicker() const { return profile_; }
    QWidget* profileRow() const { return profileRow_; }
    QWidget* colorModePicker() const { return colorMode_; }
    QWidget* hdrToggle() const { return hdr_; }
    QWidget* brightnessRow() const { return brightnessRow_; }
    QWidget* routePicker() const { return route_; }
    int autoBrightnessBuilds() const { return autoBrightnessBuilds_; }
    QWidget* extraBrightness() const { return extra_; }
    AdvancedInputPicker* inputPicker() const { return input_; }
    SettingSwitchRow* mainDisplaySwitch() const { return main_; }
    CenteredToggle* volumeControl() const { return volume_; }
    CenteredRow* connectionRow() const { return connection_; }
    QPushButton* connectionButton() const { return connectionButton_; }

    void setTheme(const Theme& theme) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* addSection(displaypage::Section section);
    void addRow(QWidget* section, QWidget* row, bool padsItself = false);
    void buildResolution(QWidget* section);
    void buildColor(QWidget* section);
    void buildBrightness(QWidget* section);
    void buildConnection(QWidget* section);
    void rebuildAutoBrightness();
    void sync();
    void syncResolution();
    void syncColor();
    void syncConnection();
    QString text(const std::string& key) const { return context_.text(key); }

    DisplayPageViewServices services_;
    RowContext context_;
    Theme theme_;
    PanelSectionState sectionState_;
    std::shared_ptr<DisplayPageModel> model_;
    displaypage::Rows rows_;
    QVBoxLayout* layout_ = nullptr;
    std::map<displaypage::Section, QWidget*> sections_;

    QWidget* scaling_ = nullptr;
    QWidget* fullList_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QWidget* refreshRow_ = nullptr;
    QComboBox* refresh_ = nullptr;
    QComboBox* rotation_ = nullptr;
    QWidget* notch_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* presetRow_ = nullptr;
    QComboBox* preset_ = nullptr;
    QWidget* profileRow_ = nullptr;
    QComboBox* profile_ = nullptr;
    QWidget* colorMode_ = nullptr;
    QWidget* hdr_ = nullptr;
    QWidget* brightnessRow_ = nullptr;
    QWidget* route_ = nullptr;
    QWidget* autoBrightnessHolder_ = nullptr;
    QWidget* autoBrightness_ = nullptr;
    int autoBrightnessBuilds_ = 0;
    int screenChangesSeen_ = 0;
    QWidget* extra_ = nullptr;
    AdvancedInputPicker* input_ = nullptr;
    SettingSwitchRow* main_ = nullptr;
    CenteredToggle* volume_ = nullptr;
    CenteredRow* connection_ = nullptr;
    QPushButton* connectionButton_ = nullptr;

    // The page's item lists as last filled: a pop-up is rebuilt only when they change.
    std::vector<std::string> resolutionKeys_;
    bool profilesRequested_ = false;
    bool appeared_ = false;
    std::vector<platform::Connection> connections_;
};

// The settings window's slot for a display's page (SettingsPageViews::displayPage).
QWidget* makeDisplayPage(const DisplayPageViewServices& services, const std::string& page,
                         const std::shared_ptr<DisplayInfo>& display);

}  // namespace lumaren
