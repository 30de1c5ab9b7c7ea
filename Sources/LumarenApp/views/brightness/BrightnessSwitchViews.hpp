#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "LumarenApp/brightness/AutoBrightnessService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/brightness/BoostSwitchModels.hpp"
#include "LumarenApp/views/brightness/BrightnessViewCalls.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"

class QComboBox;
class QLabel;
class QPushButton;

namespace lumaren {

class CenteredRow;
class CurtainReveal;
class MenuItemIcon;
class SettingSwitchRow;
class SwitchControl;

// How an external monitor's brightness is changed: a "Brightness Control" row with the
// service's detail text, a "Keep" button while the monitor stopped answering, and a pop-up of
// "Hardware" and "Software". It shows the service's row, fetched anew on every route change;
// a choice goes to the service and shows once the service made it. Empty (no height) while the
// service hides the choice.
class BrightnessControlPicker final : public QWidget, public ThemedView {
public:
    BrightnessControlPicker(RowContext context, BrightnessViewCalls& brightness,
                            platform::NotificationCenter& notifications,
                            std::shared_ptr<DisplayInfo> display, QWidget* parent = nullptr);

    int routeChanges() const { return routeChanges_; }
    CenteredRow* row() const { return row_; }
    QComboBox* picker() const { return picker_; }
    QPushButton* keepButton() const { return keep_; }
    // Fetches the service's row and shows it.
    void refresh();
    void setTheme(const Theme& theme) override;

private:
    RowContext context_;
    BrightnessViewCalls& brightness_;
    std::shared_ptr<DisplayInfo> display_;
    int routeChanges_ = 0;
    CenteredRow* row_ = nullptr;
    QComboBox* picker_ = nullptr;
    QPushButton* keep_ = nullptr;
    platform::Connection routeChanged_;
    platform::Connection displayChanged_;
};

// The panel's auto-brightness switch, with "Keep display offsets" sliding in below it while auto
// brightness is on and a built-in display exists.
class AutoBrightnessView final : public QWidget, public ThemedView {
public:
    AutoBrightnessView(RowContext context, AutoBrightnessService& service,
                       const platform::Published<DisplayList>& displays, QWidget* parent = nullptr);

    SwitchControl* mainSwitch() const { return main_; }
    QLabel* statusLabel() const { return status_; }
    CurtainReveal* offsetsRow() const { return reveal_; }
    void refresh();
    void setTheme(const Theme& theme) override;

private:
    RowContext context_;
    AutoBrightnessService& service_;
    const platform::Published<DisplayList>& displays_;
    Theme theme_;
    MenuItemIcon* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* offsetsTitle_ = nullptr;
    QLabel* offsetsCaption_ = nullptr;
    SwitchControl* main_ = nullptr;
    SwitchControl* offsets_ = nullptr;
    CurtainReveal* reveal_ = nullptr;
    std::vector<platform::Connection> connections_;
};

// One display's Extra Brightness switch (panel row or form toggle); empty while the display is
// not eligible.
class ExtraBrightnessView final : public QWidget, public ThemedView {
public:
    ExtraBrightnessView(RowContext context, BoostViewCalls& boost,
                        platform::NotificationCenter& notifications,
                        std::shared_ptr<DisplayInfo> display, bool inForm,
                        QWidget* parent = nullptr);
    ExtraBrightnessModel& model() { return model_; }
    SettingSwitchRow* row() const { return row_; }
    void setTheme(const Theme& theme) override;

private:
    ExtraBrightnessModel model_;
    SettingSwitchRow* row_ = nullptr;
    std::vector<platform::Connection> connections_;
};

// One external monitor's HDR switch (panel row or form toggle); empty while the monitor cannot
// switch HDR.
class HDRToggleView final : public QWidget, public ThemedView {
public:
    HDRToggleView(
        RowContext context, BoostViewCalls& boost,
        std::function<platform::Connection(std::function<void()>)> observeScreenParameters,
        std::shared_ptr<DisplayInfo> display, bool inForm, QWidget* parent = nullptr);
    HDRToggleModel& model() { return model_; }
    SettingSwitchRow* row() const { return row_; }
    void setTheme(const Theme& theme) override;

private:
    HDRToggleModel model_;
    SettingSwitchRow* row_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
