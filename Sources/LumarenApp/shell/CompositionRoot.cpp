#include "LumarenApp/shell/CompositionRoot.hpp"

#include <QRect>
#include <cmath>
#include <vector>

#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

namespace {

void leaveNow(int status) {
    // Log lines are written through at once; stdio may still hold something.
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

// The subsystems' wiring lives in wiring/, one file each; the root owns what they make, and its
// destructor below holds the quit order.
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
        // The system's appearance: the machine's once it is open, before that (the install
        // offer) as its world holds it.
        alerts_ = std::make_unique<QtAlertPresenter>(QtAlertPresenter::Setup{
            .dark =
                [this] {
                    if (machine_) return machine_->screenEffects().dark();
                    return sim::peekDarkAppearance(sim::WorldFiles::resolve().world)
                        .value_or(false);
                },
            .windows = [this] { return machine_ ? &machine_->windowList() : nullptr; },
            .loop = &loop_});
    usage_ = std::make_shared<vy::ServiceEvents>(loop_.clock());
    presetLinks_ = std::make_unique<PresetLinks>();
    appDelegate_ = std::make_unique<AppDelegate>(*this);
    virtualTeardown_ = std::make_unique<VirtualTeardown>(*this);
    appDelegate_->setVirtualDisplayTeardown(virtualTeardown_.get());
}

CompositionRoot::~CompositionRoot() {
    // Begun by the quit already, unless this root goes without one.
    beginWayOut();
    // Work still queued for the network fails at once instead of holding up the exit.
    shutdownNetwork();
    // Background work started while the loop ran uses the services below and the machine.
    settleBackgroundWork("the services go");
    // What that work posted back will never run: the loop has stopped turning. It goes now,
    // and the tasks waiting on it with it, while everything they hold still stands.
    loop_.discardPending();
    // An alert still up goes unanswered, with its window, before what an answer would call.
    alerts_->closeAll();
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
    popupPlacement_.reset();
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
    if (brightness_) brightness_->limitTeardownWait(wayOutLeft());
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
    appearance_.reset();
    machine_.reset();
    // The way out is over, and the input it let go with it: a root made on this loop later
    // takes input from the start.
    loop_.resumeTakingInput();
}

void CompositionRoot::beginWayOut() {
    if (wayOutDeadline_) return;
    wayOutDeadline_ = loop_.clock().monotonic() + kExitWait;
    // Nothing new begins from here: no press, click, key or hot key is taken any more, also
    // when it came before and waits on the loop, nor does the work input set off on the loop
    // go on (a panel's poll, a held key's repeat). What the teardown turns the loop for is the
    // requests already handed to the control server, and what they wait for.
    loop_.stopTakingInput();
    // The monitor reads of what the app shows have nobody left to show it to: the requests'
    // own traffic goes out without waiting behind them.
    if (ddc_) ddc_->abandonRefreshReads();
    // A lumaren-sim command waiting on the app (a `wait`, a click the app is to handle) answers
    // now: the app will not come to rest again, and the click's work must not count as stuck.
    if (machine_) machine_->releaseAppWaits();
}

double CompositionRoot::wayOutLeft() {
    beginWayOut();
    return std::max(0.0, *wayOutDeadline_ - loop_.clock().monotonic());
}

void CompositionRoot::settleBackgroundWork(const char* before) {
    if (platform::BackgroundWork::drain(loop_.clock(), wayOutLeft())) return;
    compositionRootLog().error("Background work still runs at the end of the way out (", kExitWait,
                               " s), slow or stuck in a platform call; leaving before ", before,
                               " with status ", exitStatus_);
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
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        applicationAppearance_ = std::make_unique<ApplicationAppearance>(appearance(), loop_);
        wheelScrolling_ = std::make_unique<WheelScrolling>();
        if (headless_)
            popupPlacement_ = std::make_unique<PopupPlacement>([this] {
                // What the menu bar and the Dock leave of each display, in global points.
                const auto screens = machine_->screens().screens();
                const double h0 = screens.empty() ? 0 : screens.front().frame.size.height;
                std::vector<QRect> displays;
                for (const auto& s : screens) {
                    const auto& f = s.visibleFrame;
                    displays.emplace_back(
                        int(std::lround(f.minX())), int(std::lround(h0 - f.maxY())),
                        int(std::lround(f.size.width)), int(std::lround(f.size.height)));
                }
                return displays;
            });
    }
    // The actions are offered from now on; until the control server starts they answer that the
    // app is still starting.
    const auto& copy = services().copy();
    shortcutsActions_ = std::make_unique<ShortcutsActions>(
        machine_->shortcutsHost(), loop_,
        [&copy](const std::string& english) { return copy.text(english); });
    return {};
}

void CompositionRoot::shutdownNetwork() {
    if (http_) http_->shutdown();
}

void CompositionRoot::exit(int status) {
    exitStatus_ = status;
    if (exitLoop_) exitLoop_(status);
}

}  // namespace lumaren
