#include "CompositionRoot.hpp"

#include <unistd.h>

#include <cstdio>

#include "ApplicationLauncher.hpp"
#include "Copybook.hpp"
#include "Endpoints.hpp"
#include "Log.hpp"
#include "MenuBarSymbols.hpp"
#include "OSDBannerWindow.hpp"
#include "SystemLook.hpp"

#include <QApplication>
#include <QCursor>
#include <cmath>
#include "IdentifierOverlayWindow.hpp"
#include "Paths.hpp"
#include "PlatformUUID.hpp"
#include "PresetAdapters.hpp"
#include "QtAlertPresenter.hpp"
#include "SerialQueue.hpp"

namespace lumaren {

namespace {

const platform::Log& compositionRootLog() {
    static const platform::Log l("app");
    return l;
}

// The display of that number in the list; none when it is not there.
std::shared_ptr<DisplayInfo> accessorDisplay(const DisplayManagerAccessor& list,
                                             platform::DisplayID id) {
    for (const auto& display : list.displays)
        if (display->displayID == id) return display;
    return nullptr;
}

void leaveNow(int status) {
    // Log lines are written through at once; stdio may still hold something.
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

// The brightness service is made first with `gamma` as its gamma neighbour, which forwards to
// the gamma service once that exists; the gamma service reads the dimmer's factor through
// `dimmer`.
struct CompositionRoot::GammaLinks {
    struct Gamma final : GammaAdjustmentCalls {
        GammaService* service = nullptr;
        bool hasActiveAdjustment(platform::DisplayID display) override {
            return service && service->hasActiveAdjustment(display);
        }
        void reapply(platform::DisplayID display) override {
            if (service) service->reapply(display);
        }
    };
    struct Dimmer final : SoftwareDimmerCalls {
        BrightnessService* service = nullptr;
        std::optional<double> currentSoftwareBrightness(platform::DisplayID display) override {
            return service ? service->currentSoftwareBrightness(display) : std::nullopt;
        }
    };
    Gamma gamma;
    Dimmer dimmer;
};

// Extra Brightness calls the brightness service back, and the brightness service syncs its
// overlay after each change: each side reaches the other through a link set once both exist.
struct CompositionRoot::BoostLinks {
    struct Overlay final : BrightnessOverlayCalls {
        BrightnessBoostService* service = nullptr;
        void syncOverlay(DisplayInfo& display) override {
            if (service) service->syncOverlay(display);
        }
    };
    struct Brightness final : BoostBrightnessCalls {
        BrightnessService* service = nullptr;
        void cancelAnimation(platform::DisplayID display) override {
            if (service) service->cancelAnimation(display);
        }
        void applyLatestSoftwareBrightness(double percent, platform::DisplayID display) override {
            if (service) service->applyLatestSoftwareBrightness(percent, display);
        }
        void setHDRSoftwareDimming(bool on, platform::DisplayID display) override {
            if (service) service->setHDRSoftwareDimming(on, display);
        }
        void reapplyRouteBrightness(platform::DisplayID display) override {
            if (service) service->reapplyRouteBrightness(display);
        }
    };
    Overlay overlay;
    Brightness brightness;
};

// The engine is made at launch, before the overlay manager, and goes after it: every call finds
// the manager as it is then, and does nothing without one.
struct CompositionRoot::EngineOverlays final : displaykit::ExtraBrightnessOverlays {
    explicit EngineOverlays(CompositionRoot& root) : root(root) {}
    bool setFactor(double factor, platform::DisplayID display) override {
        return root.overlays_ && root.overlays_->setFactor(factor, display);
    }
    void removeOverlay(platform::DisplayID display) override {
        if (root.overlays_) root.overlays_->removeOverlay(display);
    }
    void removeAll() override {
        if (root.overlays_) root.overlays_->removeAllOverlays();
    }
    CompositionRoot& root;
};

// The brightness, gamma and resolution services and the settings store are made before the
// preset store and call it; these links forward to it once it exists.
struct CompositionRoot::VirtualTeardown final : VirtualDisplayTeardown {
    explicit VirtualTeardown(CompositionRoot& root) : root(root) {}
    void teardownAll() override {
        if (root.mirroredMode_) root.mirroredMode_->teardownAll();
    }
    void destroyAll() override {
        if (root.virtualDisplays_) root.virtualDisplays_->destroyAll();
    }
    CompositionRoot& root;
};

struct CompositionRoot::PresetLinks {
    struct Manual final : PresetManualChangeCalls {
        PresetService* service = nullptr;
        void noteManualChange() override {
            if (service) service->noteManualChange();
        }
    };
    struct Shortcuts final : PresetShortcuts {
        PresetService* service = nullptr;
        void stealShortcutFromPresets(const KeyboardShortcut& shortcut) override {
            if (service) service->stealShortcutFromPresets(shortcut);
        }
    };
    // A preset's shortcut, pressed anywhere, applies it.
    struct Hotkeys final : HotkeyPresets {
        PresetService* service = nullptr;
        std::vector<Entry> presetShortcuts() override {
            std::vector<Entry> entries;
            if (service)
                for (const auto& preset : service->presets.get())
                    entries.push_back({preset.id, preset.shortcut});
            return entries;
        }
        bool isApplying() override { return service && service->isApplying.get(); }
        void applyPreset(const std::string& id) override {
            if (!service) return;
            for (const auto& preset : service->presets.get())
                if (preset.id == id) return service->startApplying(preset);
        }
    };
    Manual manual;
    Shortcuts shortcuts;
    Hotkeys hotkeys;
};

// The real services, in the shape the preset store calls them.
struct CompositionRoot::PresetAdapters {
    std::unique_ptr<ColorProfileService> colorProfiles;
    std::unique_ptr<PresetDisplayListAdapter> displayList;
    std::unique_ptr<PresetResolutionAdapter> resolution;
    std::unique_ptr<PresetBrightnessAdapter> brightness;
    std::unique_ptr<PresetHDRAdapter> hdr;
    std::unique_ptr<PresetGammaAdapter> gamma;
    std::unique_ptr<PresetReferencePresetAdapter> referencePresets;
    std::unique_ptr<PresetColorProfileAdapter> colorProfileCalls;
    std::unique_ptr<PresetConnectionAdapter> connections;
    std::unique_ptr<PresetSettingsAdapter> settings;
    std::unique_ptr<PresetArrangementAdapter> arrangement;
    std::unique_ptr<PresetVirtualDisplayAdapter> virtualDisplays;
    std::unique_ptr<PresetMirrorAdapter> mirror;
};

CompositionRoot::CompositionRoot(platform::MainLoop& loop, Options options)
    : loop_(loop),
      environment_(std::move(options.environment)),
      exitLoop_(std::move(options.exitLoop)),
      leaveProcess_(options.leaveProcess ? std::move(options.leaveProcess) : leaveNow),
      headless_(options.headless),
      defaults_(platform::UserDefaults::defaultFile(), loop),
      notifications_(loop) {
    if (options.alerts)
        alerts_ = std::move(options.alerts);
    else if (headless_)
        alerts_ = std::make_unique<vy::UnattendedAlertPresenter>();
    else
        alerts_ = std::make_unique<QtAlertPresenter>();
    usage_ = std::make_shared<vy::ServiceEvents>(loop_.clock());
    presetLinks_ = std::make_unique<PresetLinks>();
    appDelegate_ = std::make_unique<AppDelegate>(*this);
    virtualTeardown_ = std::make_unique<VirtualTeardown>(*this);
    appDelegate_->setVirtualDisplayTeardown(virtualTeardown_.get());
}

CompositionRoot::~CompositionRoot() {
    // Work still queued for the network fails at once instead of holding up the exit.
    shutdownNetwork();
    // Background work started while the loop ran uses the services below and the machine.
    settleBackgroundWork("the services go");
    // What that work posted back will never run: the loop has stopped turning. It goes now,
    // and the tasks waiting on it with it, while everything they hold still stands.
    loop_.discardPending();
    panelItemLink_.reset();
    // Its pages show the About page and the services below.
    settingsWindow_.reset();
    settingsSnapshot_.reset();
    // It holds the update front-end and the pasteboard.
    aboutPage_.reset();
    pasteboardWriter_.reset();
    updateService_.reset();
    // The items go before the banner and keep-awake they hook into.
    statusItemController_.reset();
    keepAwakeMenu_.reset();
    trayTheme_.disconnect();
    statusItemTray_.reset();
    lumarenctlInstaller_.reset();
    hidpi_.reset();
    appDelegate_.reset();
    // The panel's content calls the panel and its canvas; it goes first.
    if (panel_) panel_->setContent(nullptr);
    panelContent_.reset();
    panel_.reset();
    applicationAppearance_.reset();
    // The views' factories hold services that go below.
    panelViews_ = PanelViews{};
    brightnessViews_.reset();
    sectionViewDependencies_.reset();
    keepAwake_.reset();
    inputSwitch_.reset();
    autoBrightness_.reset();
    brightnessKeys_.reset();
    // The banners' windows leave the machine's window list.
    bannerTheme_.disconnect();
    hud_.reset();
    banner_.reset();
    identifierOverlay_.reset();
    desktopWallpaper_.reset();
    // Its runs hold the control server while they wait on it.
    shortcutsActions_.reset();
    controlServer_.reset();
    controlReply_.reset();
    if (presetLinks_) {
        presetLinks_->manual.service = nullptr;
        presetLinks_->shortcuts.service = nullptr;
        presetLinks_->hotkeys.service = nullptr;
    }
    presets_.reset();
    presetAdapters_.reset();
    colorModes_.reset();
    displayManager_.reset();
    displayToggle_.reset();
    // After the display list, which calls it; before the mode switching it uses.
    mirroredMode_.reset();
    mirror_.reset();
    displayPresets_.reset();
    coreBrightness_.reset();
    if (boostLinks_) {
        boostLinks_->overlay.service = nullptr;
        boostLinks_->brightness.service = nullptr;
    }
    boost_.reset();
    // After Extra Brightness, which asks it which displays are its own.
    virtualDisplays_.reset();
    overlays_.reset();
    gammaProfiles_.disconnect();
    if (gammaLinks_) gammaLinks_->gamma.service = nullptr;
    gamma_.reset();
    volume_.reset();
    brightness_.reset();
    ddcAdapter_.reset();
    // Waits for the channel's queues; work still on them finds the brightness service gone.
    ddc_.reset();
    autoDisconnectSetting_.disconnect();
    arrangement_.reset();
    settings_.reset();
    hotkeys_.reset();
    edgeCrossing_.reset();
    layoutDisconnect_.reset();
    launch_.reset();
    services_.reset();
    resolution_.reset();
    reconfigEvents_.reset();
    // Puts back an open session's layout while the machine is still there.
    layoutJournal_.reset();
    engine_.reset();
    if (!demoEngineFolder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(demoEngineFolder_, ec);
    }
    // What the services' own teardown started still calls into the machine.
    settleBackgroundWork("the machine goes");
    loop_.discardPending();
    machine_.reset();
}

void CompositionRoot::settleBackgroundWork(const char* before) {
    if (platform::BackgroundWork::drain(loop_.clock(), kExitWait)) return;
    compositionRootLog().error("Background work still runs ", kExitWait,
                               " s into the way out, stuck in a ", "platform call; leaving before ",
                               before, " with status ", exitStatus_);
    // The teardown that would take the machine's socket file away will not run.
    if (machine_) machine_->prepareForAbruptExit();
    leaveProcess_(exitStatus_);
}

vy::AppDelegate& CompositionRoot::services() {
    if (services_) return *services_;
    auto bundle = vy::Bundle::main();
    auto copy = vy::Copybook::forBundle(
        bundle, vy::AppDelegate::catalogueLanguage(environment_.demoLanguage, defaults_));
    services_ = std::make_unique<vy::AppDelegate>(vy::AppDelegate::Dependencies{
        .loop = loop_,
        .defaults = defaults_,
        .alerts = *alerts_,
        .usage = usage_,
        .bundle = std::move(bundle),
        .demo = environment_.isDemo(),
        .copy = std::move(copy),
        .paths = std::nullopt,
        .endpoints = environment_.isDemo() ? std::nullopt : vy::Endpoints::configured(),
        .makeHTTP = [this]() -> std::shared_ptr<vy::HTTPClient> {
            http_ = std::make_shared<vy::CurlHTTP>();
            return http_;
        },
        .platformUUID = [] { return platform::platformUUID(); },
        .layoutJournal = [this] { return layoutJournal(); },
        .openApplication =
            [](const std::filesystem::path& bundle) { return launchApplication(bundle); },
        .terminate = [this] { appDelegate_->terminate(); },
        .openURL =
            [this](const std::string& url) {
                return machine_ && machine_->workspace().openURL(url);
            },
        .openFile =
            [this](const std::filesystem::path& file) {
                return machine_ && machine_->workspace().openFile(file.string());
            },
    });
    return *services_;
}

tl::expected<void, std::string> CompositionRoot::openPlatform() {
    if (machine_) return {};
    auto machine = sim::Machine::open(loop_.clock());
    if (!machine) return tl::unexpected(machine.error().description());
    machine_ = std::move(*machine);
    restReporter_ = std::make_unique<RestReporter>(loop_, machine_->windowList());
    // Before any view: the views made again on an appearance change find the palette changed.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        applicationAppearance_ =
            std::make_unique<ApplicationAppearance>(machine_->screenEffects(), loop_);
    // The actions are offered from now on; until the control server starts they answer that the
    // app is still starting.
    const auto& copy = services().copy();
    shortcutsActions_ = std::make_unique<ShortcutsActions>(
        machine_->shortcutsHost(), loop_,
        [&copy](const std::string& english) { return copy.text(english); });
    return {};
}

vy::LayoutJournal* CompositionRoot::layoutJournal() {
    if (layoutJournal_) return layoutJournal_.get();
    if (environment_.isDemo() || !machine_) return nullptr;
    engineOverlays_ = std::make_unique<EngineOverlays>(*this);
    makeEngine({}, true, engineOverlays_.get());
    layoutJournal_ = std::make_unique<EngineLayoutJournal>(*engine_);
    return layoutJournal_.get();
}

void CompositionRoot::restoreLayoutForExit() {
    if (engine_) engine_->shutdown();
}

displaykit::DisplayEngine& CompositionRoot::displayEngineForChanges() {
    layoutJournal();
    if (engine_) return *engine_;
    // The demonstration restores no layout at start, but its mode and HiDPI switches still go
    // through an engine: one over the in-memory machine, whose journal folder is a scratch one
    // of this process (made only if a switch opens a session, removed on the way out).
    std::error_code ec;
    if (auto tmp = platform::Paths::userTemporaryDirectory())
        demoEngineFolder_ = *tmp / ("demo-layout-" + std::to_string(::getpid()));
    else
        demoEngineFolder_ = std::filesystem::temp_directory_path(ec) /
                            ("lumaren-demo-layout-" + std::to_string(::getpid()));
    makeEngine(demoEngineFolder_, false, nullptr);
    return *engine_;
}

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

ReconfigEvents& CompositionRoot::reconfigEvents() {
    if (!reconfigEvents_) reconfigEvents_ = std::make_unique<ReconfigEvents>(loop_);
    return *reconfigEvents_;
}

ResolutionService& CompositionRoot::resolutionService() {
    if (resolution_) return *resolution_;
    auto& engine = displayEngineForChanges();
    resolution_ = std::make_unique<ResolutionService>(ResolutionService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .defaults = defaults_,
        .reconfigEvents = reconfigEvents(),
        .layoutJournal = engine,
        .noteManualChange = [links = presetLinks_.get()] { links->manual.noteManualChange(); },
        .isVirtualDisplay =
            [this](platform::DisplayID d) {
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

CoreBrightnessService& CompositionRoot::coreBrightness() {
    if (!coreBrightness_)
        coreBrightness_ =
            std::make_unique<CoreBrightnessService>(CoreBrightnessService::Dependencies{
                .loop = loop_, .effects = machine_->screenEffects(), .usage = usage_.get()});
    return *coreBrightness_;
}

DisplayPresetService& CompositionRoot::displayPresets() {
    if (!displayPresets_)
        displayPresets_ = std::make_unique<DisplayPresetService>(DisplayPresetService::Dependencies{
            .panel = machine_->panelPrefs(), .clock = loop_.clock(), .usage = usage_.get()});
    return *displayPresets_;
}

DisplayColorModeService& CompositionRoot::colorModeService() {
    if (colorModes_) return *colorModes_;
    const auto& copy = services().copy();
    ColorModeTexts texts{copy.text("colorFullRange"), copy.text("colorLimitedRange"),
                         copy.text("colorBitDepth")};
    colorModes_ = std::make_unique<DisplayColorModeService>(DisplayColorModeService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .colorModes = &machine_->colorModes(),
        .defaults = defaults_,
        .notifications = notifications_,
        .usage = usage_.get(),
        .texts = std::move(texts),
        .restoreDisplayMode =
            [this](platform::DisplayID display) {
                return resolutionService().restoreModeAfterWakeIfNeeded(display);
            },
    });
    return *colorModes_;
}

SettingsService& CompositionRoot::settings() {
    if (settings_) return *settings_;
    launch_ = std::make_unique<LaunchService>(machine_->loginItems());
    auto& hotkeyService = hotkeys();
    // The store applies "lumaren.crossDisplayGaps" to it as it loads.
    edgeCrossing_ = EdgeCrossingService::create({.loop = loop_,
                                                 .windowServer = machine_->windowServer(),
                                                 .screens = machine_->screens(),
                                                 .input = machine_->input()});
    settings_ = std::make_unique<SettingsService>(SettingsService::Dependencies{
        .loop = loop_,
        .defaults = defaults_,
        .launch = *launch_,
        .usage = *usage_,
        .notifications = notifications_,
        .demo = environment_.isDemo(),
        .supportDir = platform::Paths::dataHome() / "Lumaren",
        .edgeCrossing = edgeCrossing_.get(),
        .hotkeys = &hotkeyService,
        .presets = &presetLinks_->shortcuts,
    });
    hotkeyService.useSettings(settings_.get());
    return *settings_;
}

HotkeyService& CompositionRoot::hotkeys() {
    if (hotkeys_) return *hotkeys_;
    auto& m = *machine_;
    hotkeys_ = std::make_unique<HotkeyService>(HotkeyService::Dependencies{
        .loop = loop_,
        .hotKeys = m.hotKeys(),
        .input = m.input(),
        .screens = m.screens(),
        .workspace = m.workspace(),
        .usage = *usage_,
        .settings = nullptr,
        .presets = nullptr,
        .displays = [this] { return displayManager().displays.get(); },
        .adjustBrightness =
            [this](bool up) {
                if (auto* keys = brightnessKeys()) keys->adjustFromShortcut(up);
            },
        .postMediaKey =
            [this](int type) {
                if (auto* keys = brightnessKeys()) keys->postMediaKey(type);
            },
        .setDisplayMode =
            [this](DisplayMode mode, platform::DisplayID display) {
                return resolutionService().performSetDisplayModeAction(mode, display);
            },
    });
    return *hotkeys_;
}

KeepAwakeService& CompositionRoot::keepAwake() {
    if (!keepAwake_)
        keepAwake_ =
            std::make_unique<KeepAwakeService>(loop_, defaults_, machine_->power(), *usage_);
    return *keepAwake_;
}

BrightnessService& CompositionRoot::brightnessService() {
    if (brightness_) return *brightness_;
    auto& m = *machine_;
    ddc_ = std::make_unique<DDCService>(DDCService::Platform{
        m.registry(), m.i2c(), m.windowServer(), m.nativeBrightness(), loop_.clock()});
    ddcAdapter_ = std::make_unique<DDCServiceAdapter>(*ddc_);
    gammaLinks_ = std::make_unique<GammaLinks>();
    boostLinks_ = std::make_unique<BoostLinks>();
    brightness_ = std::make_shared<BrightnessService>(BrightnessService::Dependencies{
        .loop = loop_,
        .windowServer = m.windowServer(),
        .registry = m.registry(),
        .nativeBrightness = m.nativeBrightness(),
        .defaults = defaults_,
        .notifications = notifications_,
        .ddc = *ddc_,
        .displays = displayAccessor_,
        .settings = &settings(),
        .neighbours = {.overlay = &boostLinks_->overlay,
                       .presets = &presetLinks_->manual,
                       .gamma = &gammaLinks_->gamma,
                       .usage = usage_.get()},
        .demoMode = environment_.isDemo(),
    });
    gammaLinks_->dimmer.service = brightness_.get();
    gamma_ = std::make_shared<GammaService>(GammaService::Dependencies{
        .loop = loop_,
        .windowServer = m.windowServer(),
        .defaults = defaults_,
        .notifications = notifications_,
        .writer = brightness_->gammaWriteQueue(),
        .dimmer = &gammaLinks_->dimmer,
        .presets = &presetLinks_->manual,
        .usage = usage_.get(),
    });
    gammaLinks_->gamma.service = gamma_.get();
    if (!environment_.isDemo()) {
        overlays_ = std::make_shared<EDROverlayManager>(EDROverlayManager::Dependencies{
            .loop = loop_, .surfaces = m.edrSurface(), .screens = m.screens()});
        overlays_->start();
    }
    boost_ = std::make_shared<BrightnessBoostService>(BrightnessBoostService::Dependencies{
        .loop = loop_,
        .screens = m.screens(),
        .windowServer = m.windowServer(),
        .panel = &m.panelPrefs(),
        .colorModes = &m.colorModes(),
        .defaults = defaults_,
        .displays = displayAccessor_,
        .overlays = overlays_.get(),
        .usage = usage_.get(),
        // Built first by the display list; without it the app's own vendor marks its displays.
        .virtualDisplays = virtualDisplays_.get(),
        .demoMode = environment_.isDemo(),
    });
    boostLinks_->brightness.service = brightness_.get();
    boost_->setBrightnessCalls(&boostLinks_->brightness);
    boostLinks_->overlay.service = boost_.get();
    boost_->start();
    // A display's new profile resets its gamma tables: build them again.
    gammaProfiles_ =
        m.colorProfiles().observe(platform::ProfileNotification::displayDeviceProfiles, loop_,
                                  [gamma = std::weak_ptr<GammaService>(gamma_)] {
                                      if (auto service = gamma.lock()) service->profilesChanged();
                                  });
    return *brightness_;
}

BrightnessBoostService& CompositionRoot::brightnessBoost() {
    brightnessService();
    return *boost_;
}

GammaService& CompositionRoot::gammaService() {
    brightnessService();
    return *gamma_;
}

DisplayManager& CompositionRoot::displayManager() {
    if (displayManager_) return *displayManager_;
    // Both before the list: its first rebuild reconciles, re-applies and recovers through them.
    if (!environment_.isDemo()) {
        virtualDisplayService();
        mirroredModeService();
    }
    auto& brightness = brightnessService();
    DisplayNeighbours neighbours;
    neighbours.ddc = ddcAdapter_.get();
    neighbours.ddcMatcher = ddcAdapter_.get();
    neighbours.brightness = &brightness;
    neighbours.brightnessBoost = boost_.get();
    neighbours.gamma = gamma_.get();
    neighbours.volume = &volumeService();
    neighbours.resolution = &resolutionService();
    neighbours.colorMode = &colorModeService();
    neighbours.usage = usage_.get();
    neighbours.displayToggle = &displayToggle();
    neighbours.mirroredMode = mirroredMode_.get();
    auto& m = *machine_;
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
        .demoMode = environment_.isDemo(),
    });
    return *displayManager_;
}

AutoBrightnessService& CompositionRoot::autoBrightness() {
    if (autoBrightness_) return *autoBrightness_;
    auto& brightness = brightnessService();
    auto& m = *machine_;
    autoBrightness_ = AutoBrightnessService::create({
        .loop = loop_,
        .windowServer = m.windowServer(),
        .registry = m.registry(),
        .nativeBrightness = m.nativeBrightness(),
        .defaults = defaults_,
        .notifications = notifications_,
        .displays = displayAccessor_,
        .brightness = brightness,
        .settings = &settings(),
        .usage = usage_.get(),
        .demoMode = environment_.isDemo(),
    });
    return *autoBrightness_;
}

PhysicalDisplayToggleService& CompositionRoot::displayToggle() {
    if (displayToggle_) return *displayToggle_;
    auto& m = *machine_;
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
                                    return primitive->heldOutNumber(uuid);
                                })
                          : nullptr,
        });
    // "Auto-Disconnect Built-in": on parks the built-in display when docked, off brings it back.
    autoDisconnectSetting_ = settingsStore.disconnectBuiltinWhenDocked.didChange().connect(
        [toggle = displayToggle_.get()](const bool& on) {
            if (on)
                toggle->reapplyParkedIfDocked();
            else
                toggle->clearParked();
        });
    return *displayToggle_;
}

