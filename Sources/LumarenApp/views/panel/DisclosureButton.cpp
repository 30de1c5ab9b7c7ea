/*
 * Keeps a chevron in step with a bound open state. A click writes the flipped state to the
 * binding, and refresh() reads it back, starts the turn and calls the subclass's hook.
 */
#include "LumarenApp/views/panel/DisclosureButton.hpp"

#include <QPainter>

#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

DisclosureButton::DisclosureButton(RowContext context, Binding<bool> isExpanded, QWidget* parent)
    : PanelRowButton(std::move(context), parent),
      isExpanded_(std::move(isExpanded)),
      chevron_(*context_.loop, kPanelResize, 0.05) {
    expanded_ = isExpanded_.get();
    chevron_.jumpTo(expanded_ ? 90 : 0);
    chevron_.onValue = [this](double) { update(); };
}

void DisclosureButton::refresh() {
    const bool expanded = isExpanded_.get();
    // If writing the binding has already led to a refresh, the call that follows in activate()
    // ends here.
    if (expanded == expanded_) return;
    expanded_ = expanded;
    chevron_.animateTo(expanded ? 90 : 0);
    expandedChanged();
    update();
}

void DisclosureButton::activate() {
    isExpanded_.set(!isExpanded_.get());
    refresh();
}

void DisclosureButton::paintChevron(QPainter& p, double left, double cy, double size) const {
    p.save();
    // The origin moves to the chevron's centre, so it turns in place.
    p.translate(left + size / 2, cy);
    p.rotate(chevron_.value());
    SymbolIcons::draw(p, "chevron.right", QRectF(-size / 2, -size / 2, size, size), size,
                      theme_.secondary());
    p.restore();
}

}  // namespace lumaren
