#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/settings/KeyboardShortcut.hpp"
#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "Platform/HotKeys.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Screens.hpp"
#include "Platform/Workspace.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class SettingsService;

// What the global hot keys need of the presets: their shortcuts in list order, whether one is
// being applied, and applying one. The preset service provides it.
class HotkeyPresets {
public:
    struct Entry {
        std::string id;  // the preset's UUID
        std::optional<KeyboardShortcut> shortcut;
    };
    virtual ~HotkeyPresets() = default;
    virtual std::vector<Entry> presetShortcuts() = 0;
    virtual bool isApplying() = 0;
    // Starts applying the preset with that id (a task on the main loop).
    virtual void applyPreset(const std::string& id) = 0;
};

// Turns the user's keyboard shortcuts into system-wide hot keys and runs their actions: apply a
// preset, step brightness, press the system's volume and mute keys, switch the display under
// the pointer between the HiDPI and 1x form of its resolution. Brightness and volume repeat
// while held, for at most kRepeatLimit. Registration is rebuilt from scratch whenever
// shortcuts change, and suspended while a shortcut recorder is open. Main loop only.
class HotkeyService final : public HotkeyRegistrationCalls {
public:
    // The four characters every hot key is registered with.
    static constexpr std::uint32_t kSignature = 0x546F766B;  // 'Tovk'
    static constexpr double kRepeatLimit = 5.0;
    // System media key types.
    static constexpr int kSoundUp = 0;
    static constexpr int kSoundDown = 1;
    static constexpr int kMute = 7;

    struct Preset {
        std::string id;
        bool operator==(const Preset&) const = default;
    };
    struct Brightness {
        bool up = true;
        bool operator==(const Brightness&) const = default;
    };
    struct Volume {
        bool up = true;
        bool operator==(const Volume&) const = default;
    };
    struct HiDPIToggle {
        bool operator==(const HiDPIToggle&) const = default;
    };
    struct MuteVolume {
        bool operator==(const MuteVolume&) const = default;
    };
    using Target = std::variant<Preset, Brightness, Volume, HiDPIToggle, MuteVolume>;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::HotKeys& hotKeys;
        platform::Input& input;          // the pointer
        platform::Screens& screens;      // the screen under it
        platform::Workspace& workspace;  // the beep
        vy::UsageEvents& usage;
        // The six fixed-action shortcuts; none: only the presets' are registered.
        SettingsService* settings = nullptr;
        // None until the preset service is there.
        HotkeyPresets* presets = nullptr;
        std::function<DisplayList()> displays;
        // One brightness step of the brightness keys' targets.
        std::function<void(bool up)> adjustBrightness;
        // Posts a system media key (kSoundUp, kSoundDown, kMute).
        std::function<void(int keyType)> postMediaKey;
        // Switches a display's mode; the result of the switch.
        std::function<platform::Task<bool>(DisplayMode, platform::DisplayID)> setDisplayMode;
    };

    explicit HotkeyService(Dependencies dependencies);
    ~HotkeyService() override;
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    // Unregisters every hot key and registers the current shortcuts again; stops a running
    // repeat (the held key's release would name an id that is gone).
    void syncRegistrations() override;
    // The settings store is made after the hot keys (it calls them back).
    void useSettings(SettingsService* settings) { deps_.settings = settings; }
    // Wired when the preset service is there.
    void usePresets(HotkeyPresets* presets) { deps_.presets = presets; }
    // A shortcut recorder opens or closes.
    void suspend();
    void resume();

    // The HiDPI (or 1x) form of `current` among `modes`: same point size, the other density,
    // the refresh rate within 1 Hz (or unknown on either side), else the fastest.
    static std::optional<DisplayMode> hiDPITwin(const DisplayMode& current,
                                                const std::vector<DisplayMode>& modes);

    // Read access for tests and diagnostics.
    int suspensions() const { return suspensions_; }
    std::uint32_t nextID() const { return nextID_; }
    std::map<std::uint32_t, Target> registrations() const;
    bool repeating() const { return repeatTimer_.active(); }
    // Sets the next id (tests of the wrap-around).
    void setNextIDForTesting(std::uint32_t id) { nextID_ = id; }

private:
    struct Registration {
        platform::HotKeyRef ref = 0;
        Target target;
    };
    void registerShortcut(const KeyboardShortcut& shortcut, Target target);
    void installHandlerIfNeeded();
    void fire(std::uint32_t id);
    void releaseHeld(std::uint32_t id);
    void startRepeat(std::function<void()> action);
    void stopRepeat();
    void toggleHiDPIUnderCursor();
    platform::Task<void> switchMode(DisplayMode mode, platform::DisplayID display, double since);

    Dependencies deps_;
    bool handlerInstalled_ = false;
    std::map<std::uint32_t, Registration> registrations_;
    std::uint32_t nextID_ = 1;
    int suspensions_ = 0;
    platform::ScopedTimer repeatTimer_;
    double repeatDeadline_ = 0;
    std::function<void()> repeatAction_;
    platform::TaskSet tasks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
