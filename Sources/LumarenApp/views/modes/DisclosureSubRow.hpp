#pragma once

#include <string>

#include "Binding.hpp"
#include "PanelRowButton.hpp"
#include "SpringAnimator.hpp"

namespace lumaren {

// A quiet disclosure line inside a block ("Show all resolutions"): the label in the callout size
// and the secondary colour, a chevron at the end that turns to point down while open. A click
// (past the panel's tap guard) flips the state it is bound to; the chevron turns on the panel's
// resize spring. For accessibility it is one button named by its label.
class DisclosureSubRow final : public PanelRowButton {
public:
    static constexpr int kLeading = 24;
    static constexpr int kTrailing = 12;
    static constexpr int kVertical = 3;
    static constexpr double kChevronSize = 11;

    DisclosureSubRow(RowContext context, std::string label, Binding<bool> isExpanded,
                     QWidget* parent = nullptr);

    // Reads the bound state again (after someone else changed it).
    void refresh();
    void setTheme(const Theme& theme);
    bool isExpanded() const { return expanded_; }
    // The chevron's turn in degrees: 0 closed (pointing right), 90 open (pointing down).
    double chevronAngle() const { return chevron_.value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    std::string label_;
    Binding<bool> isExpanded_;
    bool expanded_ = false;
    SpringAnimator chevron_;
};

}  // namespace lumaren
