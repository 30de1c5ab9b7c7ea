#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayEditorModel.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumaren {

class Spinner;
class SwitchControl;

// The form of one virtual display: name, resolution (with the custom width and height),
// refresh rate, "Start in HiDPI" and "Create at launch". In creating mode it adds the button
// row of its sheet and, above it, the sheet's failure line; in editing mode it is the form
// alone and commits a typed name when it goes away.
class VirtualDisplayEditor final : public QWidget, public ThemedView {
public:
    struct Options {
        platform::MainLoop& loop;
        // A localizable key to its text; absent: the key itself.
        std::function<std::string(const std::string&)> localize;
        // Creating mode: the sheet's own failure line.
        platform::Published<std::optional<std::string>>* sheetError = nullptr;
    };

    VirtualDisplayEditor(Options options, std::shared_ptr<VirtualDisplayEditorModel> model,
                         QWidget* parent = nullptr);
    ~VirtualDisplayEditor() override;

    void setTheme(const Theme& theme) override;
    const Theme& theme() const { return theme_; }

    VirtualDisplayEditorModel& model() { return *model_; }
    QLineEdit* nameField() const { return name_; }
    QComboBox* resolutionPicker() const { return resolution_; }
    QWidget* customRow() const { return customRow_; }
    QLineEdit* widthField() const { return width_; }
    QLineEdit* heightField() const { return height_; }
    QComboBox* ratePicker() const { return rate_; }
    SwitchControl* startsHiDPISwitch() const { return startsHiDPI_; }
    SwitchControl* autoCreateSwitch() const { return autoCreate_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* sheetErrorLine() const { return sheetErrorLine_; }
    Spinner* spinner() const { return spinner_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QString text(const std::string& key) const;
    void refresh();

    Options options_;
    std::shared_ptr<VirtualDisplayEditorModel> model_;
    Theme theme_;
    QLineEdit* name_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QWidget* customRow_ = nullptr;
    QWidget* customLabel_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QComboBox* rate_ = nullptr;
    std::vector<double> shownRates_;
    SwitchControl* startsHiDPI_ = nullptr;
    SwitchControl* autoCreate_ = nullptr;
    QLabel* sheetErrorLine_ = nullptr;
    Spinner* spinner_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* create_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