InputSwitchService& CompositionRoot::inputSwitch() {
    if (inputSwitch_) return *inputSwitch_;
    auto& brightness = brightnessService();
    inputSwitch_ = std::make_shared<InputSwitchService>(InputSwitchService::Dependencies{
        .loop = loop_,
        .defaults = defaults_,
        .windowServer = machine_->windowServer(),
        .ddc = *ddc_,
        .displays = displayAccessor_,
        .brightness = &brightness,
        .toggle = &displayToggle(),
        .usage = usage_.get(),
        .demoMode = environment_.isDemo(),
    });
    return *inputSwitch_;
}

VolumeService& CompositionRoot::volumeService() {
    if (volume_) return *volume_;
    brightnessService();
    volume_ = std::make_unique<VolumeService>(VolumeService::Dependencies{
        .loop = loop_,
        .ddc = *ddc_,
        .defaults = defaults_,
        .audio = &machine_->audio(),
        .settings = &settings(),
        .usage = usage_.get(),
    });
    return *volume_;
}

BrightnessKeyService* CompositionRoot::brightnessKeys() {
    if (brightnessKeys_) return brightnessKeys_.get();
    if (environment_.isDemo() || !machine_) return nullptr;
    auto& m = *machine_;
    brightnessKeys_ = std::make_unique<BrightnessKeyService>(BrightnessKeyService::Dependencies{
        .loop = loop_,
        .input = m.input(),
        .screens = m.screens(),
        .workspace = m.workspace(),
        .brightness = brightnessService(),
        .volume = &volumeService(),
        .settings = &settings(),
        .defaults = defaults_,
        .displays = displayAccessor_,
        .osd = onScreenDisplay(),
    });
    return brightnessKeys_.get();
}

