#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/settings/GeneralPageModel.hpp"
#include "Platform/Runtime/Signal.hpp"

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace lumaren {

class SwitchControl;
class ValueSlider;

// The general page as a grouped form: the sections its model says exist for the page, each an
// optional header over a rounded box of rows. Every row is built once for the page and shown or
// hidden as the model's inputs change, so a slider being dragged is never rebuilt under the
// pointer. The page reads the tool's link and the login item again each time it is shown.
class AdvancedGeneralTab final : public QWidget, public ThemedView {
public:
    // `localize` turns a text key into the shown text; empty: the key itself.
    AdvancedGeneralTab(std::unique_ptr<GeneralPageModel> model,
                       std::function<std::string(const std::string&)> localize = {},
                       QWidget* parent = nullptr);
    ~AdvancedGeneralTab() override;

    GeneralPageModel& model() { return *model_; }
    void setTheme(const Theme& theme) override;

    // What the page shows now: the visible sections' headers ("" for none) and rows.
    std::vector<GeneralSection> shownSections() const;
    // A row's widget; null when the page has no such row.
    QWidget* row(GeneralRow row) const;
    // The switch of a switch row; null for other rows.
    SwitchControl* switchOf(GeneralRow row) const;
    QComboBox* osdPicker() const { return osdPicker_; }
    ValueSlider* sensitivitySlider() const { return sensitivity_; }
    ValueSlider* ratioSlider() const { return ratio_; }
    QLabel* ratioValue() const { return ratioValue_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Section;
    QString text(const std::string& key) const;
    void build();
    Section& addSection(GeneralSectionKind kind, const std::string& header);
    void addRow(Section& section, GeneralRow row, QWidget* widget);
    QWidget* switchRow(const std::string& label, std::function<bool()> get,
                       std::function<void(bool)> set, GeneralRow row);
    QWidget* toggleRow(const std::string& title, const std::string& caption,
                       std::function<bool()> get, std::function<void(bool)> set, GeneralRow row);
    QWidget* osdRow();
    QWidget* sensitivityRow();
    QWidget* ratioBlock();
    void refresh();

    std::unique_ptr<GeneralPageModel> model_;
    std::function<std::string(const std::string&)> localize_;
    Theme theme_;
    QVBoxLayout* column_ = nullptr;
    std::vector<std::unique_ptr<Section>> sections_;
    std::map<GeneralRow, QWidget*> rows_;
    std::map<GeneralRow, SwitchControl*> switches_;
    std::vector<std::function<void()>> refreshers_;
    QComboBox* osdPicker_ = nullptr;
    ValueSlider* sensitivity_ = nullptr;
    ValueSlider* ratio_ = nullptr;
    QLabel* ratioValue_ = nullptr;
    platform::Connection changed_;
};

// The general page for one sidebar row, with what the settings window hands it.
QWidget* makeAdvancedGeneralTab(GeneralPageModel::Services services, const std::string& page,
                                std::function<std::string(const std::string&)> localize = {},
                                const Theme& theme = {});

}  // namespace lumaren
