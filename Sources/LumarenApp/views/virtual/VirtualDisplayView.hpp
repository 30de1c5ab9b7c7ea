#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayRowsModel.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

class KeyedRows;
class SectionText;
class Spinner;
class SwitchControl;

// One record's row: its badge (active while the display exists), name and summary, and a
// switch, or a spinner while its display is being made. Only the switch acts.
class VirtualDisplaySwitchRow final : public QWidget, public ThemedView {
public:
    VirtualDisplaySwitchRow(RowContext context, std::function<void(bool)> setOn,
                            QWidget* parent = nullptr);

    void setRow(const VirtualDisplayRowsModel::Row& row);
    const VirtualDisplayRowsModel::Row& row() const { return row_; }
    SwitchControl* toggle() const { return switch_; }
    Spinner* spinner() const { return spinner_; }
    void setTheme(const Theme& theme) override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    RowContext context_;
    Theme theme_;
    VirtualDisplayRowsModel::Row row_;
    SwitchControl* switch_ = nullptr;
    Spinner* spinner_ = nullptr;
};

// "Manage Virtual Displays…": opens the settings window on its virtual-display page.
class ManageVirtualDisplaysRow final : public PanelRowButton {
public:
    ManageVirtualDisplaysRow(RowContext context, std::function<void()> openManager,
                             QWidget* parent = nullptr);

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void()> openManager_;
};

// The panel's block of the user's virtual displays: a switch row per stored record, the
// failure line, and the manage row. It follows the service, so records and displays changed
// anywhere show at once.
class VirtualDisplayView final : public QWidget, public ThemedView {
public:
    VirtualDisplayView(RowContext context, std::shared_ptr<VirtualDisplayRowsModel> model,
                       VirtualDisplayService& service, std::function<void()> openManager,
                       QWidget* parent = nullptr);

    VirtualDisplayRowsModel& model() { return *model_; }
    std::vector<VirtualDisplaySwitchRow*> rows() const;
    SectionText* errorLine() const { return error_; }
    ManageVirtualDisplaysRow* manageRow() const { return manage_; }
    void setTheme(const Theme& theme) override;

private:
    void refresh();

    RowContext context_;
    std::shared_ptr<VirtualDisplayRowsModel> model_;
    Theme theme_;
    KeyedRows* rows_ = nullptr;
    SectionText* error_ = nullptr;
    ManageVirtualDisplaysRow* manage_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
