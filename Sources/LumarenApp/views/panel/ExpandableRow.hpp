#pragma once

#include <optional>
#include <string>

#include "Binding.hpp"
#include "MenuItemIcon.hpp"
#include "PanelRowButton.hpp"
#include "SpringAnimator.hpp"

namespace lumaren {

// The collapsible head row of a panel section: badge, label, an optional caption and a chevron
// that points down while the section is open. A click flips the open state it is bound to.
// For accessibility it is one button, "<label>, expanded" or "<label>, collapsed".
class ExpandableRow : public PanelRowButton {
public:
    struct Options {
        std::string icon;
        ThemeColor iconColor = Theme::Tint::blue;
        bool iconActive = true;
        std::string label;                    // a localizable key
        std::optional<std::string> subtitle;  // shown as given
    };

    ExpandableRow(RowContext context, Options options, Binding<bool> isExpanded,
                  QWidget* parent = nullptr);

    // Reads the bound state again (after someone else changed it).
    void refresh();
    bool isExpanded() const { return expanded_; }
    // The chevron's turn in degrees: 0 closed, 90 open, in between while it turns.
    double chevronAngle() const { return chevron_.value(); }
    const Options& options() const { return options_; }
    // Whether a caption is drawn: only for a subtitle that is present and not empty.
    bool showsSubtitle() const { return options_.subtitle && !options_.subtitle->empty(); }

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    void syncAccessibility();

    Options options_;
    Binding<bool> isExpanded_;
    bool expanded_ = false;
    SpringAnimator chevron_;
};

}  // namespace lumaren
