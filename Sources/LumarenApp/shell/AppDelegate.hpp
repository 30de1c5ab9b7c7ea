#pragma once

#include <optional>
#include <vector>

#include "InstanceLock.hpp"
#include "Signal.hpp"
#include "UserDefaults.hpp"

namespace lumaren {

class CompositionRoot;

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

    // The quit question, asked by the services delegate.
    bool applicationShouldTerminate();
    // Takes down what the display services started.
    void applicationWillTerminate();

    // Quit as the user asks for it: the question first; quits with 0 unless cancelled.
    void terminate();
    // A termination signal: no question; the status is 128 + the signal's number.
    void terminateAfterSignal(int signal);

    bool started() const { return started_; }
    bool defaultsMigrated() const { return defaultsMigrated_; }

private:
    void finish(int status);

    CompositionRoot& root_;
    bool started_ = false;
    const bool defaultsMigrated_;
    bool finishing_ = false;
    // Never released: the lock ends with the process.
    std::optional<InstanceLock> instanceLock_;
    // The sleep observers, registered after the display engine's own.
    std::vector<platform::Connection> wakeObservers_;
};

}  // namespace lumaren