BrightnessHUDService* CompositionRoot::onScreenDisplay() {
    if (hud_) return hud_.get();
    if (environment_.isDemo() || !machine_) return nullptr;
    auto& m = *machine_;
    const auto look = SystemLook::from(m.systemInfo());
    // Banners are windows: only with a widget application (never in a process without one).
    BannerWindowFactory makeWindow;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        makeWindow = OSDBannerWindow::factory(loop_, &m.windowList());
    banner_ = std::make_unique<OSDBannerService>(OSDBannerService::Dependencies{
        .loop = loop_,
        .screens = m.screens(),
        .look = {look.isMacOS27OrLater(), look.isMacOS27Point2OrLater()},
        .windows = &m.windowList(),
        .suppressed = [this] { return hud_ && hud_->suppressed; },
        .dark = [&m] { return m.screenEffects().dark(); },
        .makeWindow = std::move(makeWindow),
        .effects = &m.backdropEffects(),
    });
    bannerTheme_ = m.screenEffects().observeTheme(loop_, [this] {
        if (banner_) banner_->appearanceChanged();
    });
    banner_->onSlide = [this](platform::DisplayID number, OSDImage image, double fraction) {
        std::shared_ptr<DisplayInfo> display;
        for (const auto& d : displayManager().displays.get())
            if (d->displayID == number) display = d;
        if (!display) return;
        if (image == OSDImage::brightness || image == OSDImage::brightnessAlt) {
            const double value = fraction * display->maxBrightness.get();
            display->brightness.set(value);
            display->persistBrightnessIfNeeded();
            loop_.post([this, weak = std::weak_ptr<DisplayInfo>(display), value] {
                if (auto d = weak.lock()) brightnessService().setBrightness(value, d, false);
            });
        } else {
            volumeService().setVolume(fraction * 100, display);
        }
    };
    hud_ = std::make_unique<BrightnessHUDService>(BrightnessHUDService::Dependencies{
        .loop = loop_,
        .defaults = defaults_,
        .screens = m.screens(),
        .osd = &m.osd(),
        .banner = banner_.get(),
        .bannerAvailable = look.isMacOS26OrLater(),
    });
    return hud_.get();
}

