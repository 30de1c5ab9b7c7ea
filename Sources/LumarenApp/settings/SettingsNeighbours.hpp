#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "LumarenApp/settings/KeyboardShortcut.hpp"

namespace lumaren {

// Which displays the brightness keys drive; stored as the raw value.
enum class BrightnessKeyTarget { underCursor, allDisplays, selected };
// Which displays the volume keys drive; stored as the raw value.
enum class VolumeKeyTarget { audioOutput, selected };

inline constexpr std::array<BrightnessKeyTarget, 3> kAllBrightnessKeyTargets = {
    BrightnessKeyTarget::underCursor, BrightnessKeyTarget::allDisplays,
    BrightnessKeyTarget::selected};
inline constexpr std::array<VolumeKeyTarget, 2> kAllVolumeKeyTargets = {
    VolumeKeyTarget::audioOutput, VolumeKeyTarget::selected};

std::string_view rawValue(BrightnessKeyTarget target);
std::string_view rawValue(VolumeKeyTarget target);
std::optional<BrightnessKeyTarget> parseBrightnessKeyTarget(std::string_view raw);
std::optional<VolumeKeyTarget> parseVolumeKeyTarget(std::string_view raw);

// What the settings store drives in other services. Each is optional: a service that is not
// there is skipped.
class EdgeCrossingControl {
public:
    virtual ~EdgeCrossingControl() = default;
    // Harmless when already running or already stopped.
    virtual void start() = 0;
    virtual void stop() = 0;
};

class HotkeyRegistrations {
public:
    virtual ~HotkeyRegistrations() = default;
    // Unregisters every global hot key and registers them again from the current shortcuts.
    virtual void syncRegistrations() = 0;
};

class PresetShortcuts {
public:
    virtual ~PresetShortcuts() = default;
    // Takes the key combination away from every preset that has it (saving the presets when
    // one changed), then re-registers all global hot keys.
    virtual void stealShortcutFromPresets(const KeyboardShortcut& shortcut) = 0;
};

}  // namespace lumaren
