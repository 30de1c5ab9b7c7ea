#include "LumarenApp/shell/AppDelegate.hpp"

#include <utility>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/shell/WakeRestore.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace lumaren {

namespace {

// Threads of the pool kept ready before the update check starts: the first refresh's reads of
// the display list that run at once.
constexpr int kThreadsForFirstRefresh = 4;

const platform::Log& appDelegateLog() {
    static const platform::Log l("app");
    return l;
}

}  // namespace

AppDelegate::AppDelegate(CompositionRoot& root)
    : root_(root), defaultsMigrated_(migrateLegacyDefaultsNamespace(root.defaults())) {}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::migrateLegacyDefaultsNamespace(platform::UserDefaults& defaults) {
    if (defaults.boolForKey(kDidMigrateLegacyDefaults)) return false;
    for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
        if (!key.starts_with("vy.")) continue;
        const std::string renamed = "lumaren." + key.substr(3);
        if (!defaults.objectExists(renamed)) defaults.setObject(renamed, value);
        defaults.removeObject(key);
    }
    defaults.setBool(kDidMigrateLegacyDefaults, true);
    return true;
}

void AppDelegate::applicationDidFinishLaunching() {
    if (root_.environment().isDemo()) {
        root_.services().startSharedServices();
        // The panel over the sample displays, centred and fully expanded, until the user quits.
        appDelegateLog().notice("Demonstration mode: the panel over the sample displays");
        root_.presentDemo();
        return;
    }
    root_.services().startSharedServices(
        [this] {
            if (!takeInstanceLock()) return false;
            if (auto opened = root_.openPlatform(); !opened) {
                appDelegateLog().fault("Cannot start: ", opened.error());
                finish(1, false);
                return false;
            }
            return true;
        },
        [this] { startDisplayServices(); });
}

bool AppDelegate::takeInstanceLock() {
    auto lock = InstanceLock::acquire();
    if (lock) {
        instanceLock_.emplace(std::move(*lock));
        return true;
    }
    if (lock.error().kind == InstanceLockError::Kind::held) {
        // Another instance runs: leave without a trace, before any service starts.
        root_.exit(0);
    } else {
        appDelegateLog().fault("Cannot start: ", lock.error().description());
        root_.exit(1);
    }
    finishing_ = true;
    return false;
}

void AppDelegate::startDisplayServices() {
    if (started_ || finishing_) return;
    // Each step is logged as it begins: a start that hangs shows where.
    for (auto& [name, step] : startSteps()) {
        appDelegateLog().debug("Start step: ", name);
        if (step) step();
    }
    if (controlSocketUp_)
        appDelegateLog().notice(
            "Started: the control socket, the menu-bar item and the display "
            "services are up");
    else
        appDelegateLog().notice(
            "Started: the menu-bar item and the display services are up; the control socket "
            "is not");
}

