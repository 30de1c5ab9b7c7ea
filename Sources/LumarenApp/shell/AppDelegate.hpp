#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LumarenApp/shell/InstanceLock.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/UserDefaults.hpp"

namespace lumaren {

class CompositionRoot;
class WakeRestore;
class WakeSteps;

// The hidden panel's window surface, renewed after a wake. The panel provides it.
class PanelSurface {
public:
    virtual ~PanelSurface() = default;
    // Nothing while the panel is shown or absent.
    virtual void renewPanelSurface() = 0;
};

// What would outlive the process on screen of mirrored HiDPI and the user's virtual displays,
// taken down at quit. The virtual-display services provide it.
class VirtualDisplayTeardown {
public:
    virtual ~VirtualDisplayTeardown() = default;
    // Every mirroring onto the app's virtual display undone.
    virtual void teardownAll() = 0;
    // Every user-defined virtual display dropped.
    virtual void destroyAll() = 0;
};

// The app's delegate: launch, the single-instance lock, the display services in their fixed
// order, and the way out. Main loop only; it lives until the process ends.
class AppDelegate {
public:
    // The remembered HiDPI sizes of mirrored displays, dropped after a crashed layout was
    // put back.
    static constexpr const char* kMirroredLooksLike = "lumaren.mirroredLooksLike";
    static constexpr const char* kDidMigrateLegacyDefaults = "lumaren.didMigrateLegacyDefaults";

    // Moves legacy settings keys before any service can read one.
    explicit AppDelegate(CompositionRoot& root);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Once: every "vy.<name>" key becomes "lumaren.<name>" unless that key is already there
    // (its value wins); the old key goes either way. True when it ran now.
    static bool migrateLegacyDefaultsNamespace(platform::UserDefaults& defaults);

    // The event loop runs: start the services (and, outside the demonstration mode, the lock
    // and the display services).
    void applicationDidFinishLaunching();
    // Returns true holding the lock. Otherwise the app is already quitting: silently with 0
    // when another instance holds the lock, with an error when the lock can't be had at all.
    bool takeInstanceLock();
    // The display services, in their fixed order. Runs once.
    void startDisplayServices();
    // Arms the brightness and volume key tap when the app is trusted, else checks again at 1 s
    // and 3 s.
    void armKeyTap();

    // Installs the wake handler `onWake`: the wake restore.
    void setupStartupBehavior();

    // Takes down what the display services started, step by step in their fixed order.
    void applicationWillTerminate();

    // Quit as the user asks for it: the question first (the services delegate's); quits with
    // 0 once it is answered, unless cancelled (then `declined` runs). Once the quit is
    // confirmed and the teardown done, the confirmed-quit steps run.
    void terminate(std::function<void()> declined = {});
    // A termination signal: no question; the status is 128 + the signal's number.
    void terminateAfterSignal(int signal);
    // The event loop ends on its own (the session ends): the teardown, without a question.
    void eventLoopEnding();

    // A step that runs only once a quit the user asked for is confirmed, after the teardown
    // (never on a cancelled quit, a signal or the loop ending on its own).
    void addConfirmedQuitStep(std::function<void()> step);
    void setPanelSurface(PanelSurface* surface) { panelSurface_ = surface; }
    void setVirtualDisplayTeardown(VirtualDisplayTeardown* teardown) {
        virtualDisplays_ = teardown;
    }

    // The display-services start and the teardown, step by step in their fixed order, each
    // logged (debug) by its name as it begins.
    using Step = std::pair<std::string, std::function<void()>>;

    bool started() const { return started_; }
    // None before step 11 of the start.
    WakeRestore* wakeRestore() { return wakeRestore_.get(); }

private:
    // The way out's deadline and what ends with its beginning: from here nothing new begins.
    void beginWayOut();
    void finish(int status, bool confirmed);
    std::vector<Step> startSteps();
    std::vector<Step> teardownSteps();
    // A wake notification: `systemWake` for the system's own.
    void wakeNotification(bool systemWake);

    CompositionRoot& root_;
    bool started_ = false;
    // The control socket listens: set by the start step that opens it.
    bool controlSocketUp_ = false;
    const bool defaultsMigrated_;
    bool finishing_ = false;
    // Never released: the lock ends with the process.
    std::optional<InstanceLock> instanceLock_;
    // The sleep and wake observers, registered after the display engine's own.
    std::vector<platform::Connection> wakeObservers_;
    std::unique_ptr<WakeSteps> wakeSteps_;
    std::unique_ptr<WakeRestore> wakeRestore_;
    std::function<void()> onWake_;
    PanelSurface* panelSurface_ = nullptr;
    VirtualDisplayTeardown* virtualDisplays_ = nullptr;
    std::vector<std::function<void()>> confirmedQuitSteps_;
    bool tornDown_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaren
