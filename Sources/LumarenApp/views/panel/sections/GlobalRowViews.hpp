#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"
#include "LumarenApp/views/panel/sections/SectionModels.hpp"

class QVBoxLayout;

namespace lumaren {

class SectionText;
class SettingSwitchRow;
class SwitchControl;
class UpdateServiceCalls;

// ---- Keep-awake ----

// The keep-awake switch row: cup badge, "Keep Awake" with its end time under it while limited,
// the chevron of the duration list and the switch. A click outside the switch opens or closes
// the list.
class KeepAwakeRow final : public PanelRowButton {
public:
    explicit KeepAwakeRow(std::shared_ptr<KeepAwakeModel> model, QWidget* parent = nullptr);

    void setTheme(const Theme& theme) override;
    void refresh();
    SwitchControl* toggle() const { return switch_; }
    QString caption() const { return caption_; }
    double chevronAngle() const { return chevron_.value(); }

    QSize sizeHint() const override;

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<KeepAwakeModel> model_;
    SwitchControl* switch_ = nullptr;
    SpringAnimator chevron_;
    SpringAnimator badge_;
    QString caption_;
    std::vector<platform::Connection> observers_;
};

// One choice of the keep-awake list: its label, with a checkmark when chosen.
class KeepAwakeChoiceRow final : public PanelRowButton {
public:
    KeepAwakeChoiceRow(std::shared_ptr<KeepAwakeModel> model, KeepAwakeDuration duration,
                       QWidget* parent = nullptr);
    bool isSelected() const { return model_->isSelected(duration_); }
    KeepAwakeDuration duration() const { return duration_; }
    void refresh();
    QSize sizeHint() const override { return {kWidth, 26}; }

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<KeepAwakeModel> model_;
    KeepAwakeDuration duration_;
};

// The list of durations, one row per choice in their fixed order.
class KeepAwakeTimesBlock final : public QWidget, public ThemedView {
public:
    explicit KeepAwakeTimesBlock(std::shared_ptr<KeepAwakeModel> model, QWidget* parent = nullptr);
    const std::vector<KeepAwakeChoiceRow*>& rows() const { return rows_; }
    void setTheme(const Theme& theme) override;

private:
    std::shared_ptr<KeepAwakeModel> model_;
    std::vector<KeepAwakeChoiceRow*> rows_;
    std::vector<platform::Connection> observers_;
};

// ---- Settings ----

// "Advanced Settings…": opens the settings window.
class AdvancedSettingsRow final : public PanelRowButton {
public:
    AdvancedSettingsRow(RowContext context, std::function<void()> action,
                        QWidget* parent = nullptr);

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void()> action_;
};

// The settings section: the hosted auto-brightness view, the two combined-slider switches where
// they apply, the key prompt while trust is missing, "Advanced Settings…" and the version.
class SettingsView final : public QWidget, public ThemedView {
public:
    struct Dependencies {
        RowContext context;
        std::shared_ptr<SettingsTrust> trust;
        std::function<std::vector<SettingsDisplay>()> displays;
        std::function<bool()> showVolumeSliders;
        Binding<bool> showCombinedBrightness;
        Binding<bool> showCombinedVolume;
        // Everything a change of which may change the rows shown.
        std::function<std::vector<platform::Connection>(std::function<void()>)> observe;
        std::function<void()> openAdvancedSettings;
        std::string version;
        // The hosted auto-brightness view; may be empty.
        std::function<QWidget*()> makeAutoBrightness;
    };

    explicit SettingsView(Dependencies d, QWidget* parent = nullptr);

    SettingsRows rows() const { return shown_; }
    SettingSwitchRow* combinedBrightnessRow() const { return combinedBrightness_; }
    AdvancedSettingsRow* advancedRow() const { return advanced_; }
    QString versionText() const;
    void setTheme(const Theme& theme) override;

private:
    void rebuild();

    Dependencies d_;
    Theme theme_;
    SettingsRows shown_;
    QVBoxLayout* column_ = nullptr;
    QWidget* autoBrightness_ = nullptr;
    SettingSwitchRow* combinedBrightness_ = nullptr;
    SettingSwitchRow* combinedVolume_ = nullptr;
    QWidget* promptBlock_ = nullptr;
    SettingSwitchRow* prompt_ = nullptr;
    SectionText* promptCaption_ = nullptr;
    AdvancedSettingsRow* advanced_ = nullptr;
    SectionText* version_ = nullptr;
    std::vector<platform::Connection> observers_;
};

// ---- Update and footer ----

// The update row while a newer version is known; nothing (0 points) otherwise.
class UpdateBlockView final : public QWidget, public ThemedView {
public:
    UpdateBlockView(RowContext context, UpdateServiceCalls& update, QWidget* parent = nullptr);
    QWidget* row() const { return row_; }
    void setTheme(const Theme& theme) override;

private:
    void refresh(const std::optional<std::string>& version);

    RowContext context_;
    UpdateServiceCalls& update_;
    QVBoxLayout* column_ = nullptr;
    QWidget* row_ = nullptr;
    Theme theme_;
    std::optional<std::string> shown_;
    platform::Connection observer_;
};

// The quit row: lights up under the pointer, quits on any click (no tap guard).
class QuitRow final : public PanelRowButton {
public:
    QuitRow(RowContext context, std::function<void()> quit, QWidget* parent = nullptr);

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void()> quit_;
};

// The panel's footer: a faint divider, "Settings…" and "Feedback", and "Quit Lumaren".
class PanelFooterBlock final : public QWidget, public ThemedView {
public:
    PanelFooterBlock(RowContext context, std::function<void(const std::string& page)> open,
                     std::function<void()> quit, QWidget* parent = nullptr);
    QAbstractButton* settingsButton() const { return settings_; }
    QAbstractButton* feedbackButton() const { return feedback_; }
    QuitRow* quitRow() const { return quit_; }
    void setTheme(const Theme& theme) override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Theme theme_;
    QAbstractButton* settings_ = nullptr;
    QAbstractButton* feedback_ = nullptr;
    QuitRow* quit_ = nullptr;
};

// ---- The system's auto-brightness switch (the settings window's display page) ----

class SystemAutoBrightnessView final : public QWidget, public ThemedView {
public:
    SystemAutoBrightnessView(RowContext context, std::shared_ptr<SystemAutoBrightnessModel> model,
                             platform::Workspace& workspace, QWidget* parent = nullptr);
    ~SystemAutoBrightnessView() override;
    SwitchControl* toggle() const { return switch_; }
    bool shown() const { return shown_; }
    QSize sizeHint() const override;
    void setTheme(const Theme& theme) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();

    RowContext context_;
    std::shared_ptr<SystemAutoBrightnessModel> model_;
    SwitchControl* switch_ = nullptr;
    Theme theme_;
    bool shown_ = false;
    platform::Connection activated_;
};

}  // namespace lumaren