std::vector<AppDelegate::Step> AppDelegate::startSteps() {
    return {
        {"started", [this] { started_ = true; }},
        {"services",
         [this] {
             root_.services();
             if (auto* journal = root_.layoutJournal(); journal && journal->recoveredAtLaunch())
                 root_.defaults().removeObject(kMirroredLooksLike);
             // The settings store is the first thing the display services read.
             root_.settings();
         }},
        {"control server",
         [this] {
             // The presets come with the display list, before the server that lists and
             // applies them: creating the store takes the first display inventory, with the
             // DDC/CI channel and the brightness service beside the list.
             root_.presetService();
             auto listening = root_.controlServer().start();
             controlSocketUp_ = listening.has_value();
             if (!listening)
                 appDelegateLog().error("Could not start local control socket: ",
                                        listening.error().description());
             // The screen effects follow the system from the start: the panel shows them when
             // it opens.
             root_.coreBrightness();
         }},
        {"key tap", [this] { armKeyTap(); }},
        {"hot keys", [this] { root_.hotkeys().syncRegistrations(); }},
        {"auto brightness and resolution",
         [this] {
             // Follows the built-in panel again when that was on.
             root_.autoBrightness();
             root_.resolutionService();
         }},
        {"extra brightness",
         [this] {
             // Extra Brightness comes back a second from now, once the screens have settled;
             // with something to put back, the app is not at rest before.
             auto restoring = std::make_shared<platform::Motion::Token>();
             if (root_.brightnessBoost().hasSomethingToReapply())
                 *restoring = platform::Motion::Token::start();
             root_.loop().postAfter(1.0, [this, restoring] {
                 restoring->release();
                 if (finishing_) return;
                 if (auto* boost = root_.brightnessBoostIfCreated()) boost->reapplyAll();
             });
         }},
        {"colour modes",
         [this] {
             // Saved colour modes come back a second from now, one display after another.
             root_.colorModeService().restoreAtLaunchIfNeeded(root_.displayManager());
         }},
        {"sleep observers",
         [this] {
             // Both the system and the screens going to sleep remember the modes; the later one
             // wins. The display engine registered its own sleep observer earlier, so the
             // journal's layout is back before the modes are remembered.
             auto& resolution = root_.resolutionService();
             auto& workspace = root_.machine()->workspace();
             for (const auto event :
                  {platform::WorkspaceEvent::willSleep, platform::WorkspaceEvent::screensDidSleep})
                 wakeObservers_.push_back(workspace.observe(
                     event, root_.loop(), [&resolution] { resolution.snapshotModesForSleep(); }));
         }},
        {"wake observers",
         [this] {
             auto& workspace = root_.machine()->workspace();
             wakeObservers_.push_back(workspace.observe(platform::WorkspaceEvent::didWake,
                                                        root_.loop(),
                                                        [this] { wakeNotification(true); }));
             wakeObservers_.push_back(workspace.observe(platform::WorkspaceEvent::screensDidWake,
                                                        root_.loop(),
                                                        [this] { wakeNotification(false); }));
         }},
        {"wake handler", [this] { setupStartupBehavior(); }},
        // The status items with the banner hooks, the panel's reposition on screen changes,
        // menu tracking, the warmed panel, the update service.
        {"status items",
         [this] {
             if (auto* item = root_.statusItemController()) item->setupStatusItem();
         }},
        {"screen parameters",
         [this] {
             if (auto* panel = root_.panelController()) panel->observeScreenParameters();
         }},
        {"menu tracking begins",
         [this] {
             if (auto* panel = root_.panelController()) panel->observeMenuTrackingBegin();
         }},
        {"menu tracking ends",
         [this] {
             if (auto* panel = root_.panelController()) panel->observeMenuTrackingEnd();
         }},
        // Built off screen once the start has returned.
        {"warm panel",
         [this] {
             if (auto* panel = root_.panelController()) panel->warmPanelNextTurn();
         }},
        // Its creation starts the quiet update check, which loads the network library on the
        // services queue at once. No thread starts while that load runs, and the display list's
        // first refresh, queued ahead of any request, hands its reads to the pool meanwhile:
        // the threads they need are there before.
        {"update service",
         [this] {
             platform::keepBackgroundThreadsReady(kThreadsForFirstRefresh);
             root_.updateService();
         }},
    };
}

// The wake restore's steps, on the app's own services.
class AppWakeSteps final : public WakeSteps {
public:
    AppWakeSteps(CompositionRoot& root, PanelSurface*& surface) : root_(root), surface_(surface) {}
    void refreshDisplays() override { root_.displayManager().refreshDisplays(); }
    DisplayList displays() override { return root_.displayManager().displays.get(); }
    void reapplySoftwareBrightness(const std::shared_ptr<DisplayInfo>& display) override {
        root_.brightnessService().reapplySoftwareBrightnessIfNeeded(display);
    }
    void reapplyGamma(const std::shared_ptr<DisplayInfo>& display) override {
        root_.gammaService().reapplyIfNeeded(display);
    }
    void restoreColorModeAfterWake(const std::shared_ptr<DisplayInfo>& display) override {
        root_.colorModeService().restoreAfterWakeIfNeeded(display);
    }
    bool reassertTrueTone() override { return root_.coreBrightness().reassertTrueTone(); }
    void reapplyExtraBrightness() override { root_.brightnessBoost().reapplyAll(); }
    void passesEnded() override { root_.resolutionService().wakePassesEnded(); }
    void renewPanelSurface() override {
        if (surface_) surface_->renewPanelSurface();
    }

private:
    CompositionRoot& root_;
    PanelSurface*& surface_;
};

void AppDelegate::setupStartupBehavior() {
    if (!wakeRestore_) {
        wakeSteps_ = std::make_unique<AppWakeSteps>(root_, panelSurface_);
        wakeRestore_ = std::make_unique<WakeRestore>(root_.loop(), *wakeSteps_);
    }
    onWake_ = [this] {
        if (!finishing_) wakeRestore_->onWake();
    };
}

void AppDelegate::wakeNotification(bool systemWake) {
    if (systemWake && wakeRestore_) wakeRestore_->markFullWake();
    if (onWake_) onWake_();
}

void AppDelegate::armKeyTap() {
    auto* keys = root_.brightnessKeys();
    if (!keys) return;
    if (root_.machine()->input().isTrusted()) {
        keys->start();
        return;
    }
    appDelegateLog().notice(
        "Accessibility not trusted at launch, key tap not started; re-checking at 1 s and 3 s");
    for (const double delay : {1.0, 3.0})
        root_.loop().postAfter(delay, [this, delay] {
            if (finishing_) return;
            auto* tap = root_.brightnessKeysIfCreated();
            if (!tap) return;
            if (root_.machine()->input().isTrusted())
                tap->start();
            else if (delay == 3.0)
                appDelegateLog().notice(
                    "Accessibility still not trusted after 3 s, brightness keys stay off "
                    "until armed from the panel");
        });
}

