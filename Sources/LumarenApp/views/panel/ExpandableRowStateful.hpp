#pragma once

#include "LumarenApp/views/panel/ExpandableRow.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"

namespace lumaren {

// A collapsible head row whose open state is one flag of the panel's section state: a click
// writes the flag, and the row follows the flag whoever changes it (collapsing the panel, too).
class ExpandableRowStateful final : public ExpandableRow {
public:
    struct Options {
        std::string icon;
        ThemeColor iconColor = Theme::Tint::blue;
        bool iconActive = true;
        std::string label;
    };

    ExpandableRowStateful(RowContext context, Options options, PanelSectionState& state,
                          PanelSectionState::Flag key, QWidget* parent = nullptr);

private:
    platform::Connection observed_;
};

}  // namespace lumaren
