#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/modes/NotchViewModel.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

class SettingSwitchRow;

// The "Hide Notch Area" switch of a built-in panel with a notch; empty (0 high) for any other
// display. The switch reads the display's current mode every time, so a mode change from
// anywhere turns it; it is disabled while its own switch runs. In a form it takes the form's
// look.
class NotchView final : public QWidget, public ThemedView {
public:
    NotchView(RowContext context, std::shared_ptr<NotchViewModel> model, bool inForm,
              const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme) override;
    // Null where the display has no notch.
    SettingSwitchRow* row() const { return row_; }
    const std::shared_ptr<NotchViewModel>& model() const { return model_; }

private:
    void refresh();

    std::shared_ptr<NotchViewModel> model_;
    SettingSwitchRow* row_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
