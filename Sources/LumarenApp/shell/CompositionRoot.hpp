#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "DisplayKit/DisplayEngine.hpp"
#include "LumarenApp/brightness/AutoBrightnessService.hpp"
#include "LumarenApp/brightness/BrightnessBoostService.hpp"
#include "LumarenApp/brightness/BrightnessKeyService.hpp"
#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/brightness/DDCServiceAdapter.hpp"
#include "LumarenApp/brightness/EDROverlayManager.hpp"
#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/brightness/VolumeService.hpp"
#include "LumarenApp/color/CoreBrightnessService.hpp"
#include "LumarenApp/color/DisplayColorModeService.hpp"
#include "LumarenApp/color/DisplayPresetService.hpp"
#include "LumarenApp/color/GammaService.hpp"
#include "LumarenApp/color/SystemAppearance.hpp"
#include "LumarenApp/control/LumarenControlReply.hpp"
#include "LumarenApp/control/LumarenControlServer.hpp"
#include "LumarenApp/control/LumarenctlInstaller.hpp"
#include "LumarenApp/control/ShortcutsActions.hpp"
#include "LumarenApp/displays/ArrangementService.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/displays/EdgeCrossingService.hpp"
#include "LumarenApp/displays/LayoutDisconnect.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "LumarenApp/hidpi/MirrorService.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/osd/BrightnessHUDService.hpp"
#include "LumarenApp/osd/OSDBannerService.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/services/HotkeyService.hpp"
#include "LumarenApp/services/KeepAwakeService.hpp"
#include "LumarenApp/services/UpdateService.hpp"
#include "LumarenApp/settings/AboutPage.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/PlatformPasteboardWriter.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/shell/AppDelegate.hpp"
#include "LumarenApp/shell/EngineLayoutJournal.hpp"
#include "LumarenApp/shell/LaunchEnvironment.hpp"
#include "LumarenApp/shell/PanelBlockContent.hpp"
#include "LumarenApp/shell/PanelController.hpp"
#include "LumarenApp/shell/PanelItemLink.hpp"
#include "LumarenApp/shell/RestReporter.hpp"
#include "LumarenApp/shell/StatusItemController.hpp"
#include "LumarenApp/shell/StatusItemTray.hpp"
#include "LumarenApp/views/foundation/ApplicationAppearance.hpp"
#include "LumarenApp/views/foundation/PopupPlacement.hpp"
#include "LumarenApp/views/foundation/WheelScrolling.hpp"
#include "LumarenApp/views/modes/DesktopWallpaper.hpp"
#include "LumarenApp/views/modes/DisplayIdentifierOverlay.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/panel/DemoSnapshot.hpp"
#include "LumarenApp/views/panel/sections/SectionViews.hpp"
#include "LumarenApp/views/presets/PresetListView.hpp"
#include "LumarenApp/views/settings/AdvancedSettingsWindowController.hpp"
#include "LumarenApp/views/settings/GeneralPages.hpp"
#include "LumarenApp/views/settings/PreferencesSidebar.hpp"
#include "LumarenApp/views/settings/SettingsPageViews.hpp"
#include "LumarenApp/views/settings/SettingsReset.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"
#include "VyApp/AlertPresenter.hpp"
#include "VyApp/LayoutJournal.hpp"
#include "VyApp/ServiceEvents.hpp"
#include "VyApp/VyAppDelegate.hpp"
#include "VyCore/CurlHTTP.hpp"

