#pragma once

#include <string>

#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace lumaren {

class SwitchControl;

// A setting's switch. In a form it is the settings pages' row: the label, then the switch at the
// trailing edge; in the panel it is a row of badge, label and a small switch. Either way only
// the switch reacts. Disabled, it still shows the value (the badge follows it).
class SettingSwitchRow final : public QWidget, public ThemedView {
public:
    struct Options {
        bool inForm = false;
        std::string icon = {};
        ThemeColor color = Theme::Tint::blue;
        std::string label;  // a localizable key
        bool disabled = false;
    };

    SettingSwitchRow(RowContext context, Options options, Binding<bool> isOn,
                     QWidget* parent = nullptr);

    // Reads the bound value again (after someone else changed it).
    void refresh();
    void setDisabled(bool disabled);
    void setTheme(const Theme& theme) override;
    // The badge's symbol, for rows whose symbol follows their state.
    void setIcon(std::string icon);
    const std::string& icon() const { return options_.icon; }

    bool isOn() const { return on_; }
    // The panel look's badge: 0 inactive, 1 active, between while it turns.
    double badgeActiveness() const { return badge_.value(); }
    // The switch the user flips.
    QAbstractButton* control() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void flipped(bool on);
    void restyle();

    RowContext context_;
    Options options_;
    Binding<bool> isOn_;
    Theme theme_;
    bool on_ = false;
    SpringAnimator badge_;
    QLabel* label_ = nullptr;  // the form look's label
    SwitchControl* switch_ = nullptr;
};

}  // namespace lumaren