LumarenControlServer& CompositionRoot::controlServer() {
    if (controlServer_) return *controlServer_;
    // Every service a command reaches; the preset store before the reply that lists it.
    auto& presets = presetService();
    controlReply_ = std::make_unique<LumarenControlReply>(LumarenControlReply::Dependencies{
        .displayManager = displayManager(),
        .brightness = brightnessService(),
        .screens = machine_->screens(),
        .defaults = defaults_,
        .brightnessBoost = &brightnessBoost(),
        .heldOff = &displayToggle().heldOffCalls(),
        .usage = usage_.get(),
        .windowServer = &machine_->windowServer(),
        .reconfigEvents = &reconfigEvents(),
        .gamma = &gammaService(),
        .presets = &presets,
        .virtualDisplays = virtualDisplays_.get(),
        .inputs = &inputSwitch(),
        .displayToggle = &displayToggle(),
        .newVirtualDisplayName = services().copy().text("Virtual Display"),
        .localized = [this](const std::string& english) { return services().copy().text(english); },
    });
    controlServer_ = LumarenControlServer::create(
        loop_,
        [reply = controlReply_.get()](std::string line) { return reply->reply(std::move(line)); });
    return *controlServer_;
}

PresetService& CompositionRoot::presetService() {
    if (presets_) return *presets_;
    displayManager();
    auto& m = *machine_;
    auto a = std::make_unique<PresetAdapters>();
    a->colorProfiles = std::make_unique<ColorProfileService>(m.colorProfiles(), m.windowServer(),
                                                             platform::Paths::home().string());
    a->displayList = std::make_unique<PresetDisplayListAdapter>(
        [this] { return displayAccessor_.displays; }, m.windowServer(),
        [this] { return displayManager_.get(); });
    a->resolution = std::make_unique<PresetResolutionAdapter>(resolutionService());
    a->brightness = std::make_unique<PresetBrightnessAdapter>(brightnessService());
    a->hdr = std::make_unique<PresetHDRAdapter>(brightnessBoost());
    a->gamma = std::make_unique<PresetGammaAdapter>(gammaService());
    a->referencePresets = std::make_unique<PresetReferencePresetAdapter>(displayPresets());
    a->colorProfileCalls =
        std::make_unique<PresetColorProfileAdapter>(*a->colorProfiles, m.colorProfiles());
    a->connections = std::make_unique<PresetConnectionAdapter>(displayToggle(), &inputSwitch());
    a->settings = std::make_unique<PresetSettingsAdapter>(settings());
    a->arrangement = std::make_unique<PresetArrangementAdapter>(arrangement());
    // Both are made with the display list, except in the demonstration.
    if (virtualDisplays_)
        a->virtualDisplays = std::make_unique<PresetVirtualDisplayAdapter>(*virtualDisplays_);
    if (mirroredMode_) a->mirror = std::make_unique<PresetMirrorAdapter>(*mirroredMode_);
    PresetNeighbours neighbours;
    neighbours.displayList = a->displayList.get();
    neighbours.resolution = a->resolution.get();
    neighbours.brightness = a->brightness.get();
    neighbours.hdr = a->hdr.get();
    neighbours.gamma = a->gamma.get();
    neighbours.referencePresets = a->referencePresets.get();
    neighbours.colorProfiles = a->colorProfileCalls.get();
    neighbours.connections = a->connections.get();
    neighbours.settings = a->settings.get();
    neighbours.arrangement = a->arrangement.get();
    neighbours.virtualDisplays = a->virtualDisplays.get();
    neighbours.mirror = a->mirror.get();
    neighbours.hotkeys = &hotkeys();
    neighbours.usage = usage_.get();
    presetAdapters_ = std::move(a);
    presets_ = std::make_unique<PresetService>(PresetService::Dependencies{
        .loop = loop_,
        .neighbours = neighbours,
        .demo = environment_.isDemo(),
        .demoPresetName = services().copy().text("Reading"),
    });
    presetLinks_->manual.service = presets_.get();
    presetLinks_->shortcuts.service = presets_.get();
    presetLinks_->hotkeys.service = presets_.get();
    hotkeys().usePresets(&presetLinks_->hotkeys);
    return *presets_;
}