namespace lumaren {

class BrightnessViewFactory;
class ColorProfileService;
struct DisplayPageViewServices;
struct PresetFormDependencies;
struct PresetViewDependencies;
struct DisplayProfileSources;

// The one place that constructs the app's services and hands each its dependencies. It builds
// them in three stages, as start-up reaches them:
//   1. at construction: defaults, notifications, alerts, usage reports and the app delegate
//      (whose creation moves legacy settings keys);
//   2. openPlatform(), once the single-instance lock is held: the simulated machine;
//   3. on first use during the display-services start: the services delegate (earlier, at
//      launch), the settings store, the display list with the DDC/CI channel and the
//      brightness service as its neighbours, and the control server that answers from them.
// Everything lives until the process ends; nothing here is a process-wide global.
//
// The way out: it has one deadline, kExitWait after it begins (a quit, a termination signal,
// the loop ending, or this root going), which every wait on it shares: the teardown's (the last
// usage upload, the identity gamma tables, the unmirroring, the layout's put-back) and the
// root's own. Once the loop has ended, background work still in flight gets what is left to
// finish before any service goes, since it uses them; then the services go in order, and the
// machine last, after the work their own teardown started has finished too. Work that is
// still running when the time is up is stuck in a platform call and would touch whatever
// went: the process then leaves with the exit status at once (leaveProcess), tearing nothing
// down. Everything that must outlive the process (the socket file, the layout, settings, the
// world) is already in place by then, or put back at the next start.
class CompositionRoot {
public:
    struct Options {
        LaunchEnvironment environment;
        // No display server: alerts take their safe answer instead of waiting for a user.
        bool headless = true;
        // Ends the event loop; main returns the status.
        std::function<void(int status)> exitLoop;
        // Ends the process at once with the status, running no destructor: the way out when
        // background work is stuck in a platform call. By default the process's own _exit.
        std::function<void(int status)> leaveProcess;
        // Who answers the app's alerts; none: a dialog, or the safe answer without a display.
        std::shared_ptr<vy::AlertPresenter> alerts = nullptr;
    };

    // How long the whole way out may wait, for the teardown's platform calls and for background
    // work still in flight (a display query, a DDC/CI exchange, a configuration transaction)
    // together, before it gives up on them.
    static constexpr double kExitWait = 2.0;

    CompositionRoot(platform::MainLoop& loop, Options options);
    ~CompositionRoot();
    CompositionRoot(const CompositionRoot&) = delete;
    CompositionRoot& operator=(const CompositionRoot&) = delete;

    platform::MainLoop& loop() { return loop_; }
    const LaunchEnvironment& environment() const { return environment_; }
    platform::UserDefaults& defaults() { return defaults_; }
    platform::NotificationCenter& notifications() { return notifications_; }
    vy::AlertPresenter& alerts() { return *alerts_; }
    AppDelegate& appDelegate() { return *appDelegate_; }

    // The services delegate, created on first use.
    vy::AppDelegate& services();

    // Opens the simulated machine for this app (it serves lumaren-sim from now on).
    tl::expected<void, std::string> openPlatform();
    sim::Machine* machine() { return machine_.get(); }
    // The display layout journal. The first call (the services bootstrap's, once the machine
    // is open) creates the display engine, which puts back a layout left by a crash and starts
    // watching sleep and wake before any of the app's own observers. None in the demonstration
    // mode and before the machine is open.
    vy::LayoutJournal* layoutJournal();
    displaykit::DisplayEngine* displayEngine() { return engine_.get(); }
    // The process is ending (quit or a termination signal): an open session's layout goes back,
    // within what is left of the way out.
    void restoreLayoutForExit();
    // The way out begins now (once; later calls keep the first deadline): the loop takes no
    // more input, the DDC/CI channel no more reads of what the app shows, and the machine lets
    // go of the lumaren-sim commands waiting on the app.
    void beginWayOut();
    // What is left of the way out (kExitWait from its beginning), beginning it when it has not
    // begun.
    double wayOutLeft();

