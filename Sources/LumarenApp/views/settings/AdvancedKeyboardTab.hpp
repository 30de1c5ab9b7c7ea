#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "LumarenApp/views/settings/KeyboardPageModel.hpp"
#include "LumarenApp/views/settings/SettingsPageViews.hpp"
#include "LumarenApp/views/settings/SettingsPopUp.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Workspace.hpp"

class QLabel;
class QVBoxLayout;

namespace lumaren {

class CenteredToggle;
class DisplayManager;
class HotkeyService;
class KeyedRows;
class ShortcutRecorderRow;

// What the keyboard page is made with.
struct KeyboardPageDependencies {
    // The main loop (switches, time) and the catalogue's texts; no panel guard.
    RowContext context = {};
    SettingsService& settings;
    DisplayManager& displayManager;
    platform::NotificationCenter& notifications;
    HotkeyService& hotkeys;
    platform::Input& input;          // the Accessibility trust
    platform::Workspace& workspace;  // the app becoming active
    bool demo = false;               // JQV_DEMO is "1"
    // The brightness keys' request for the permission; none in the demonstration mode.
    std::function<void()> requestAccess = {};
    // The look the page is made in (absent: light).
    std::function<Theme()> theme = {};
};

// The settings page of the keyboard: which displays the brightness and volume keys drive (or
// the request for the Accessibility permission while the app lacks it) and, with `shortcuts`,
// the recorders of the six fixed-action shortcuts. It draws `KeyboardPageModel`, writes into the
// settings store and follows the store, the display list and the trust.
class AdvancedKeyboardTab final : public QWidget, public ThemedView {
public:
    AdvancedKeyboardTab(KeyboardPageDependencies dependencies, bool shortcuts,
                        QWidget* parent = nullptr);
    ~AdvancedKeyboardTab() override;

    bool shortcuts() const { return shortcuts_; }
    KeyboardPageModel& model() { return model_; }
    void setTheme(const Theme& theme) override;

    // The key-routing section's rows; null where the state does not show them.
    SettingsPopUp* brightnessPicker() const;
    SettingsPopUp* volumePicker() const;
    CenteredToggle* accessRow() const;
    // The control of a row by its key (a display's switch row, a picker, the access row).
    QWidget* routingRow(const std::string& key) const;
    const std::vector<std::string>& routingKeys() const;
    // The shortcuts section's recorders, in order; empty without `shortcuts`.
    const std::vector<ShortcutRecorderRow*>& recorders() const { return recorders_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRouting();
    std::vector<SettingsPopUp::Item> pickerItems(bool brightness) const;
    Binding<std::string> pickerSelection(bool brightness);
    void refreshSelections();
    void refreshRecorders();
    void watchDisplays();

    KeyboardPageDependencies d_;
    const bool shortcuts_;
    KeyboardPageModel model_;
    Theme theme_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* routingSection_ = nullptr;
    KeyedRows* routing_ = nullptr;
    QLabel* shortcutsHeader_ = nullptr;
    QWidget* shortcutsSection_ = nullptr;
    std::vector<ShortcutRecorderRow*> recorders_;
    std::vector<QLabel*> captions_;
    std::vector<platform::Connection> connections_;
    std::vector<platform::Connection> displayConnections_;
};

// The page as the settings window places it: "shortcuts" shows both sections; the brightness
// and volume pages head with the key-routing section alone (`shortcuts` false).
QWidget* makeAdvancedKeyboardTab(KeyboardPageDependencies dependencies, bool shortcuts,
                                 QWidget* parent = nullptr);
// Fills the settings window's keyboard slot with this page.
void fillKeyboardTab(SettingsPageViews& views, const KeyboardPageDependencies& dependencies);

}  // namespace lumaren