// The layout journal's snapshot, the app's own displays left out: taken before a HiDPI display
// of ours is made.
std::function<bool()> CompositionRoot::layoutSnapshotWithoutOwnDisplays() {
    return [engine = engine_.get()] {
        return engine &&
               engine->snapshotExternalSession(displaykit::DisplayEngine::kAppVirtualVendor)
                   .success;
    };
}

VirtualDisplayService& CompositionRoot::virtualDisplayService() {
    if (virtualDisplays_) return *virtualDisplays_;
    auto& resolution = resolutionService();
    virtualDisplays_ = std::make_unique<VirtualDisplayService>(VirtualDisplayService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .defaults = defaults_,
        .reconfigEvents = reconfigEvents(),
        .resolution = resolution,
        .panelGuard = panelOpenGuard_,
        .takeLayoutSnapshot = layoutSnapshotWithoutOwnDisplays(),
        .usage = usage_.get(),
        .defaultName = services().copy().text("lumarenVirtual"),
        .demoMode = environment_.isDemo(),
    });
    return *virtualDisplays_;
}

MirrorService& CompositionRoot::mirrorService() {
    if (!mirror_)
        mirror_ = std::make_unique<MirrorService>(
            MirrorService::Dependencies{.windowServer = machine_->windowServer(),
                                        .transactions = &resolutionService().transactionQueue()});
    return *mirror_;
}

