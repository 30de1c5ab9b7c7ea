// The menu-bar items, the panel and its content, and what the panel's views are made with.
#include "LumarenApp/shell/wiring/RootWiring.hpp"
#include "LumarenApp/views/foundation/WindowCompositing.hpp"

#include <QCursor>
#include <cmath>

namespace lumaren {

// Builds the menu-bar items, the panel and the panel's content in a chain. statusItemController()
// asks for the tray and then for the panel, and panelController() stores the panel before filling
// it with content. These three accessors return null where there is nothing to show, so callers
// must check. The content and section views get services from the root, partly as references fixed
// at build time and partly as callbacks that look a service up when asked. Those callbacks test
// for services that may not have been made.
platform::StatusItems* CompositionRoot::statusItems() {
    if (statusItemTray_) return statusItemTray_.get();
    if (environment_.isDemo() || !machine_) return nullptr;
    // The tray's activations come in as the system's own click on the main display's item.
    statusItemTray_ = std::make_unique<StatusItemTray>(
        machine_->statusItems(),
        [this](platform::StatusItemID item, bool right, std::uint64_t flags) {
            // An activation can arrive when the machine is gone or no screen is attached, and it
            // is then dropped.
            if (!machine_) return;
            const auto screens = machine_->screens().screens();
            if (screens.empty()) return;
            // Stays unset for the ordinary item. Only when the clicked id equals the keep-awake
            // item's does it become that item's autosave name, so the two items on one display can
            // be told apart.
            std::string name;
            if (statusItemController_ && statusItemController_->keepAwakeItem() &&
                statusItemController_->keepAwakeItem()->item() == item)
                name = KeepAwakeStatusItem::kAutosaveName;
            // The item is addressed by the first screen's display number written as text: display
            // 3 gives "3". A failure is only logged.
            if (auto done = machine_->clickItem(std::to_string(screens.front().displayNumber), name,
                                                right, flags);
                !done)
                compositionRootLog().error("The tray's click went nowhere: ", done.error());
        },
        [this] { return machine_ && appearance().dark(); }, [] { return trayIconColour(); });
    // Asking for the appearance here also builds it if needed. The handle is kept in trayTheme_,
    // and the callback checks the tray again in case it has been dropped.
    trayTheme_ = appearance().observeTheme(loop_, [this] {
        if (statusItemTray_) statusItemTray_->appearanceChanged();
    });
    return statusItemTray_.get();
}

StatusItemController* CompositionRoot::statusItemController() {
    if (statusItemController_) return statusItemController_.get();
    auto* items = statusItems();
    // No tray means no controller. Nothing is stored, so a call after the machine opens can still
    // succeed.
    if (!items) return nullptr;
    auto& m = *machine_;
    // The menu needs a widget application. Without one keepAwakeMenu_ stays null, and the
    // controller below is given a null menu.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        keepAwakeMenu_ = std::make_unique<QtKeepAwakeMenu>(
            loop_, &m.windowList(),
            [&m]() -> QPoint {
                // Without a display server the machine's pointer is the only one there is.
                if (QGuiApplication::platformName() != QLatin1String("offscreen"))
                    return QCursor::pos();
                // The pointer position is fractional and QPoint is whole, so it is rounded to the
                // nearest unit: (100.6, 20.4) becomes (101, 20). A plain cast would cut it to
                // (100, 20).
                const auto at = m.input().location().global;
                return {int(std::lround(at.x)), int(std::lround(at.y))};
            },
            &appearance());
    // The banner first: the item hands it its hooks.
    onScreenDisplay();
    // Stored before panelController() is called below, so anything that asks for the controller
    // while the panel is built gets this one instead of starting a second.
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
    // panel_ is set before its content is made, so a nested request during that step ends here.
    if (panel_) return panel_.get();
    // The panel is a window: only with a widget application.
    // In the demonstration mode the machine is the in-memory one of openDemoPlatform().
    if (!machine_ || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    auto& m = *machine_;
    // Taken once: the panel keeps the look the system had when it was built, while dark mode is
    // asked for again through a callback.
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
        .dark = [this] { return appearance().dark(); },
        .displayUUID = [&m](platform::DisplayID d) -> std::optional<std::string> {
            // A display the window server has no UUID for gives nullopt instead of an empty text.
            const auto uuid = m.windowServer().uuid(d);
            return uuid ? std::optional(uuid->toString()) : std::nullopt;
        },
        .isVirtualDisplay =
            [this](platform::DisplayID d) {
                // Asked at each call, and false while there is no virtual display service.
                return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
            },
        .refreshVolume =
            [this](const std::shared_ptr<DisplayInfo>& d) { volumeService().refreshVolume(d); },
        .onScreenDisplay = onScreenDisplay(),
        .banner = banner_.get(),
        .panelOpened =
            [this] {
                // Telemetry may be absent, and opening the panel then goes unrecorded.
                if (auto telemetry = services().telemetry())
                    telemetry->event(vy::Events::panel_open, "", nlohmann::json::object(), {});
            },
        .trayScreen = {},
        .trayIcon = [this]() -> std::optional<QRect> {
            // There is a place to report only when both the tray and the controller exist. Neither
            // is created here, since the controller's own construction asks for the panel.
            if (!statusItemTray_ || !statusItemController_) return std::nullopt;
            return statusItemTray_->iconGeometry(statusItemController_->statusItem());
        },
        .compositing = {},
        .requestComing =
            [this] {
                // Uses a control server only if there is one already. Asking whether a request is
                // coming must not start the server, so without one the answer is false.
                auto* server = controlServerIfCreated();
                return server && server->requestComing();
            },
    });
    appDelegate_->setPanelSurface(panel_.get());
    // Has to follow the assignment of panel_, because the content is built around that panel and
    // its canvas.
    makePanelContent();
    return panel_.get();
}

