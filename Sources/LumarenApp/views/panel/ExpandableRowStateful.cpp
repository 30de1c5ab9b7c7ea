#include "ExpandableRowStateful.hpp"

namespace lumaren {

namespace {
Binding<bool> flagBinding(PanelSectionState& state, PanelSectionState::Flag key) {
    return {[&state, key] { return (state.*key).get(); },
            [&state, key](bool value) { state.*key = value; }};
}
}  // namespace

ExpandableRowStateful::ExpandableRowStateful(RowContext context, Spec spec,
                                             PanelSectionState& state, PanelSectionState::Flag key,
                                             QWidget* parent)
    : ExpandableRow(std::move(context),
                    {std::move(spec.icon), std::move(spec.iconColor), spec.iconActive,
                     std::move(spec.label), std::nullopt},
                    flagBinding(state, key), parent),
      observed_((state.*key).didChange.connect([this](const bool&) { refresh(); })) {}

}  // namespace lumaren
