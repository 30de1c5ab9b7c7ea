#pragma once

// What the preset store calls in the services around it, one small interface per service. The
// composition root hands over the real services (through the adapters in PresetAdapters.hpp
// where a service's own shape differs); a missing one is simply not called, and what it would
// have answered reads as "nothing there". Everything here runs on the main loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "LumarenApp/color/GammaAdjustment.hpp"
#include "LumarenApp/color/ICCProfile.hpp"
#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/settings/KeyboardShortcut.hpp"
#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class DisplayInfo;

// The display list.
class PresetDisplayListCalls {
public:
    virtual ~PresetDisplayListCalls() = default;
    // The shared list, in its order (online and not).
    virtual DisplayList displays() = 0;
    // Rebuilds the list from the window server; nothing when the display list is gone.
    virtual void refreshDisplays() = 0;
    // The display's current mode as the window server reports it now.
    virtual std::optional<DisplayMode> currentMode(platform::DisplayID display) = 0;
};

// Mode switching.
class PresetResolutionCalls {
public:
    virtual ~PresetResolutionCalls() = default;
    // True when the display ended up in the mode.
    virtual platform::Task<bool> setDisplayMode(DisplayMode mode, platform::DisplayID display) = 0;
};

// Brightness.
class PresetBrightnessCalls {
public:
    virtual ~PresetBrightnessCalls() = default;
    // Starts a ramp to `value` on the display's 0…100 scale (above 100 with Extra Brightness),
    // as a change by hand, and returns at once.
    virtual void setBrightnessSmooth(double value, const std::shared_ptr<DisplayInfo>& display,
                                     double duration) = 0;
};

// The HDR switch.
class PresetHDRCalls {
public:
    virtual ~PresetHDRCalls() = default;
    virtual bool isEligibleForHDRToggle(const DisplayInfo& display) = 0;
    virtual bool isHDREnabled(const DisplayInfo& display) = 0;
    // True when the switch was accepted and succeeded.
    virtual platform::Task<bool> applyHDRPreference(bool on,
                                                    std::shared_ptr<DisplayInfo> display) = 0;
};

// Moving a display in the layout.
class PresetArrangementCalls {
public:
    virtual ~PresetArrangementCalls() = default;
    // Moves the display's top-left corner there (global points); true on success.
    virtual platform::Task<bool> setPosition(std::int64_t x, std::int64_t y,
                                             platform::DisplayID display) = 0;
};

// Image adjustments.
class PresetGammaCalls {
public:
    virtual ~PresetGammaCalls() = default;
    // The adjustment saved for the display, none when nothing is saved.
    virtual std::optional<GammaAdjustment> loadSavedState(const DisplayInfo& display) = 0;
    // Saves the adjustment and fades to it; returns at once.
    virtual void set(const GammaAdjustment& adjustment, const DisplayInfo& display,
                     double fade) = 0;
};

// A display's built-in reference presets.
class PresetReferencePresetCalls {
public:
    virtual ~PresetReferencePresetCalls() = default;
    // (index, name) of the display's valid reference presets, in the service's order.
    virtual std::vector<std::pair<std::int64_t, std::string>> presets(
        platform::DisplayID display) = 0;
    virtual std::optional<std::int64_t> activePresetIndex(platform::DisplayID display) = 0;
    // True when the preset with that index became active.
    virtual bool setActivePreset(std::int64_t index, platform::DisplayID display) = 0;
};

// Colour profiles.
class PresetColorProfileCalls {
public:
    virtual ~PresetColorProfileCalls() = default;
    // The file path of the display's current profile.
    virtual std::optional<std::string> currentProfilePath(platform::DisplayID display) = 0;
    // The profile in that file; none when the file is gone or is no profile.
    virtual std::optional<ICCProfile> loadProfile(const std::string& path) = 0;
    // Called off the main loop: the colour system can block.
    virtual bool applyProfile(const ICCProfile& profile, platform::DisplayID display) = 0;
};

// Physical displays held out of the layout.
class PresetConnectionCalls {
public:
    virtual ~PresetConnectionCalls() = default;
    // The UUIDs of the held-off records, in the order they were recorded.
    virtual std::vector<std::string> disconnectedUUIDs() = 0;
    // One record has exactly that UUID.
    virtual bool isDisconnected(const std::string& uuid) = 0;
    // Brings the display back and switches its input back; the outcome is not needed.
    virtual platform::Task<void> reconnect(std::string uuid) = 0;
    // Takes the display out of the layout as a preset asks; the outcome is not needed.
    virtual platform::Task<void> disconnect(std::shared_ptr<DisplayInfo> display) = 0;
};

