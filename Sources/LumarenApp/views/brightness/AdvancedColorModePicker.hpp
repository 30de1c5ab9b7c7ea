#pragma once

#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <vector>

#include "LumarenApp/views/brightness/DisplayColorModeController.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

// An external display's colour mode: a "Color Mode" pop-up of "Automatic" and the compatible
// modes, disabled while a change runs, and the red error line of a failed switch. Empty when
// the display offers no other mode.
class AdvancedColorModePicker final : public QWidget {
public:
    AdvancedColorModePicker(RowContext context, Theme theme,
                            std::shared_ptr<DisplayColorModeController> controller,
                            QWidget* parent = nullptr);

    DisplayColorModeController& controller() { return *controller_; }
    QComboBox* menu() { return menu_; }
    QLabel* errorLine() { return error_; }

private:
    void refresh();

    RowContext context_;
    Theme theme_;
    std::shared_ptr<DisplayColorModeController> controller_;
    QWidget* row_ = nullptr;
    QComboBox* menu_ = nullptr;
    QLabel* error_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
