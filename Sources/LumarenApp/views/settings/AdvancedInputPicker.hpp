#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "LumarenApp/views/settings/InputPickerModel.hpp"
#include "Platform/Runtime/Signal.hpp"

class QAbstractButton;
class QComboBox;

namespace lumaren {

class CenteredRow;

// The input row of the display page: "Input" with its explanation and a pop-up of the
// monitor's inputs, and a "Choose Again" link while the input was chosen by hand. Nothing at
// all for a display the input service can't drive. Main loop.
class AdvancedInputPicker final : public QWidget, public ThemedView {
public:
    AdvancedInputPicker(RowContext context, std::shared_ptr<InputPickerModel> model,
                        const Theme& theme, QWidget* parent = nullptr);

    InputPickerModel& model() { return *model_; }
    CenteredRow* row() const { return row_; }
    QComboBox* picker() const { return picker_; }
    QAbstractButton* chooseAgain() const { return chooseAgain_; }
    // The row shows (the display can be driven).
    bool isShown() const { return shown_; }
    void setTheme(const Theme& theme) override;

    // Called when the row's visibility may have changed.
    platform::Signal<> visibilityChanged;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();

    RowContext context_;
    std::shared_ptr<InputPickerModel> model_;
    Theme theme_;
    CenteredRow* row_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* linkRow_ = nullptr;
    QAbstractButton* chooseAgain_ = nullptr;
    bool shown_ = false;
    bool appeared_ = false;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
