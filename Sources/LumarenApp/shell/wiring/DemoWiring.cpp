// The demonstration mode: its in-memory platform, its snapshot and its interactive panel.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

void CompositionRoot::openDemoPlatform() {
    if (machine_ || !environment_.isDemo()) return;
    // Nothing of the demonstration reaches the persistent machine or lumaren-sim.
    machine_ = std::make_unique<sim::Machine>(loop_.clock());
    // The sample displays only: the list needs no mode switching, mirroring or connections.
    makeDisplayManager(true);
    // The panel's settings section shows its switch; in the demonstration it reads nothing
    // stored and follows nothing.
    autoBrightness();
}

int CompositionRoot::renderDemoSnapshot(const std::string& path) {
    openDemoPlatform();
    if (const auto page = DemoSnapshot::settingsPage(environment_.demoState)) {
        auto view = settingsSnapshot()->settingsSnapshotView(*page);
        return view ? DemoSnapshot::write(*view, path) : DemoSnapshot::kNotWritten;
    }
    auto* panel = panelController();
    if (!panel || !panelContent_) return DemoSnapshot::kNotWritten;
    DemoSnapshot snapshot({
        .state = panelContent_->state(),
        .displays = [this] { return displayManager().displays.get(); },
        .rebuildBlocksIfNeeded =
            [this](bool force) { panelContent_->rebuildBlocksIfNeeded(force); },
        .expandedSnapshotView = [panel] { return panel->canvas().expandedSnapshotView(); },
        .settings = settingsSnapshot(),
    });
    return snapshot.render(environment_.demoState, path);
}

void CompositionRoot::presentDemo() {
    if (const auto page = DemoSnapshot::settingsPage(environment_.demoState)) {
        openDemoPlatform();
        settingsWindowShow().show(*page);
        return;
    }
    openDemoPlatform();
    auto* panel = panelController();
    if (!panel || !panelContent_) return;
    auto& state = panelContent_->state();
    PanelSectionState::DisplaySet all;
    for (const auto& d : displayManager().displays.get()) all.insert(d->displayID);
    state.expandedDisplayIDs = all;
    state.showSettings = true;
    state.showTools = true;
    panel->warmPanel();
    auto& canvas = panel->canvas();
    canvas.ignoreCap = true;
    canvas.measureAll();
    canvas.snapToTargets();
    auto* window = panel->panel();
    if (!window) return;
    // Centred on the first screen.
    const auto screens = machine_->screens().screens();
    if (!screens.empty()) {
        const auto& s = screens.front().frame;
        const auto f = window->frame();
        canvas.setAnchor(s.minY() + (s.size.height + f.size.height) / 2,
                         s.minX() + (s.size.width - f.size.width) / 2);
        canvas.snapToTargets();
    }
    window->setIgnoresMouseEvents(false);
    window->setAlpha(1);
    window->orderFrontRegardless();
}

}  // namespace lumaren
