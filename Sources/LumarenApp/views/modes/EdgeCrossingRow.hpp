#pragma once

#include <QLabel>
#include <QWidget>
#include <vector>

#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

// The "Tools" section's switch for crossing unaligned edges: the pointer jumps to the nearest
// display where edges don't meet. Bound to the setting, whose rule starts and stops the
// service. With fewer than two displays it takes no space at all. Only the switch reacts.
class EdgeCrossingRow final : public QWidget, public ThemedView {
public:
    EdgeCrossingRow(RowContext context, SettingsService& settings, DisplayManager& displays,
                    QWidget* parent = nullptr);

    bool isShown() const { return shown_; }
    SwitchControl& toggle() { return *switch_; }
    QLabel& caption() { return *caption_; }
    void setTheme(const Theme& theme) override;
    // A panel row's width, so a leading-aligned stack gives it the whole row like its
    // neighbours (its wrapped caption alone would ask for less).
    QSize sizeHint() const override;

private:
    void follow();

    RowContext context_;
    SettingsService& settings_;
    DisplayManager& displays_;
    QWidget* content_ = nullptr;
    MenuItemIcon* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* caption_ = nullptr;
    SwitchControl* switch_ = nullptr;
    bool shown_ = false;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
