#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/virtual/VirtualDisplaySizes.hpp"
#include "LumarenApp/views/virtual/VirtualDisplaysTabModel.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

class QDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace lumaren {

class OverlayScrollBar;
class SwitchControl;
class VirtualDisplayEditor;

// A stored record in the page's list: its name, and its summary on the trailing side, over the
// accent colour's tint while it is the selected one.
class VirtualDisplayListRow final : public QAbstractButton {
public:
    VirtualDisplayListRow(VirtualDisplayConfig config, bool selected, QWidget* parent = nullptr);
    const VirtualDisplayConfig& config() const { return config_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    VirtualDisplayConfig config_;
    bool selected_;
};

// The settings window's page of the user's virtual displays: the list with its "+" and "−"
// toolbar and failure line, and for the selected record its switch and its editor. "+" opens a
// window-modal creation sheet; "−" a window-modal confirmation. Neither runs a nested loop.
class AdvancedVirtualDisplaysTab final : public QWidget, public ThemedView {
public:
    // The seven sizes a new record and the editor's picker take.
    static constexpr const auto& sizes = virtualdisplays::kSizes;

    struct Dependencies {
        platform::MainLoop& loop;
        VirtualDisplayService& service;
        vy::UsageEvents* usage = nullptr;
        // A localizable key to its text; absent: the key itself.
        std::function<std::string(const std::string&)> localize;
        // Holds the page's and its editors' tasks; may be null: they run detached.
        platform::TaskSet* tasks = nullptr;
        // A fresh record id; by default a random one.
        std::function<platform::Uuid()> newID;
    };

    explicit AdvancedVirtualDisplaysTab(Dependencies d, QWidget* parent = nullptr);
    ~AdvancedVirtualDisplaysTab() override;

    // The page's switch, its failure line, its editor and its sheet take the look.
    void setTheme(const Theme& theme) override;
    const Theme& theme() const { return theme_; }

    VirtualDisplaysTabModel& model() { return *model_; }
    std::vector<VirtualDisplayListRow*> listRows() const;
    QLabel* emptyText() const { return emptyText_; }
    QPushButton* emptyCreateButton() const { return emptyCreate_; }
    QToolButton* plusButton() const { return plus_; }
    QToolButton* minusButton() const { return minus_; }
    QLabel* errorLine() const { return error_; }
    QWidget* detail() const { return detail_; }
    SwitchControl* enableSwitch() const { return enable_; }
    VirtualDisplayEditor* editor() const { return editor_; }
    // The open creation sheet and its editor, the open confirmation; null when closed.
    QDialog* sheet() const { return sheet_; }
    VirtualDisplayEditor* sheetEditor() const { return sheetEditor_; }
    QMessageBox* alert() const { return alert_; }

    // What a person has open on the page, for the page made again in another look: the record
    // picked and the creation sheet with what was typed and chosen in it (but for a sheet
    // whose display is being made: its record, picked).
    struct Kept {
        std::optional<platform::Uuid> selection;
        struct Sheet {
            VirtualDisplayConfig draft;
            std::string name;
            bool custom = false;
            std::string customWidth, customHeight;
        };
        std::optional<Sheet> sheet;
    };
    Kept kept() const;
    void restore(const Kept& kept);
    // The creation sheet goes now, without closing anything of the page's state (the page it
    // belongs to goes too, a little later).
    void dropSheet();

private:
    QString text(const std::string& key) const;
    void refresh();
    void followSheet();
    void openAlert();

    Dependencies d_;
    std::shared_ptr<VirtualDisplaysTabModel> model_;
    Theme theme_;
    QWidget* listBlock_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    QWidget* listContent_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    OverlayScrollBar* bar_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QPushButton* emptyCreate_ = nullptr;
    QToolButton* plus_ = nullptr;
    QToolButton* minus_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailColumn_ = nullptr;
    SwitchControl* enable_ = nullptr;
    VirtualDisplayEditor* editor_ = nullptr;
    std::optional<platform::Uuid> editorID_;
    QDialog* sheet_ = nullptr;
    VirtualDisplayEditor* sheetEditor_ = nullptr;
    QMessageBox* alert_ = nullptr;
    std::vector<VirtualDisplayListRow*> rows_;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
