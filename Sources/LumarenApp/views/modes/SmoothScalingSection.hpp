#pragma once

#include <QWidget>
#include <memory>

#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

class QLabel;

namespace lumaren {

class Spinner;
class SwitchControl;

// The smooth-scaling switch under an external display's looks-like slider: the badge (lit
// while the in-between sizes are installed), "Smooth scaling" with the controller's
// explanation under it, a spinner while a change runs, and the switch. The switch shows the
// controller's `smoothOn` and hands every flip to the controller, which decides; it is
// disabled where the chip cannot draw the extra sizes.
class SmoothScalingSection final : public QWidget, public ThemedView {
public:
    static constexpr const char* kSymbol = "slider.horizontal.below.rectangle";

    SmoothScalingSection(RowContext context, std::shared_ptr<DisplayModeController> controller,
                         bool supported, const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme) override;

    SwitchControl* control() const { return switch_; }
    Spinner* spinner() const { return spinner_; }
    QLabel* title() const { return title_; }
    QLabel* subtitle() const { return subtitle_; }
    // The badge: 0 inactive, 1 active, between while it turns.
    double badgeActiveness() const { return badge_.value(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;

private:
    // Shows the controller's state.
    void sync();
    // The display's modes changed: a switch at rest follows whether the sizes are there.
    void modesChanged();

    RowContext context_;
    std::shared_ptr<DisplayModeController> controller_;
    Theme theme_;
    bool present_ = false;
    SpringAnimator badge_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    Spinner* spinner_ = nullptr;
    SwitchControl* switch_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
