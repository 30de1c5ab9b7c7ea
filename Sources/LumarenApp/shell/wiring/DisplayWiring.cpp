// The display engine and layout journal, mode switching, HiDPI, the display list with the
// displays held out of the layout, and the arrangement.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

// Creates the display engine and the services that change the layout through it. There are two
// routes to an engine: layoutJournal() makes the real one, and displayEngineForChanges() falls
// back to a scratch one in the demonstration. Resolution and HiDPI both ask for the engine before
// they are built. The display manager comes on top, wired to its neighbours by raw pointer, so
// those must be made first. The resolution service's transaction queue is shared with the
// disconnect primitive and the arrangement.
vy::LayoutJournal* CompositionRoot::layoutJournal() {
    if (layoutJournal_) return layoutJournal_.get();
    // Null means there is no layout to journal: the demonstration, or a root whose machine isn't
    // open yet. Nothing is stored, so a later call tries again.
    if (environment_.isDemo() || !machine_) return nullptr;
    // Made before the engine, which keeps the raw pointer it is handed on the next line.
    engineOverlays_ = std::make_unique<EngineOverlays>(*this);
    makeEngine({}, true, engineOverlays_.get());
    layoutJournal_ = std::make_unique<EngineLayoutJournal>(*engine_);
    return layoutJournal_.get();
}

void CompositionRoot::restoreLayoutForExit() {
    // With no engine made there is nothing to shut down, and none is created just for leaving.
    if (engine_) engine_->shutdown(wayOutLeft());
}

displaykit::DisplayEngine& CompositionRoot::displayEngineForChanges() {
    // Called for its effect: outside the demonstration it leaves engine_ set. In the demonstration
    // it returns null without making one, and the code below does so on the first call.
    layoutJournal();
    if (engine_) return *engine_;
    // The demonstration restores no layout at start, but its mode and HiDPI switches still go
    // through an engine: one over the in-memory machine, whose journal folder is a scratch one
    // of this process (made only if a switch opens a session, removed on the way out).
    std::error_code ec;
    // The process id keeps two demonstrations apart. For process 4321 the folder is
    // demo-layout-4321 in the user's temporary directory, or lumaren-demo-layout-4321 in the
    // general one when the first can't be found.
    if (auto tmp = platform::Paths::userTemporaryDirectory())
        demoEngineFolder_ = *tmp / ("demo-layout-" + std::to_string(::getpid()));
    else
        demoEngineFolder_ = std::filesystem::temp_directory_path(ec) /
                            ("lumaren-demo-layout-" + std::to_string(::getpid()));
    // No exit handler and no brightness overlays, unlike the real engine.
    makeEngine(demoEngineFolder_, false, nullptr);
    return *engine_;
}

// The one place an engine is built. The two routes differ only in these three arguments, and
// everything else comes from machine_, which must be open.
void CompositionRoot::makeEngine(const std::filesystem::path& folder, bool exitHandler,
                                 displaykit::ExtraBrightnessOverlays* overlays) {
    engine_ = std::make_unique<displaykit::DisplayEngine>(displaykit::DisplayEngine::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .screens = machine_->screens(),
        .workspace = machine_->workspace(),
        .system = machine_->systemInfo(),
        .folder = folder,
        .exitHandler = exitHandler,
        .registry = &machine_->registry(),
        .avServices = &machine_->avServices(),
        .overlays = overlays,
        .pump = {},
    });
}

// One instance serves the resolution service, the display manager and the control reply, so they
// all follow the same events.
ReconfigEvents& CompositionRoot::reconfigEvents() {
    if (!reconfigEvents_) reconfigEvents_ = std::make_unique<ReconfigEvents>(loop_);
    return *reconfigEvents_;
}

ResolutionService& CompositionRoot::resolutionService() {
    if (resolution_) return *resolution_;
    // The engine itself is passed as the layout journal, so this works in the demonstration too,
    // where layoutJournal() gives null.
    auto& engine = displayEngineForChanges();
    // presetLinks_ is read once, here, so it must be set before the first call. The virtual and
    // mirrored services are read again at each question because they can be made later.
    resolution_ = std::make_unique<ResolutionService>(ResolutionService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .defaults = defaults_,
        .reconfigEvents = reconfigEvents(),
        .layoutJournal = engine,
        .noteManualChange = [links = presetLinks_.get()] { links->manual.noteManualChange(); },
        .isVirtualDisplay =
            [this](platform::DisplayID d) {
                // False until the virtual display service exists.
                return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
            },
        .isShownThroughMirror =
            [this](platform::DisplayID d) {
                return mirroredMode_ && mirroredMode_->isShownThroughMirror(d);
            },
    });
    return *resolution_;
}

HiDPIService& CompositionRoot::hidpiService() {
    if (hidpi_) return *hidpi_;
    // The result isn't needed; the call makes sure an engine exists before the layout snapshot
    // function is fetched below.
    displayEngineForChanges();
    hidpi_ = std::make_unique<HiDPIService>(HiDPIService::Dependencies{
        .loop = loop_,
        .adminShell = machine_->adminShell(),
        .systemFiles = machine_->systemFiles(),
        .systemInfo = machine_->systemInfo(),
        .windowServer = machine_->windowServer(),
        .panelGuard = panelOpenGuard_,
        .takeLayoutSnapshot = layoutSnapshotWithoutOwnDisplays(),
        .registry = machine_->registry(),
    });
    return *hidpi_;
}

