#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/ScreenEffects.hpp"

namespace lumaren {

// Keeps the panel's block list and canvas in step with the app once the panel is built:
// section and settings changes reshape it (one canvas pass per main-loop turn), a new display
// list rebuilds it (when the displays or their objects changed), the appearance re-tints it
// where it stands, a resolution request opens a display's sections, and the panel closing
// collapses it. Wired once; lives as long as its owner. Main thread.
class CanvasSubscriptions {
public:
    static constexpr const char* kPanelDidClose = "lumaren.panelDidClose";

    struct Dependencies {
        platform::MainLoop& loop;
        PanelSectionState& state;
        PanelBlockCanvas& canvas;
        platform::NotificationCenter& notifications;
        platform::ScreenEffects& effects;
        // The changes of "Show Combined Brightness", "Show Combined Volume" and "Show Volume
        // Sliders" (the settings' didChange).
        std::vector<platform::Signal<const bool&>*> settingsChanges;
        // The display manager's list and its pending resolution request.
        platform::Published<DisplayList>& displays;
        platform::Published<std::optional<std::string>>& pendingResolutionExpandUUID;
        // The block list's rebuild, when the displays changed.
        std::function<void()> rebuildBlocksIfNeeded;
    };

    explicit CanvasSubscriptions(Dependencies dependencies);
    ~CanvasSubscriptions();
    CanvasSubscriptions(const CanvasSubscriptions&) = delete;
    CanvasSubscriptions& operator=(const CanvasSubscriptions&) = delete;

    // Makes the six subscriptions; once only.
    void wire();
    bool wired() const { return !connections_.empty(); }

private:
    struct Alive {};

    // A canvas pass on a later turn; requests of one turn make one pass.
    void requestApply();
    void displaysChanged(const DisplayList& displays);
    void resolutionRequested(const std::string& uuid);
    void refreshAppearance();
    // Runs `job` on a later turn of the main loop while this object lives.
    void later(std::function<void()> job);

    Dependencies d_;
    bool applyPending_ = false;
    std::vector<platform::Connection> connections_;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace lumaren
