#pragma once

#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"

class QPainter;

namespace lumaren {

// A panel row that opens and closes a section: bound to an open state that a click flips, with
// a chevron that turns on the panel's resize spring from 0 degrees (closed, pointing right) to 90
// (open, pointing down).
class DisclosureButton : public PanelRowButton {
public:
    // Reads the bound state again (after someone else changed it).
    void refresh();
    bool isExpanded() const { return expanded_; }
    // The chevron's turn in degrees: 0 closed, 90 open, in between while it turns.
    double chevronAngle() const { return chevron_.value(); }

protected:
    DisclosureButton(RowContext context, Binding<bool> isExpanded, QWidget* parent);

    void activate() override;
    // The open state changed; the chevron has started to turn.
    virtual void expandedChanged() {}
    // The chevron at its present turn, `size` points square, its left edge at `left` and its
    // centre at height `cy`, in the secondary colour.
    void paintChevron(QPainter& p, double left, double cy, double size) const;

private:
    Binding<bool> isExpanded_;
    bool expanded_ = false;
    SpringAnimator chevron_;
};

}  // namespace lumaren
