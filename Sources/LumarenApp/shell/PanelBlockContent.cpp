/*
 * Builds the block builder, the external-state reader and the canvas subscriptions around one
 * section state, and takes them down in an order that keeps their links valid.
 */
#include "LumarenApp/shell/PanelBlockContent.hpp"

namespace lumaren {

PanelBlockContent::PanelBlockContent(const std::function<Dependencies(PanelSectionState&)>& make) {
    auto d = make(state_);
    builder_ = std::make_unique<PanelBlockBuilder>(std::move(d.builder));
    refresh_ = std::make_unique<ExternalStateRefresh>(std::move(d.refresh));
    // The default captures the builder as a raw pointer, which holds because the destructor drops
    // the subscriptions first.
    if (!d.subscriptions.rebuildBlocksIfNeeded)
        d.subscriptions.rebuildBlocksIfNeeded = [builder = builder_.get()] {
            builder->rebuildBlocksIfNeeded(false);
        };
    subscriptions_ = std::make_unique<CanvasSubscriptions>(std::move(d.subscriptions));
}

PanelBlockContent::~PanelBlockContent() {
    // The subscriptions call the builder; they go first.
    subscriptions_.reset();
    refresh_.reset();
    builder_.reset();
}

void PanelBlockContent::wireCanvasSubscriptions() {
    if (!subscriptions_->wired()) subscriptions_->wire();
}

}  // namespace lumaren
