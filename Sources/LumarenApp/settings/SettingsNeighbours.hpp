#pragma once

#include <optional>
#include <string>

#include "LumarenApp/settings/KeyboardShortcut.hpp"
#include "Platform/Runtime/Published.hpp"

namespace lumaren {

// What the settings store and the About page call in other services. Each is optional: a
// service that is not there is skipped.
class EdgeCrossingCalls {
public:
    virtual ~EdgeCrossingCalls() = default;
    // Harmless when already running or already stopped.
    virtual void start() = 0;
    virtual void stop() = 0;
};

class HotkeyRegistrationCalls {
public:
    virtual ~HotkeyRegistrationCalls() = default;
    // Unregisters every global hot key and registers them again from the current shortcuts.
    virtual void syncRegistrations() = 0;
};

class PresetShortcutCalls {
public:
    virtual ~PresetShortcutCalls() = default;
    // Takes the key combination away from every preset that has it (saving the presets when
    // one changed), then re-registers all global hot keys.
    virtual void stealShortcutFromPresets(const KeyboardShortcut& shortcut) = 0;
};

// What the panel's update row and the About page use of the update front-end. Main loop only.
class UpdateServiceCalls {
public:
    virtual ~UpdateServiceCalls() = default;

    // The newer version the last check found; none until one is found. The update row shows
    // while it is set.
    virtual platform::Published<std::optional<std::string>>& latestVersion() = 0;
    // The running version.
    virtual std::string currentVersion() const = 0;
    // Opens the download page when an update is known; otherwise checks and tells the user.
    virtual void installUpdate() = 0;
};

}  // namespace lumaren