// The app's own virtual displays.
class PresetVirtualDisplayCalls {
public:
    // One configured virtual display.
    struct Config {
        std::string id;           // the configuration's UUID
        std::string displayUUID;  // the identity presets store it under ("0000EEEE-…00000000")
        bool operator==(const Config&) const = default;
    };

    virtual ~PresetVirtualDisplayCalls() = default;
    // In stored order.
    virtual std::vector<Config> configs() = 0;
    // The configuration ids whose virtual display exists now.
    virtual std::set<std::string> activeConfigIDs() = 0;
    // The display is one of the app's virtual displays (vendor 0xEEEE or a live one's number).
    virtual bool isVirtualDisplay(platform::DisplayID display) = 0;
    // The identity presets store the display under: for a display of vendor 0xEEEE whose model
    // and serial numbers are the two big-endian halves of the first eight bytes of a
    // configuration's id, that (first) configuration's displayUUID; else the display's own UUID.
    virtual std::string presetUUID(const DisplayInfo& display) = 0;
    // The refresh rate of the configuration the display belongs to (matched as above).
    virtual std::optional<double> configuredRefreshRate(platform::DisplayID display) = 0;
    // Puts the configuration's refresh rate back at the display's current size; nothing when
    // the display has no configuration or no current mode.
    virtual platform::Task<void> applyConfiguredRefreshRate(platform::DisplayID display) = 0;
    // Creates (on) or destroys (off, waiting for it to go offline) the configuration's display;
    // true on success. Bounded in time by the service.
    virtual platform::Task<bool> setActive(bool on, std::string configID) = 0;
};

// Mirrored HiDPI.
class PresetMirrorCalls {
public:
    virtual ~PresetMirrorCalls() = default;
    // The (width, height) sizes mirroring offers beyond the display's largest HiDPI mode.
    virtual std::vector<std::pair<std::int64_t, std::int64_t>> beyondCapStops(
        const DisplayInfo& display) = 0;
    // Forgets the display's remembered mirrored size.
    virtual void forgetSaved(const DisplayInfo& display) = 0;
    // The display is shown through a mirror virtual display now.
    virtual bool isMirrored(platform::DisplayID display) = 0;
    // Takes the display out of its mirror; true when it shows its own modes again. Bounded.
    virtual platform::Task<bool> restore(platform::DisplayID display) = 0;
    // Shows the display at that HiDPI size (points) through a mirror virtual display; true on
    // success. Bounded.
    virtual platform::Task<bool> performApplyAction(std::shared_ptr<DisplayInfo> display,
                                                    std::int64_t width, std::int64_t height) = 0;
};

// The settings store.
class PresetSettingsCalls {
public:
    virtual ~PresetSettingsCalls() = default;
    // The app's support folder.
    virtual std::filesystem::path supportDir() = 0;
    // Writes the value compact to the file in the support folder, whole and atomically, off the
    // loop; `done` runs on the loop with whether the file has it.
    virtual void save(const nlohmann::ordered_json& value, const std::string& filename,
                      std::function<void(bool written)> done) = 0;
    virtual std::optional<KeyboardShortcut> hidpiShortcut() = 0;
    // Clears the HiDPI toggle's shortcut and stores that as the setting itself does.
    virtual void clearHiDPIShortcut() = 0;
};

// The services the preset store calls; none owned, each may be missing.
struct PresetNeighbours {
    PresetDisplayListCalls* displayList = nullptr;
    PresetResolutionCalls* resolution = nullptr;
    PresetBrightnessCalls* brightness = nullptr;
    PresetHDRCalls* hdr = nullptr;
    PresetArrangementCalls* arrangement = nullptr;
    PresetGammaCalls* gamma = nullptr;
    PresetReferencePresetCalls* referencePresets = nullptr;
    PresetColorProfileCalls* colorProfiles = nullptr;
    PresetConnectionCalls* connections = nullptr;
    PresetVirtualDisplayCalls* virtualDisplays = nullptr;
    PresetMirrorCalls* mirror = nullptr;
    PresetSettingsCalls* settings = nullptr;
    // The global hot keys; until they exist a sync goes nowhere.
    HotkeyRegistrationCalls* hotkeys = nullptr;
    vy::UsageEvents* usage = nullptr;
};

}  // namespace lumaren