MirroredModeService& CompositionRoot::mirroredModeService() {
    if (mirroredMode_) return *mirroredMode_;
    auto& resolution = resolutionService();
    mirroredMode_ = std::make_unique<MirroredModeService>(MirroredModeService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .defaults = defaults_,
        .reconfigEvents = reconfigEvents(),
        .resolution = resolution,
        .mirror = mirrorService(),
        .panelGuard = panelOpenGuard_,
        .takeLayoutSnapshot = layoutSnapshotWithoutOwnDisplays(),
        .usage = usage_.get(),
        .nameFormat = services().copy().text("lumarenMirrorName"),
    });
    return *mirroredMode_;
}

ArrangementService& CompositionRoot::arrangement() {
    if (arrangement_) return *arrangement_;
    arrangement_ = std::make_unique<ArrangementService>(ArrangementService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .transactions = resolutionService().transactionQueue(),
        .usage = usage_.get(),
        .noteManualChange = [links = presetLinks_.get()] { links->manual.noteManualChange(); },
    });
    return *arrangement_;
}

void CompositionRoot::shutdownNetwork() {
    if (http_) http_->shutdown();
}

void CompositionRoot::exit(int status) {
    exitStatus_ = status;
    if (exitLoop_) exitLoop_(status);
}

UpdateService& CompositionRoot::updateService() {
    if (updateService_) return *updateService_;
    auto& services = this->services();
    updateService_ = std::make_unique<UpdateService>(UpdateService::Dependencies{
        .loop = loop_,
        .check =
            [&services](std::function<void(vy::Updater::CheckResult)> completion) {
                services.check(std::move(completion));
            },
        .openURL =
            [this](const std::string& url) {
                return machine_ && machine_->workspace().openURL(url);
            },
        .alerts = *alerts_,
        .text = [&services](const std::string& key) { return services.copy().text(key); },
        .bundleVersion = services.bundle().shortVersionString(),
        .demo = environment_.isDemo(),
    });
    return *updateService_;
}

platform::StatusItems* CompositionRoot::statusItems() {
    if (statusItemTray_) return statusItemTray_.get();
    if (environment_.isDemo() || !machine_) return nullptr;
    // The tray's activations come in as the system's own click on the main display's item.
    statusItemTray_ = std::make_unique<StatusItemTray>(
        machine_->statusItems(),
        [this](platform::StatusItemID item, bool right, std::uint64_t flags) {
            if (!machine_) return;
            const auto screens = machine_->screens().screens();
            if (screens.empty()) return;
            std::string name;
            if (statusItemController_ && statusItemController_->keepAwakeItem() &&
                statusItemController_->keepAwakeItem()->item() == item)
                name = KeepAwakeStatusItem::kAutosaveName;
            if (auto done = machine_->clickItem(std::to_string(screens.front().displayNumber), name,
                                                right, flags);
                !done)
                compositionRootLog().error("The tray's click went nowhere: ", done.error());
        },
        [this] { return machine_ && machine_->screenEffects().dark(); });
    trayTheme_ = machine_->screenEffects().observeTheme(loop_, [this] {
        if (statusItemTray_) statusItemTray_->appearanceChanged();
    });
    return statusItemTray_.get();
}

StatusItemController* CompositionRoot::statusItemController() {
    if (statusItemController_) return statusItemController_.get();
    auto* items = statusItems();
    if (!items) return nullptr;
    auto& m = *machine_;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        keepAwakeMenu_ =
            std::make_unique<QtKeepAwakeMenu>(loop_, &m.windowList(), [&m]() -> QPoint {
                // Without a display server the machine's pointer is the only one there is.
                if (QGuiApplication::platformName() != QLatin1String("offscreen"))
                    return QCursor::pos();
                const auto at = m.input().location().global;
                return {int(std::lround(at.x)), int(std::lround(at.y))};
            });
    // The banner first: the item hands it its hooks.
    onScreenDisplay();
    statusItemController_ =
        std::make_unique<StatusItemController>(StatusItemController::Dependencies{
            .loop = loop_,
            .items = *items,
            .input = m.input(),
            .screens = m.screens(),
            .look = SystemLook::from(m.systemInfo()),
            .symbols = menuBarSymbols(),
            .keepAwake = keepAwake(),
            .showKeepAwakeInMenuBar = settings().showKeepAwakeInMenuBar,
            .defaults = defaults_,
            .text = [this](const std::string& key) { return services().copy().text(key); },
            .language = services().copy().language,
            .menus = keepAwakeMenu_.get(),
            .banner = banner_.get(),
        });
    // A press on the item opens the panel under it; the panel lights the item while shown.
    if (auto* panel = panelController())
        panelItemLink_ = std::make_unique<PanelItemLink>(*statusItemController_, *panel, *items);
    return statusItemController_.get();
}