// Used by the settings window's display pages as well as the panel. The resolution, mirrored mode
// and HiDPI services are handed over as objects, so calling this makes them.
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
                // A settings page can change a mode before any panel exists, and there is then no
                // window to focus.
                if (panel_ && panel_->panel()) panel_->panel()->makeKeyWindow();
            },
        .texts =
            ModeTexts::fromCatalogue([&copy](const std::string& key) { return copy.text(key); }),
        .tasks = &modeControllerTasks_,
    };
}

SettingsWindowShow& CompositionRoot::settingsWindowShow() {
    // The opener is made here without a settings window being asked for; that happens when show()
    // is called on it.
    if (!settingsOpener_) settingsOpener_ = std::make_unique<SettingsOpener>(*this);
    return *settingsOpener_;
}

void CompositionRoot::makePanelContent() {
    // Comes before the content, whose builder takes panelViews_.
    registerPanelViews();
    auto* panel = panel_.get();
    auto& m = *machine_;
    auto& manager = displayManager();
    auto& settings = this->settings();
    const auto& copy = services().copy();
    // The content creates its section state and passes it in, so the builder and the subscriptions
    // share one state. This outer function captures locals by reference and must not be kept after
    // makePanelContent() returns. The callbacks inside may be kept: they hold the panel pointer by
    // value or refer to objects that outlive the call.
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
                        // Evaluated on each request, and makes the core brightness service the
                        // first time.
                        return screenEffectsAvailable(m.screenEffects(), coreBrightness());
                    },
                .closePanel = [panel] { panel->closePanel(true); },
                .settings = &settingsWindowShow(),
                .theme = [this] { return Theme::fromAppearance(appearance()); },
            },
            .subscriptions =
                {
                    .loop = loop_,
                    .state = state,
                    .canvas = panel->canvas(),
                    .notifications = notifications_,
                    .effects = appearance(),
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
                        // The ended callback is passed along with the display, so the refresh
                        // learns from the brightness service when the read is over.
                        brightnessService().readBrightness(std::move(d), std::move(ended));
                    },
                .lastManualAdjustDate =
                    [this] { return brightnessService().lastManualAdjustDate(); },
                .autoBrightnessEnabled =
                    [this] { return autoBrightness_ && autoBrightness_->isEnabled().get(); },
                .refreshEffects = [this] { coreBrightness().refresh(); },
                .panelVisible =
                    [panel] {
                        // Being shown isn't enough: the window must exist and have some opacity.
                        // At alpha 0 the panel counts as hidden, at 0.1 as visible.
                        return panel->isPanelShown() && panel->panel() &&
                               panel->panel()->alpha() > 0;
                    },
                .displays = [&manager] { return manager.displays.get(); },
                .visibleDisplays = [panel] { return panel->visibleDisplays(); },
            },
        };
    });
    // Last, so the panel receives the content only once it is fully built.
    panel_->setContent(panelContent_.get());
}