void AppDelegate::applicationWillTerminate() {
    if (!started_ || std::exchange(tornDown_, true)) return;
    for (auto& [name, step] : teardownSteps()) {
        appDelegateLog().debug("Quit step: ", name);
        if (step) step();
    }
}

std::vector<AppDelegate::Step> AppDelegate::teardownSteps() {
    return {
        {"services", [this] { root_.services().applicationWillTerminate(root_.wayOutLeft()); }},
        // Nothing is closed or removed for a server that never listened. The requests it has
        // begun get their answers first, within the way out's time: their changes are made.
        {"control socket",
         [this] {
             if (auto* server = root_.controlServerIfCreated()) server->stop(root_.wayOutLeft());
         }},
        // What the DDC/CI pump still owes a monitor is written, at its pace, within what is left
        // of the way out: a brightness answered as set is in the monitor. The writes go out
        // beside the steps below, so a monitor slow to take them holds up none of what would
        // outlive the process on screen. Reads queued ahead of them have nobody left to take
        // their answers.
        {"monitor brightness",
         [this] {
             if (auto* ddc = root_.ddcServiceIfCreated()) ddc->abandonReads();
             if (auto* brightness = root_.brightnessServiceIfCreated())
                 brightness->startFinishingDDCWrites(root_.wayOutLeft());
         }},
        // Identity tables on every display: the adjustments stay saved for the next launch.
        {"gamma tables",
         [this] {
             if (auto* gamma = root_.gammaServiceIfCreated())
                 gamma->applicationWillTerminate(root_.wayOutLeft());
         }},
        {"wake observers",
         [this] {
             wakeObservers_.clear();
             onWake_ = nullptr;
         }},
        // Only the tap goes: nothing here waits on a monitor.
        {"key tap",
         [this] {
             if (auto* keys = root_.brightnessKeysIfCreated()) keys->stop();
         }},
        // Extended-range overlays would brighten the screen past the app's life.
        {"extended-range overlays",
         [this] {
             if (auto* overlays = root_.overlaysIfCreated()) overlays->removeAllOverlays();
         }},
        {"mirrored HiDPI",
         [this] {
             if (virtualDisplays_) virtualDisplays_->teardownAll();
         }},
        {"virtual displays",
         [this] {
             if (virtualDisplays_) virtualDisplays_->destroyAll();
         }},
        {"layout", [this] { root_.restoreLayoutForExit(); }},
        // The owed monitor writes get the rest of the way out; a monitor that has not taken its
        // level by then leaves the display, and the settings, at the level it holds.
        {"monitor brightness written",
         [this] {
             if (auto* brightness = root_.brightnessServiceIfCreated())
                 brightness->finishDDCWrites(root_.wayOutLeft());
         }},
    };
}

void AppDelegate::addConfirmedQuitStep(std::function<void()> step) {
    confirmedQuitSteps_.push_back(std::move(step));
}

void AppDelegate::terminate(std::function<void()> declined) {
    if (finishing_) return;
    // The services delegate asks; a quit that began meanwhile (a signal) stays as it is.
    root_.services().applicationShouldTerminate(
        [this, alive = std::weak_ptr<bool>(alive_),
         declined = std::move(declined)](vy::AppDelegate::TerminateReply reply) {
            if (alive.expired()) return;
            if (reply == vy::AppDelegate::TerminateReply::now)
                finish(0, true);
            else if (declined)
                declined();
        });
}

void AppDelegate::terminateAfterSignal(int signal) {
    finish(128 + signal, false);
}

void AppDelegate::beginWayOut() {
    root_.beginWayOut();
    // The restore after a wake begins nothing more either.
    if (wakeRestore_) wakeRestore_->stop();
}

void AppDelegate::eventLoopEnding() {
    // Also heard after the app's own way out ended the loop: that one tore down already.
    if (std::exchange(finishing_, true)) return;
    beginWayOut();
    applicationWillTerminate();
    root_.defaults().flush();
    root_.shutdownNetwork();
}

void AppDelegate::finish(int status, bool confirmed) {
    if (std::exchange(finishing_, true)) return;
    // One deadline for everything from here to the process's end.
    beginWayOut();
    applicationWillTerminate();
    if (confirmed)
        for (auto& step : std::exchange(confirmedQuitSteps_, {})) step();
    root_.defaults().flush();
    root_.shutdownNetwork();
    root_.exit(status);
}

}  // namespace lumaren