PanelController* CompositionRoot::panelController() {
    if (panel_) return panel_.get();
    // The panel is a window: only with a widget application.
    // In the demonstration mode the machine is the in-memory one of openDemoPlatform().
    if (!machine_ || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    auto& m = *machine_;
    const auto look = SystemLook::from(m.systemInfo());
    panel_ = std::make_unique<PanelController>(PanelController::Dependencies{
        .loop = loop_,
        .notifications = notifications_,
        .screens = m.screens(),
        .windows = m.windowList(),
        .input = m.input(),
        .spaces = &m.spaces(),
        .guard = panelOpenGuard_,
        .displayManager = displayManager(),
        .look = look,
        .dark = [&m] { return m.screenEffects().dark(); },
        .displayUUID = [&m](platform::DisplayID d) -> std::optional<std::string> {
            const auto uuid = m.windowServer().uuid(d);
            return uuid ? std::optional(uuid->toString()) : std::nullopt;
        },
        .isVirtualDisplay =
            [this](platform::DisplayID d) {
                return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
            },
        .refreshVolume =
            [this](const std::shared_ptr<DisplayInfo>& d) { volumeService().refreshVolume(d); },
        .onScreenDisplay = onScreenDisplay(),
        .banner = banner_.get(),
        .panelOpened =
            [this] {
                if (auto telemetry = services().telemetry())
                    telemetry->event(vy::Events::panel_open, "", nlohmann::json::object(), {});
            },
        .trayScreen = {},
    });
    appDelegate_->setPanelSurface(panel_.get());
    makePanelContent();
    return panel_.get();
}

DisplayModeController::Services CompositionRoot::displayModeServices() {
    const auto& copy = services().copy();
    return {
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .registry = machine_->registry(),
        .resolution = resolutionService(),
        .mirroredMode = mirroredModeService(),
        .hidpi = hidpiService(),
        .panelGuard = panelOpenGuard_,
        .usage = usage_.get(),
        .focusPanel =
            [this] {
                if (panel_ && panel_->panel()) panel_->panel()->makeKeyWindow();
            },
        .texts =
            ModeTexts::fromCatalogue([&copy](const std::string& key) { return copy.text(key); }),
        .tasks = &modeControllerTasks_,
    };
}

LumarenctlInstaller& CompositionRoot::lumarenctlInstaller() {
    if (!lumarenctlInstaller_)
        lumarenctlInstaller_ =
            std::make_unique<LumarenctlInstaller>(LumarenctlInstaller::Dependencies{
                .systemFiles = machine_->systemFiles(),
                .executePrivilegedCommand =
                    [this](std::string command) {
                        return hidpiService().executePrivilegedCommand(std::move(command));
                    },
                .bundle = vy::Bundle::main().bundleURL,
            });
    return *lumarenctlInstaller_;
}

// The panel's settings rows and the demonstration open the settings window here: an open panel
// fades out first, then the window comes forward at the page.
struct CompositionRoot::SettingsOpener final : SettingsWindowShow {
    explicit SettingsOpener(CompositionRoot& root) : root(root) {}
    void show(const std::optional<std::string>& tab) override {
        if (!root.machine_) {
            compositionRootLog().notice(
                "No settings window before the machine is open; asked for page ",
                tab ? *tab : std::string("(current)"));
            return;
        }
        if (root.panel_) root.panel_->closePanel(true);
        root.settingsWindow().show(tab);
    }
    CompositionRoot& root;
};

SettingsWindowShow& CompositionRoot::settingsWindowShow() {
    if (!settingsOpener_) settingsOpener_ = std::make_unique<SettingsOpener>(*this);
    return *settingsOpener_;
}

ColorProfileService& CompositionRoot::colorProfiles() {
    presetService();
    return *presetAdapters_->colorProfiles;
}

void CompositionRoot::makePanelContent() {
    registerPanelViews();
    auto* panel = panel_.get();
    auto& m = *machine_;
    auto& manager = displayManager();
    auto& settings = this->settings();
    const auto& copy = services().copy();
    panelContent_ = std::make_unique<PanelBlockContent>([&](PanelSectionState& state) {
        return PanelBlockContent::Dependencies{
            .builder = {
                .context = {.loop = &loop_,
                            .guard = &panelOpenGuard_,
                            .localize = [&copy](const std::string& key) { return copy.text(key); }},
                .state = state,
                .views = panelViews_,
                .canvas = panel->canvas(),
                .visibleDisplays = [panel] { return panel->visibleDisplays(); },
                .managerDisplayCount = [&manager] { return manager.displays->size(); },
                .showCombinedBrightness =
                    [&settings] { return settings.showCombinedBrightness.get(); },
                .keepAwakeDisabled =
                    [this] { return defaults_.boolForKey(KeepAwakeService::kDisableKeepAwake); },
                .effectsAvailable =
                    [this, &m] {
                        return screenEffectsAvailable(m.screenEffects(), coreBrightness());
                    },
                .closePanel = [panel] { panel->closePanel(true); },
                .settings = &settingsWindowShow(),
                .theme = [&m] { return Theme::fromAppearance(m.screenEffects()); },
            },
            .subscriptions =
                {
                    .loop = loop_,
                    .state = state,
                    .canvas = panel->canvas(),
                    .notifications = notifications_,
                    .effects = m.screenEffects(),
                    .settingsChanges = {&settings.showCombinedBrightness.didChange(),
                                        &settings.showCombinedVolume.didChange(),
                                        &settings.showVolumeSliders.didChange()},
                    .displays = manager.displays,
                    .pendingResolutionExpandUUID = manager.pendingResolutionExpandUUID,
                    .rebuildBlocksIfNeeded = {},
                },
            .refresh = {
                .loop = loop_,
                .readBrightness =
                    [this](std::shared_ptr<DisplayInfo> d, std::function<void()> ended) {
                        brightnessService().readBrightness(std::move(d), std::move(ended));
                    },
                .lastManualAdjustDate =
                    [this] { return brightnessService().lastManualAdjustDate(); },
                .autoBrightnessEnabled =
                    [this] { return autoBrightness_ && autoBrightness_->isEnabled().get(); },
                .refreshEffects = [this] { coreBrightness().refresh(); },
                .panelVisible =
                    [panel] {
                        return panel->isPanelShown() && panel->panel() &&
                               panel->panel()->alpha() > 0;
                    },
                .displays = [&manager] { return manager.displays.get(); },
                .visibleDisplays = [panel] { return panel->visibleDisplays(); },
            },
        };
    });
    panel_->setContent(panelContent_.get());
}

void CompositionRoot::openDemoPlatform() {
    if (machine_ || !environment_.isDemo()) return;
    // Nothing of the demonstration reaches the persistent machine or lumaren-sim.
    machine_ = std::make_unique<sim::Machine>(loop_.clock());
    // The sample displays only: the list needs no mode switching, mirroring or connections.
    auto& brightness = brightnessService();
    DisplayNeighbours neighbours;
    neighbours.ddc = ddcAdapter_.get();
    neighbours.ddcMatcher = ddcAdapter_.get();
    neighbours.brightness = &brightness;
    neighbours.brightnessBoost = boost_.get();
    neighbours.gamma = gamma_.get();
    neighbours.volume = &volumeService();
    neighbours.usage = usage_.get();
    auto& m = *machine_;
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
        .demoMode = true,
    });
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

