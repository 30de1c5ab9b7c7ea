/*
 * Binds a head row to one flag of the section state in both directions: a click writes the flag,
 * and the flag's change signal calls refresh().
 */
#include "LumarenApp/views/panel/ExpandableRowStateful.hpp"

namespace lumaren {

namespace {
Binding<bool> flagBinding(PanelSectionState& state, PanelSectionState::Flag key) {
    // Both closures hold the state by reference, so it must outlive the row.
    return {[&state, key] { return (state.*key).get(); },
            [&state, key](bool value) { state.*key = value; }};
}
}  // namespace

ExpandableRowStateful::ExpandableRowStateful(RowContext context, Options options,
                                             PanelSectionState& state, PanelSectionState::Flag key,
                                             QWidget* parent)
    : ExpandableRow(std::move(context),
                    {std::move(options.icon), std::move(options.iconColor), options.iconActive,
                     std::move(options.label), std::nullopt},
                    flagBinding(state, key), parent),
      observed_((state.*key).didChange.connect([this](const bool&) { refresh(); })) {}

}  // namespace lumaren