    // The display services, created on first use (after openPlatform()).
    SettingsService& settings();
    // The one display list of the process; creating it takes the first display inventory.
    DisplayManager& displayManager();
    BrightnessService& brightnessService();
    BrightnessService* brightnessServiceIfCreated() { return brightness_.get(); }
    DDCService* ddcServiceIfCreated() { return ddc_.get(); }
    // Image adjustments; created with the brightness service, whose dimmer it folds in.
    GammaService& gammaService();
    GammaService* gammaServiceIfCreated() { return gamma_.get(); }
    // Extra Brightness and HDR switching; created with the brightness service.
    BrightnessBoostService& brightnessBoost();
    BrightnessBoostService* brightnessBoostIfCreated() { return boost_.get(); }
    // The extended-range overlays; none in the demonstration mode.
    EDROverlayManager* overlaysIfCreated() { return overlays_.get(); }
    // Creates the display list first, then the server that answers from it.
    LumarenControlServer& controlServer();
    LumarenControlServer* controlServerIfCreated() { return controlServer_.get(); }
    // Reconfiguration reports that tasks await; the display list resolves them.
    ReconfigEvents& reconfigEvents();
    // Mode switching and rotation (needs the display engine).
    ResolutionService& resolutionService();
    // Override files for extra HiDPI sizes and the privileged command runner.
    HiDPIService& hidpiService();
    // Keeps the menu-bar panel open while a prompt or a reconfiguration takes focus.
    PanelOpenGuard& panelOpenGuard() { return panelOpenGuard_; }
    // Night Shift, True Tone and dark mode; created on first use (after openPlatform()).
    CoreBrightnessService& coreBrightness();
    // The system's appearance as the views read it, never blocking the main loop; created on
    // first use (after openPlatform()).
    SystemAppearance& appearance();
    // The displays' reference presets; created on first use (after openPlatform()).
    DisplayPresetService& displayPresets();
    // Colour modes of the external displays (needs the services delegate's catalogue).
    DisplayColorModeService& colorModeService();
    // External displays following the built-in panel; created once at start-up, when it
    // resumes following if that was on.
    AutoBrightnessService& autoBrightness();
    // Monitor inputs over DDC/CI, created on first use; it reconnects a display through the
    // display toggle service.
    InputSwitchService& inputSwitch();
    // Displays held out of the layout; built before the display list, which reconciles it.
    PhysicalDisplayToggleService& displayToggle();
    // Monitor speaker volume, the display list's volume neighbour.
    VolumeService& volumeService();
    // The brightness and volume keys; none in the demonstration mode.
    BrightnessKeyService* brightnessKeys();
    BrightnessKeyService* brightnessKeysIfCreated() { return brightnessKeys_.get(); }
    // The preset store; created after the display list and before the control server. It is
    // the manual-change neighbour of the brightness, gamma and resolution services and takes
    // shortcuts back for the settings store, through links that reach it once it exists.
    PresetService& presetService();

    // The global hot keys; created with the settings store, whose shortcuts they register.
    HotkeyService& hotkeys();
    // Keep-awake; created on first use (after openPlatform()).
    KeepAwakeService& keepAwake();

    // The user's virtual displays and mirrored HiDPI, built before the display list (whose
    // first rebuild reconciles and re-applies through them); both need the machine.
    VirtualDisplayService& virtualDisplayService();
    VirtualDisplayService* virtualDisplayServiceIfCreated() { return virtualDisplays_.get(); }
    MirrorService& mirrorService();
    MirroredModeService& mirroredModeService();

    // Display origins and the main display (needs the mode switches' transaction queue).
    ArrangementService& arrangement();

    // The on-screen display route and the banner it hands to; created with the keys. The shell
    // sets the route's `suppressed` and the banner's status item and highlight hooks.
    BrightnessHUDService* onScreenDisplay();
    // The menu-bar items (with the desktop's tray where there is one), the main item and the
    // cup; created on first use (after openPlatform()), none in the demonstration mode. The
    // panel connects itself with setPanel().
    StatusItemController* statusItemController();
    platform::StatusItems* statusItems();

    // The update front-end; created by the last step of the display-services start, whose
    // creation starts the quiet update check (never in the demonstration mode).
    UpdateService& updateService();
    UpdateService* updateServiceIfCreated() { return updateService_.get(); }
    // The update front-end for views made before it exists (the panel's, built with the status
    // items): it is reached on each call, so that making them starts no check early.
    UpdateServiceCalls& updateCalls();

    // The menu-bar panel; created on first use (after openPlatform()), none without a widget
    // application or in the demonstration mode. It renews its surface after a wake.
    PanelController* panelController();

    // What every display-mode controller of the panel and the settings window is built with;
    // the panel sets `focusPanel`. The controllers' tasks live no longer than the root.
    DisplayModeController::Services displayModeServices();

    // Cuts network exchanges still in flight, so quitting never waits for them.
    void shutdownNetwork();
    // Ends the loop with `status`, which is also the status the process leaves with should
    // background work be stuck on the way out.
    void exit(int status);

    // The link of the bundle's command-line tool in the command path (for the settings page).
    LumarenctlInstaller& lumarenctlInstaller();