ConnectionErrors& CompositionRoot::connectionErrors() {
    if (!connectionErrors_) connectionErrors_ = std::make_unique<ConnectionErrors>(loop_);
    return *connectionErrors_;
}

AmbientLightFunctions& CompositionRoot::ambientLightFunctions() {
    if (!ambientLight_)
        ambientLight_ = std::make_unique<AmbientLightFunctions>(machine_->nativeBrightness());
    return *ambientLight_;
}

SectionViewDependencies CompositionRoot::sectionViewDependencies() {
    auto& m = *machine_;
    auto& effects = m.screenEffects();
    const bool keepAwakeOff = defaults_.boolForKey(KeepAwakeService::kDisableKeepAwake);
    auto* inputs = &inputSwitch();
    return {
        .loop = loop_,
        .notifications = notifications_,
        .workspace = m.workspace(),
        .settings = settings(),
        .displayManager = displayManager(),
        .displayToggle = displayToggle(),
        .connectionErrors = connectionErrors(),
        .effects = coreBrightness(),
        .update = updateService(),
        .keepAwake = keepAwakeOff ? nullptr : &keepAwake(),
        .darkModeSwitchable = effects.responds(platform::EffectsCall::appearanceGet) &&
                              effects.responds(platform::EffectsCall::appearanceSetLegacy),
        .isTrusted = [&m] { return m.input().isTrusted(); },
        .startKeys =
            [this] {
                if (auto* k = brightnessKeys()) k->start();
            },
        .stopKeys =
            [this] {
                if (auto* k = brightnessKeys()) k->stop();
            },
        .requestAccess =
            [this] {
                if (auto* k = brightnessKeys()) k->requestAccess();
            },
        .isVirtualDisplay =
            [this](platform::DisplayID d) {
                auto* v = virtualDisplayServiceIfCreated();
                return v && v->isVirtualDisplay(d);
            },
        .reconnect = [inputs](std::string uuid) { return inputs->reconnect(std::move(uuid)); },
        // The user's own disconnect: no input to give back, not from a preset.
        .disconnect =
            [this](std::shared_ptr<DisplayInfo> display) {
                return displayToggle().disconnect(std::move(display), std::nullopt, false);
            },
        .pasteboard = &m.pasteboard(),
        .terminate = [this] { appDelegate().terminate(); },
        .theme = [&effects] { return Theme{effects.dark()}; },
    };
}

}  // namespace lumaren

namespace lumaren {

DisplayIdentifierOverlay& CompositionRoot::identifierOverlay() {
    if (identifierOverlay_) return *identifierOverlay_;
    auto& m = *machine_;
    DisplayIdentifierOverlay::WindowFactory makeWindow;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        makeWindow = [] { return makeIdentifierOverlayWindow(); };
    identifierOverlay_ = std::make_unique<DisplayIdentifierOverlay>(m.screens(), &m.windowList(),
                                                                    std::move(makeWindow));
    return *identifierOverlay_;
}

DesktopWallpaper& CompositionRoot::desktopWallpaper() {
    if (!desktopWallpaper_)
        desktopWallpaper_ = std::make_unique<DesktopWallpaper>(DesktopWallpaper::Dependencies{
            .loop = loop_,
            .screens = machine_->screens(),
            .pictures = machine_->desktopPictures(),
        });
    return *desktopWallpaper_;
}

PasteboardWriter* CompositionRoot::pasteboardWriter() {
    if (!pasteboardWriter_ && machine_)
        pasteboardWriter_ = std::make_unique<PlatformPasteboardWriter>(machine_->pasteboard());
    return pasteboardWriter_.get();
}

AboutPage& CompositionRoot::aboutPage() {
    if (aboutPage_) return *aboutPage_;
    aboutPage_ = std::make_unique<AboutPage>(AboutPage::Dependencies{
        .loop = loop_,
        .displays =
            [this] {
                std::vector<DebugReport::Display> lines;
                if (displayManager_)
                    for (const auto& display : displayManager_->displays.get())
                        if (display) lines.push_back(DebugInfo::display(*display));
                return lines;
            },
        .systemInfo = machine_ ? &machine_->systemInfo() : nullptr,
        .updates = environment_.isDemo() ? nullptr : &updateService(),
        .bundleVersion = services().bundle().shortVersionString(),
        .pasteboard = pasteboardWriter(),
        .openFile =
            [this](const std::filesystem::path& file) {
                return machine_ && machine_->workspace().openFile(file.string());
            },
        .resourcesDir = services().bundle().resourcesDir,
    });
    return *aboutPage_;
}

CommandLineToolSwitch& CompositionRoot::commandLineToolSwitch() {
    if (!commandLineToolSwitch_)
        commandLineToolSwitch_ =
            std::make_unique<CommandLineToolSwitch>(CommandLineToolSwitch::Dependencies{
                .loop = loop_, .installer = lumarenctlInstaller(), .usage = usage_.get()});
    return *commandLineToolSwitch_;
}

GeneralPageModel::Services CompositionRoot::generalPageServices() {
    auto& store = settings();  // also makes the launch service
    return {.loop = loop_,
            .defaults = defaults_,
            .settings = store,
            .autoBrightness = autoBrightness(),
            .displayManager = displayManager(),
            .launch = *launch_,
            .commandLineTool = commandLineToolSwitch(),
            .isVirtualDisplay =
                [this](platform::DisplayID d) {
                    return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
                },
            .canDisconnectPhysically = [this] { return displayToggle().isSupported(); },
            .usage = usage_.get()};
}

DisplaysPageServices CompositionRoot::displaysPageServices() {
    const auto& copy = services().copy();
    return {.loop = loop_,
            .windowServer = machine_->windowServer(),
            .displayManager = displayManager(),
            .isVirtualDisplay =
                [this](platform::DisplayID d) {
                    return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
                },
            .wallpaper = &desktopWallpaper(),
            // The settings window's own slots fill these (registerGeneralPages).
            .makeDisplayPage = {},
            .makeArrangement = {},
            .localize = [&copy](const std::string& key) { return copy.text(key); },
            .theme = [this] { return Theme::fromAppearance(machine_->screenEffects()); }};
}

}  // namespace lumaren
