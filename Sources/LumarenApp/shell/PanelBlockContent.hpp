#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "LumarenApp/shell/ExternalStateRefresh.hpp"
#include "LumarenApp/shell/PanelController.hpp"
#include "LumarenApp/views/panel/CanvasSubscriptions.hpp"
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"

namespace lumaren {

// The menu-bar panel's content as the panel drives it: the section state, the block list
// built into the panel's canvas, the subscriptions that keep it in step, and the reads of what
// changed outside the app while it is open. The root makes it once the panel exists and hands
// it to the panel; it goes before the panel. Main loop.
class PanelBlockContent final : public PanelContent {
public:
    struct Dependencies {
        PanelBlockBuilder::Dependencies builder;
        // The builder's, state and canvas filled in here.
        CanvasSubscriptions::Dependencies subscriptions;
        ExternalStateRefresh::Dependencies refresh;
    };

    // `make` is given the section state this object owns and returns the three parts'
    // dependencies (their state and canvas references must be that state and the panel's
    // canvas).
    explicit PanelBlockContent(const std::function<Dependencies(PanelSectionState&)>& make);
    ~PanelBlockContent() override;
    PanelBlockContent(const PanelBlockContent&) = delete;
    PanelBlockContent& operator=(const PanelBlockContent&) = delete;

    void rebuildBlocksIfNeeded(bool force) override { builder_->rebuildBlocksIfNeeded(force); }
    void beginBlocksBuild() override { builder_->beginSlicedBuild(); }
    bool buildBlocksSlice(double seconds) override { return builder_->buildSlice(seconds); }
    void wireCanvasSubscriptions() override;
    void refreshExternalState() override { refresh_->refreshExternalState(); }
    void pollExternalState() override { refresh_->pollExternalState(); }
    void collapseAll() override { state_.collapseAll(); }

    PanelSectionState& state() { return state_; }
    PanelBlockBuilder& builder() { return *builder_; }
    CanvasSubscriptions& subscriptions() { return *subscriptions_; }
    ExternalStateRefresh& refresh() { return *refresh_; }

private:
    PanelSectionState state_;
    std::unique_ptr<PanelBlockBuilder> builder_;
    std::unique_ptr<CanvasSubscriptions> subscriptions_;
    std::unique_ptr<ExternalStateRefresh> refresh_;
};

}  // namespace lumaren
