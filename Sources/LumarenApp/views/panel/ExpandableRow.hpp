#pragma once

#include <optional>
#include <string>

#include "LumarenApp/views/panel/DisclosureButton.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"

namespace lumaren {

// The collapsible head row of a panel section: badge, label, an optional caption and a chevron
// that points down while the section is open. A click flips the open state it is bound to.
// For accessibility it is one button, "<label>, expanded" or "<label>, collapsed".
class ExpandableRow : public DisclosureButton {
public:
    struct Options {
        std::string icon;
        ThemeColor iconColor = Theme::Tint::blue;
        bool iconActive = true;
        std::string label;                                   // a localizable key
        std::optional<std::string> subtitle = std::nullopt;  // shown as given
    };

    ExpandableRow(RowContext context, Options options, Binding<bool> isExpanded,
                  QWidget* parent = nullptr);

    const Options& options() const { return options_; }
    // A new caption in place: the row under the pointer stays the same widget, so a click in
    // flight still lands on it.
    void setSubtitle(std::optional<std::string> subtitle);
    // Whether a caption is drawn: only for a subtitle that is present and not empty.
    bool showsSubtitle() const { return options_.subtitle && !options_.subtitle->empty(); }

protected:
    void expandedChanged() override;
    void paintEvent(QPaintEvent*) override;

private:
    void syncAccessibility();

    Options options_;
};

}  // namespace lumaren