ConnectionErrors& CompositionRoot::connectionErrors() {
    // One store for the panel's sections and the settings pages, so a connection error raised in
    // one is known to the other.
    if (!connectionErrors_) connectionErrors_ = std::make_unique<ConnectionErrors>(loop_);
    return *connectionErrors_;
}

AmbientLightFunctions& CompositionRoot::ambientLightFunctions() {
    // Made from the machine's native brightness on first use, so machine_ must be open. The
    // settings pages receive a pointer to this one instance.
    if (!ambientLight_)
        ambientLight_ =
            std::make_unique<AmbientLightFunctions>(machine_->nativeBrightness(), loop_);
    return *ambientLight_;
}

SectionViewDependencies CompositionRoot::sectionViewDependencies() {
    auto& m = *machine_;
    auto& effects = m.screenEffects();
    // Read once while the views are wired. With keep-awake disabled the section gets a null
    // pointer and keepAwake() isn't called, so changing the default later doesn't alter views
    // already given these dependencies.
    const bool keepAwakeOff = defaults_.boolForKey(KeepAwakeService::kDisableKeepAwake);
    auto* inputs = &inputSwitch();
    // Dark mode is offered only if the system answers both the call that reads the appearance and
    // the one that sets it. With just one of them the switch is left out.
    return {
        .loop = loop_,
        .notifications = notifications_,
        .workspace = m.workspace(),
        .settings = settings(),
        .displayManager = displayManager(),
        .displayToggle = displayToggle(),
        .connectionErrors = connectionErrors(),
        .effects = coreBrightness(),
        .update = updateCalls(),
        .keepAwake = keepAwakeOff ? nullptr : &keepAwake(),
        .darkModeSwitchable = effects.responds(platform::EffectsCall::appearanceGet) &&
                              effects.responds(platform::EffectsCall::appearanceSetLegacy),
        .isTrusted = [&m] { return m.input().isTrusted(); },
        .startKeys =
            [this] {
                // brightnessKeys() can return null, so starting, stopping and asking for access
                // each check it and otherwise do nothing.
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
                // Goes through the accessor that doesn't create the service, so drawing a section
                // never makes virtual displays available as a side effect.
                auto* v = virtualDisplayServiceIfCreated();
                return v && v->isVirtualDisplay(d);
            },
        .reconnect = [inputs](std::string uuid) { return inputs->reconnect(std::move(uuid)); },
        // The user's own disconnect: no input to give back, not from a preset.
        .disconnect =
            [this](std::shared_ptr<DisplayInfo> display) {
                // Fetches the toggle from the root at each call, while reconnecting goes through
                // the input service captured above.
                return displayToggle().disconnect(std::move(display), std::nullopt, false);
            },
        .pasteboard = &m.pasteboard(),
        .terminate = [this] { appDelegate().terminate(); },
        .theme = [this] { return Theme{appearance().dark()}; },
    };
}

}  // namespace lumaren
