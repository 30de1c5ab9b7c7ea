#include "AppDelegate.hpp"

#include <utility>

#include "CompositionRoot.hpp"
#include "Log.hpp"

namespace lumaren {

namespace {

const platform::Log& log() {
    static const platform::Log l("app");
    return l;
}

}  // namespace

AppDelegate::AppDelegate(CompositionRoot& root)
    : root_(root), defaultsMigrated_(migrateLegacyDefaultsNamespace(root.defaults())) {}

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
        // The demonstration panel comes with the panel itself; until then this run shows nothing.
        log().notice("Demonstration mode: the demonstration panel is not available in this build");
        return;
    }
    root_.services().startSharedServices(
        [this] {
            if (!takeInstanceLock()) return false;
            if (auto opened = root_.openPlatform(); !opened) {
                log().fault("Cannot start: ", opened.error());
                finish(1);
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
        log().fault("Cannot start: ", lock.error().description());
        root_.exit(1);
    }
    finishing_ = true;
    return false;
}

void AppDelegate::startDisplayServices() {
    if (started_ || finishing_) return;
    started_ = true;

    root_.services();
    if (auto* journal = root_.layoutJournal(); journal && journal->recoveredAtLaunch())
        root_.defaults().removeObject(kMirroredLooksLike);

    // The settings store is the first thing the display services read.
    root_.settings();
    // The server comes with the display list it answers from: creating it takes the first
    // display inventory, with the DDC/CI channel and the brightness service beside the list.
    if (auto listening = root_.controlServer().start(); !listening)
        log().error("Could not start local control socket: ", listening.error().description());

    // The screen effects follow the system from the start: the panel shows them when it opens.
    root_.coreBrightness();

    // Follows the built-in panel again when that was on.
    root_.autoBrightness();

    armKeyTap();

    auto& resolution = root_.resolutionService();

    // Extra Brightness comes back a second from now, once the screens have settled.
    root_.brightnessBoost();
    root_.loop().postAfter(1.0, [this] {
        if (finishing_) return;
        if (auto* boost = root_.brightnessBoostIfCreated()) boost->reapplyAll();
    });
    // Saved colour modes come back a second from now, one display after another.
    root_.colorModeService().restoreAtLaunchIfNeeded(root_.displayManager());
    // Both the system and the screens going to sleep remember the modes; the later one wins.
    // The display engine registered its own sleep observer earlier, so the journal's layout is
    // back before the modes are remembered.
    auto& workspace = root_.machine()->workspace();
    for (const auto event : {platform::WorkspaceEvent::willSleep,
                             platform::WorkspaceEvent::screensDidSleep})
        wakeObservers_.push_back(workspace.observe(
            event, root_.loop(), [&resolution] { resolution.snapshotModesForSleep(); }));
}

void AppDelegate::armKeyTap() {
    auto* keys = root_.brightnessKeys();
    if (!keys) return;
    if (root_.machine()->input().isTrusted()) {
        keys->start();
        return;
    }
    log().notice(
        "Accessibility not trusted at launch, key tap not started; re-checking at 1 s and 3 s");
    for (const double delay : {1.0, 3.0})
        root_.loop().postAfter(delay, [this, delay] {
            if (finishing_) return;
            auto* tap = root_.brightnessKeysIfCreated();
            if (!tap) return;
            if (root_.machine()->input().isTrusted())
                tap->start();
            else if (delay == 3.0)
                log().notice(
                    "Accessibility still not trusted after 3 s, brightness keys stay off "
                    "until armed from the panel");
        });
}

bool AppDelegate::applicationShouldTerminate() {
    return root_.services().applicationShouldTerminate() == vy::AppDelegate::TerminateReply::now;
}

void AppDelegate::applicationWillTerminate() {
    if (!started_) return;
    root_.services().applicationWillTerminate();
    if (auto* server = root_.controlServerIfCreated()) server->stop();
    // Identity tables on every display: the adjustments stay saved for the next launch.
    if (auto* gamma = root_.gammaServiceIfCreated()) gamma->applicationWillTerminate();
    wakeObservers_.clear();
    // Only the tap goes: nothing here waits on a monitor.
    if (auto* keys = root_.brightnessKeysIfCreated()) keys->stop();
    // Extended-range overlays would brighten the screen past the app's life.
    if (auto* overlays = root_.overlaysIfCreated()) overlays->removeAllOverlays();
    // Mirrors end and the app's virtual displays go before the layout goes back.
    root_.teardownVirtualDisplays();
    root_.restoreLayoutForExit();
}

void AppDelegate::terminate() {
    if (finishing_) return;
    if (!applicationShouldTerminate()) return;
    finish(0);
}

void AppDelegate::terminateAfterSignal(int signal) {
    finish(128 + signal);
}

void AppDelegate::finish(int status) {
    if (std::exchange(finishing_, true)) return;
    applicationWillTerminate();
    root_.defaults().flush();
    root_.shutdownNetwork();
    root_.exit(status);
}

}  // namespace lumaren
