#pragma once

#include <string>

#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/DisclosureButton.hpp"

namespace lumaren {

// A quiet disclosure line inside a block ("Show all resolutions"): the label in the callout size
// and the secondary colour, a chevron at the end that turns to point down while open. A click
// (past the panel's tap guard) flips the state it is bound to; the chevron turns on the panel's
// resize spring. For accessibility it is one button named by its label.
class DisclosureSubRow final : public DisclosureButton {
public:
    static constexpr int kLeading = 24;
    static constexpr int kTrailing = 12;
    static constexpr int kVertical = 3;
    static constexpr double kChevronSize = 11;

    DisclosureSubRow(RowContext context, std::string label, Binding<bool> isExpanded,
                     QWidget* parent = nullptr);

    void setTheme(const Theme& theme) override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string label_;
};

}  // namespace lumaren