DisplayManager& CompositionRoot::displayManager() {
    // In the demonstration openDemoPlatform() has already stored a samples-only list, so this
    // returns that one.
    if (displayManager_) return *displayManager_;
    // Both before the list: its first rebuild reconciles, re-applies and recovers through them.
    if (!environment_.isDemo()) {
        virtualDisplayService();
        mirroredModeService();
    }
    makeDisplayManager(false);
    return *displayManager_;
}

void CompositionRoot::makeDisplayManager(bool samplesOnly) {
    // Comes before the pointers below are read. ddcAdapter_, boost_ and gamma_ are copied as they
    // stand at that moment, null included, and a service made later would not reach the list.
    auto& brightness = brightnessService();
    DisplayNeighbours neighbours;
    neighbours.ddc = ddcAdapter_.get();
    neighbours.ddcMatcher = ddcAdapter_.get();
    neighbours.brightness = &brightness;
    neighbours.brightnessBoost = boost_.get();
    neighbours.gamma = gamma_.get();
    neighbours.volume = &volumeService();
    neighbours.usage = usage_.get();
    // A samples-only list leaves these four neighbours at their defaults and so doesn't build
    // their services. mirroredMode_ is read directly, which is why displayManager() calls
    // mirroredModeService() beforehand.
    if (!samplesOnly) {
        neighbours.resolution = &resolutionService();
        neighbours.colorMode = &colorModeService();
        neighbours.displayToggle = &displayToggle();
        neighbours.mirroredMode = mirroredMode_.get();
    }
    auto& m = *machine_;
    // Demo mode holds for a samples-only list and also for any list made while the environment is
    // a demonstration.
    displayManager_ = std::make_unique<DisplayManager>(DisplayManager::Dependencies{
        .loop = loop_,
        .windowServer = m.windowServer(),
        .screens = m.screens(),
        .registry = m.registry(),
        .nativeBrightness = m.nativeBrightness(),
        .defaults = defaults_,
        .reconfigEvents = reconfigEvents(),
        .accessor = displayAccessor_,
        .neighbours = neighbours,
        .demoMode = samplesOnly || environment_.isDemo(),
    });
}

PhysicalDisplayToggleService& CompositionRoot::displayToggle() {
    if (displayToggle_) return *displayToggle_;
    auto& m = *machine_;
    // Where the window server can't do this, layoutDisconnect_ stays null, the toggle gets no
    // primitive, and heldOutNumber below is an empty function.
    if (LayoutDisconnect::available(m.windowServer()))
        layoutDisconnect_ = std::make_unique<LayoutDisconnect>(
            loop_, m.windowServer(), resolutionService().transactionQueue());
    auto* primitive = layoutDisconnect_.get();
    auto& settingsStore = settings();
    displayToggle_ =
        std::make_unique<PhysicalDisplayToggleService>(PhysicalDisplayToggleService::Dependencies{
            .loop = loop_,
            .windowServer = m.windowServer(),
            .registry = m.registry(),
            .workspace = m.workspace(),
            .defaults = defaults_,
            .usage = usage_.get(),
            .primitive = primitive,
            // Extra Brightness's HDR switch, asked about the display of that number in the
            // list; the service comes later than this one, and a display not listed has none.
            .isEligibleForHDRToggle =
                [this](platform::DisplayID d) {
                    // A number missing from the list gives null, and the answer is then false, as
                    // it is while boost_ isn't made.
                    const auto display = accessorDisplay(displayAccessor_, d);
                    return boost_ && display && boost_->isEligibleForHDRToggle(*display);
                },
            .isHDREnabled =
                [this](platform::DisplayID d) {
                    const auto display = accessorDisplay(displayAccessor_, d);
                    return boost_ && display && boost_->isHDREnabled(*display);
                },
            .isVirtualDisplay =
                [this](platform::DisplayID d) {
                    return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
                },
            .autoDisconnectBuiltin =
                [&settingsStore] { return settingsStore.disconnectBuiltinWhenDocked.get(); },
            .heldOutNumber =
                primitive ? std::function<std::optional<platform::DisplayID>(const std::string&)>(
                                [primitive](const std::string& uuid) {
                                    // Captures the raw primitive, which layoutDisconnect_ owns, so
                                    // that member has to outlive the toggle.
                                    return primitive->heldOutNumber(uuid);
                                })
                          : nullptr,
        });
    // "Auto-Disconnect Built-in": on parks the built-in display when docked, off brings it back.
    autoDisconnectSetting_ = settingsStore.disconnectBuiltinWhenDocked.didChange().connect(
        [toggle = displayToggle_.get()](const bool& on) {
            // Runs when the setting changes, through a raw pointer to the toggle. The connection
            // kept in autoDisconnectSetting_ must therefore not deliver after displayToggle_ is
            // gone.
            if (on)
                toggle->reapplyParkedIfDocked();
            else
                toggle->clearParked();
        });
    return *displayToggle_;
}

ArrangementService& CompositionRoot::arrangement() {
    if (arrangement_) return *arrangement_;
    // Takes the resolution service's queue instead of one of its own, so main-display changes and
    // mode changes go through the same queue. A manual change is reported to the preset links, as
    // resolutionService() does.
    arrangement_ = std::make_unique<ArrangementService>(ArrangementService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .transactions = resolutionService().transactionQueue(),
        .usage = usage_.get(),
        .noteManualChange = [links = presetLinks_.get()] { links->manual.noteManualChange(); },
    });
    return *arrangement_;
}

}  // namespace lumaren