    // Where the panel's views come from: each view registers its factory here before the panel
    // is first built.
    PanelViews& panelViews() { return panelViews_; }
    // Hands each of the panel's view folders its services (after openPlatform()); once. The
    // panel's content, the settings' display page and the settings window call it before they
    // first need a view.
    void registerPanelViews();
    // The panel's section state, block list, subscriptions and outside-change reads; made with
    // the panel, none without it.
    PanelBlockContent* panelContent() { return panelContent_.get(); }
    // The settings window as the panel opens it; it logs until the window exists.
    SettingsWindowShow& settingsWindowShow();
    // A settings page for the demonstration snapshot: the sidebar at full height over the
    // root's displays and page views.
    SettingsSnapshot* settingsSnapshot();

    // The demonstration mode's platform: a machine in memory only (no file, lock or socket),
    // the sample displays, and the panel over them.
    void openDemoPlatform();
    // The display list over the machine; `samplesOnly`: the demonstration's sample displays,
    // which need no mode switching, mirroring or connections.
    void makeDisplayManager(bool samplesOnly);
    // The demonstration snapshot of the panel, or of the settings page `JQV_DEMO_STATE` names,
    // into the PNG file; the process's exit status (0 written, 2 not).
    int renderDemoSnapshot(const std::string& path);
    // The interactive demonstration: the panel fully expanded, centred on the screen, opaque.
    void presentDemo();
    // The panel's connection errors, shown under the display headers and the reconnect
    // switches; one store for the process.
    ConnectionErrors& connectionErrors();
    // The system's ambient-light functions, looked up once for the process (after
    // openPlatform()).
    AmbientLightFunctions& ambientLightFunctions();
    // What the display headers and the panel's global rows are made with (after
    // openPlatform()); for registerSectionViews().
    SectionViewDependencies sectionViewDependencies();
    // The red frame the arrangement editor draws around the dragged display's screen; created
    // on first use (after openPlatform()), with a window only in a widget application.
    DisplayIdentifierOverlay& identifierOverlay();
    // The displays' desktop-picture thumbnails, cached for the life of the process; created on
    // first use (after openPlatform()). Each picture is read when a view that shows it is first
    // shown.
    DesktopWallpaper& desktopWallpaper();
    // The general pasteboard as the app's copies reach it; none before the machine is open.
    PasteboardWriter* pasteboardWriter();
    // The About page's model, created on first use (after openPlatform()): its report goes to
    // the machine's pasteboard.
    AboutPage& aboutPage();
    // The general page's "Command Line Tool" switch: one install or uninstall at a time, shared
    // by every general page; created on first use (after openPlatform()).
    CommandLineToolSwitch& commandLineToolSwitch();
    // What the settings window's general and displays pages are made with (after
    // openPlatform()); see registerGeneralPages().
    GeneralPageModel::Services generalPageServices();
    DisplaysPageServices displaysPageServices();
    // What the settings window's display pages are made with (after openPlatform()); the
    // panel's views are registered first, since the pages embed them.
    DisplayPageViewServices displayPageServices();
    // What the preset form is made with (after openPlatform()): the preset store, the shortcut
    // recorder over the hot keys (with the panel's tap guard when `inPanel`), and the displays,
    // held-off displays and virtual displays its details name. The thumbnail is left to the
    // caller.
    PresetFormDependencies presetFormDependencies(bool inPanel);
    // The preset list's inline form, with the preset's arrangement thumbnail, and what the list
    // is made with, in the panel (`inPanel`, behind its tap guard) or on the settings page.
    PresetFormFactory presetFormFactory(bool inPanel);
    PresetViewDependencies presetViewDependencies(bool inPanel);
    // The settings window, created on first use (after openPlatform()).
    AdvancedSettingsWindowController& settingsWindow();
    // The views the settings pages embed. The panel's own views come from the panel's registry,
    // so they show once registerPanelViews() has run.
    SettingsPageViews settingsPageViews();
    // The settings window's content over a selection (after openPlatform()).
    std::unique_ptr<PreferencesSidebar> makePreferencesSidebar(SettingsSelection& selection,
                                                               bool fullHeight);

private:
    // Waits (what is left of the way out at most) for background work in flight; leaves the
    // process when some is stuck.
    void settleBackgroundWork(const char* before);
    // The panel's content over the root's services, handed to the panel.
    void makePanelContent();
    // The display engine the mode and HiDPI switches go through: the layout journal's, or in
    // the demonstration one of its own over the in-memory machine.
    displaykit::DisplayEngine& displayEngineForChanges();
    // The display engine over the machine: journal folder (empty: the default one), whether it
    // puts the layout back at exit, and the Extra Brightness overlays it may raise.
    void makeEngine(const std::filesystem::path& folder, bool exitHandler,
                    displaykit::ExtraBrightnessOverlays* overlays);
    // The displays' colour profiles, as the preset store also applies them.
    ColorProfileService& colorProfiles();
    // What a display's colour-profile rows read, in the panel and on the display page alike.
    DisplayProfileSources displayProfileSources();

