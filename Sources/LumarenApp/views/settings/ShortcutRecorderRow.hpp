#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/settings/KeyboardShortcut.hpp"
#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"

class QAbstractButton;
class QKeyEvent;

namespace lumaren {

class HotkeyService;

// The row that gives an action its global keyboard shortcut: the action's name, then its
// shortcut with a remove button, "Record Shortcut" without one, or, while recording, a prompt.
// A click starts recording (or ends it); while a row records, the global hot keys are
// suspended and an application-wide key filter takes every key press in the app's windows: the
// first combination with Command, Option or Control becomes the shortcut, Escape cancels,
// anything else is swallowed. At most one row records at a time: a row that starts tells every
// other row to stop. Main loop only.
class ShortcutRecorderRow final : public PanelRowButton {
public:
    static constexpr int kSpacing = 6;
    static constexpr int kPaddingV = 3;
    static constexpr double kRemoveSymbolSize = 12;

    struct Dependencies {
        platform::NotificationCenter& notifications;
        HotkeyService& hotkeys;
        // Key presses the system reports to the app's own monitors (the simulated keyboard's)
        // are recorded too; none: only the toolkit's key events.
        platform::Input* input = nullptr;
    };
    struct Options {
        // The action's name, a localizable key.
        std::string label;
        Binding<std::optional<KeyboardShortcut>> shortcut;
        // Extra space on the leading side.
        int leadingInset = 0;
        // Recording ends as the menu-bar panel closes.
        bool stopsOnPanelClose = false;
    };

    ShortcutRecorderRow(RowContext context, Dependencies dependencies, Options options,
                        QWidget* parent = nullptr);
    // A row that goes while it records stops first, so the hot keys come back.
    ~ShortcutRecorderRow() override;

    bool isRecording() const { return filter_ != nullptr; }
    // Reads the bound shortcut again (after someone else changed it).
    void refresh();
    // What the trailing side shows: the prompt, the shortcut's symbols or "Record Shortcut".
    QString stateText() const;
    // The remove button; shown only while idle with a shortcut.
    QAbstractButton* removeButton() const { return remove_; }
    const Options& options() const { return options_; }
    void setTheme(const Theme& theme) override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    class KeyFilter;
    void startRecording();
    void stopRecording();
    // A key press while recording, from the toolkit or from the system.
    void keyDown(const QKeyEvent& event);
    void keyDown(std::uint16_t code, std::uint64_t modifierFlags,
                 const std::optional<std::string>& characters);
    void sync();
    void placeRemoveButton();
    QFont stateFont() const;
    QColor stateColor() const;

    Dependencies deps_;
    Options options_;
    std::optional<KeyboardShortcut> shown_;
    // Installed on the application exactly while this row records.
    std::unique_ptr<KeyFilter> filter_;
    std::shared_ptr<platform::EventMonitor> monitor_;
    QAbstractButton* remove_ = nullptr;
    std::vector<platform::Connection> connections_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
