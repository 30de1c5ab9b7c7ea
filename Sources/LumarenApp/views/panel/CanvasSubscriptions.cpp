#include "LumarenApp/views/panel/CanvasSubscriptions.hpp"

#include "LumarenApp/displays/DisplayInfo.hpp"

namespace lumaren {

CanvasSubscriptions::CanvasSubscriptions(Dependencies dependencies) : d_(std::move(dependencies)) {}

CanvasSubscriptions::~CanvasSubscriptions() = default;

void CanvasSubscriptions::wire() {
    if (wired()) return;
    // 1. Any section flag or set about to change.
    connections_.push_back(d_.state.objectWillChange.connect([this] { requestApply(); }));
    // 2. The system's appearance.
    connections_.push_back(
        d_.effects.observeTheme(d_.loop, [this] { later([this] { refreshAppearance(); }); }));
    // 3. The settings that show or hide the combined blocks and the volume sliders; the value
    // current now is not a change.
    for (auto* changes : d_.settingsChanges)
        connections_.push_back(changes->connect([this](const bool&) { requestApply(); }));
    // 4. A new display list.
    connections_.push_back(d_.displays.didChange.connect([this](const DisplayList& displays) {
        later([this, displays] { displaysChanged(displays); });
    }));
    // 5. A display whose sections should reopen once it is listed.
    connections_.push_back(d_.pendingResolutionExpandUUID.didChange.connect(
        [this](const std::optional<std::string>& uuid) {
            if (!uuid) return;
            later([this, uuid = *uuid] { resolutionRequested(uuid); });
        }));
    // 6. The panel closed.
    connections_.push_back(d_.notifications.addObserver(
        kPanelDidClose, [this](const auto&) { later([this] { d_.state.collapseAll(); }); }));
}

void CanvasSubscriptions::requestApply() {
    if (applyPending_) return;
    applyPending_ = true;
    later([this] {
        applyPending_ = false;
        d_.canvas.requestApply();
    });
}

void CanvasSubscriptions::displaysChanged(const DisplayList& displays) {
    PanelSectionState::DisplaySet live;
    for (const auto& d : displays) live.insert(d->displayID);
    d_.state.retainDisplays(live);
    if (d_.rebuildBlocksIfNeeded) d_.rebuildBlocksIfNeeded();
    requestApply();
}

void CanvasSubscriptions::resolutionRequested(const std::string& uuid) {
    const DisplayList& displays = d_.displays.get();
    std::shared_ptr<DisplayInfo> display;
    for (const auto& d : displays)
        if (d->displayUUID() == uuid) {
            display = d;
            break;
        }
    // Left pending: a later display list does not retry it.
    if (!display) return;
    const std::uint32_t id = display->displayID;
    d_.state.expandedDisplayIDs.modify([id](auto& set) { set.insert(id); });
    d_.state.resolutionOpenIDs.modify([id](auto& set) { set.insert(id); });
    later([this] { d_.pendingResolutionExpandUUID = std::nullopt; });
}

void CanvasSubscriptions::refreshAppearance() {
    if (!d_.canvas.hasPanel()) return;
    d_.canvas.useFlightShadow();
    d_.canvas.tintBands();
    d_.canvas.retintViews(Theme::fromAppearance(d_.effects));
}

void CanvasSubscriptions::later(std::function<void()> job) {
    std::weak_ptr<Alive> weak = alive_;
    d_.loop.post([weak, job = std::move(job)] {
        if (weak.lock()) job();
    });
}

}  // namespace lumaren