    platform::MainLoop& loop_;
    const LaunchEnvironment environment_;
    const std::function<void(int)> exitLoop_;
    const std::function<void(int)> leaveProcess_;
    int exitStatus_ = 0;
    // When the way out ends, on the loop's monotonic clock; none before it begins.
    std::optional<double> wayOutDeadline_;
    const bool headless_;
    platform::UserDefaults defaults_;
    platform::NotificationCenter notifications_;
    std::shared_ptr<vy::AlertPresenter> alerts_;
    std::shared_ptr<vy::ServiceEvents> usage_;
    std::shared_ptr<vy::CurlHTTP> http_;
    std::unique_ptr<vy::AppDelegate> services_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<RestReporter> restReporter_;
    std::unique_ptr<displaykit::DisplayEngine> engine_;
    // The demonstration engine's scratch journal folder; empty otherwise.
    std::filesystem::path demoEngineFolder_;
    std::unique_ptr<EngineLayoutJournal> layoutJournal_;
    std::unique_ptr<ReconfigEvents> reconfigEvents_;
    std::unique_ptr<ResolutionService> resolution_;
    PanelOpenGuard panelOpenGuard_;
    std::unique_ptr<HiDPIService> hidpi_;
    std::unique_ptr<LaunchService> launch_;
    std::unique_ptr<SettingsService> settings_;
    DisplayManagerAccessor displayAccessor_;
    std::unique_ptr<DDCService> ddc_;
    std::unique_ptr<DDCServiceAdapter> ddcAdapter_;
    std::shared_ptr<BrightnessService> brightness_;
    // The dimmer and the gamma service call each other; these links close the loop.
    struct GammaLinks;
    std::unique_ptr<GammaLinks> gammaLinks_;
    std::shared_ptr<GammaService> gamma_;
    // Extra Brightness and the brightness service call each other; these links close the loop.
    struct BoostLinks;
    std::unique_ptr<BoostLinks> boostLinks_;
    std::shared_ptr<EDROverlayManager> overlays_;
    std::shared_ptr<BrightnessBoostService> boost_;
    platform::Connection gammaProfiles_;  // profile changes rebuild the gamma tables
    std::unique_ptr<VolumeService> volume_;
    // After the display list in teardown: the list calls it.
    std::unique_ptr<PhysicalDisplayToggleService> displayToggle_;
    std::unique_ptr<DisplayManager> displayManager_;
    // Before the display list in teardown: its restore tasks read the list.
    std::unique_ptr<DisplayColorModeService> colorModes_;
    std::shared_ptr<AutoBrightnessService> autoBrightness_;
    std::shared_ptr<InputSwitchService> inputSwitch_;
    std::unique_ptr<OSDBannerService> banner_;
    std::unique_ptr<BrightnessHUDService> hud_;
    platform::Connection bannerTheme_;  // appearance changes re-tone the banners
    // The toolkit's palette kept to the system's appearance (in a widget application only).
    std::unique_ptr<ApplicationAppearance> applicationAppearance_;
    // The wheel scrolls and edits nothing, in every window (in a widget application only).
    std::unique_ptr<WheelScrolling> wheelScrolling_;
    // Without a display server, each pop-up stays on the display it opens on.
    std::unique_ptr<PopupPlacement> popupPlacement_;
    std::unique_ptr<SystemAppearance> appearance_;
    platform::Connection trayTheme_;  // appearance changes redraw the tray's icons
    std::unique_ptr<BrightnessKeyService> brightnessKeys_;
    std::unique_ptr<LumarenControlReply> controlReply_;
    std::shared_ptr<LumarenControlServer> controlServer_;
    std::unique_ptr<CoreBrightnessService> coreBrightness_;
    std::unique_ptr<DisplayPresetService> displayPresets_;
    std::unique_ptr<AppDelegate> appDelegate_;
    // The display engine's Extra Brightness reaches the overlay manager through this.
    struct EngineOverlays;
    std::unique_ptr<EngineOverlays> engineOverlays_;
    struct PresetLinks;
    std::unique_ptr<PresetLinks> presetLinks_;
    struct PresetAdapters;
    std::unique_ptr<PresetAdapters> presetAdapters_;
    std::unique_ptr<PresetService> presets_;
    std::unique_ptr<HotkeyService> hotkeys_;
    std::unique_ptr<KeepAwakeService> keepAwake_;
    std::unique_ptr<VirtualDisplayService> virtualDisplays_;
    std::unique_ptr<MirrorService> mirror_;
    std::unique_ptr<MirroredModeService> mirroredMode_;
    // The way out, before the layout goes back: every mirror ends, then the app's virtual
    // displays go.
    struct VirtualTeardown;
    std::unique_ptr<VirtualTeardown> virtualTeardown_;
    std::function<bool()> layoutSnapshotWithoutOwnDisplays();
    std::unique_ptr<ArrangementService> arrangement_;
    // Before the settings store, which starts and stops it; after it in teardown.
    // Cursor crossing between uneven edges; built with the settings store, which switches it.
    std::shared_ptr<EdgeCrossingService> edgeCrossing_;
    // The window server's own disconnect, where it has one; the toggle service calls it.
    std::unique_ptr<LayoutDisconnect> layoutDisconnect_;
    platform::Connection autoDisconnectSetting_;
    // The Shortcuts actions, published when the machine opens; they answer "still starting"
    // until the control server has started.
    std::unique_ptr<ShortcutsActions> shortcutsActions_;
    std::unique_ptr<LumarenctlInstaller> lumarenctlInstaller_;
    std::unique_ptr<UpdateService> updateService_;
    std::unique_ptr<UpdateServiceCalls> updateCalls_;
    std::unique_ptr<StatusItemTray> statusItemTray_;
    std::unique_ptr<QtKeepAwakeMenu> keepAwakeMenu_;
    std::unique_ptr<StatusItemController> statusItemController_;
    // Before the on-screen display and the display list in teardown: it holds both.
    std::unique_ptr<PanelController> panel_;
    // The item and the panel through each other's calls; cut first in teardown.
    std::unique_ptr<PanelItemLink> panelItemLink_;
    std::unique_ptr<DisplayIdentifierOverlay> identifierOverlay_;
    std::unique_ptr<DesktopWallpaper> desktopWallpaper_;
    std::unique_ptr<PlatformPasteboardWriter> pasteboardWriter_;
    std::unique_ptr<AboutPage> aboutPage_;
    // Last, so it goes first: a mode switch still running stops before the services it uses.
    platform::TaskSet modeControllerTasks_;
    PanelViews panelViews_;
    bool panelViewsRegistered_ = false;
    // The brightness views' maker, which the display blocks and settings pages share.
    std::shared_ptr<BrightnessViewFactory> brightnessViews_;
    std::unique_ptr<SectionViewDependencies> sectionViewDependencies_;
    struct SettingsOpener;
    std::unique_ptr<SettingsOpener> settingsOpener_;
    // Goes before the panel, whose canvas and window it uses.
    std::unique_ptr<PanelBlockContent> panelContent_;
    // The preset lists of the panel and of the settings page, each in turn.
    std::shared_ptr<PresetListSuccession> panelPresetLists_;
    std::shared_ptr<PresetListSuccession> settingsPresetLists_;
    std::unique_ptr<ConnectionErrors> connectionErrors_;
    std::unique_ptr<AmbientLightFunctions> ambientLight_;
    // First in teardown: its task uses the installer and the usage reports.
    std::unique_ptr<CommandLineToolSwitch> commandLineToolSwitch_;
    std::unique_ptr<SettingsReset> settingsReset_;
    struct SettingsPageSnapshot;
    std::unique_ptr<SettingsSnapshot> settingsSnapshot_;
    // Last, so its views go before the services they show.
    std::unique_ptr<AdvancedSettingsWindowController> settingsWindow_;
};

}  // namespace lumaren
