/*
 * Fixes the spelling of reported actions and setting keys as compile-time strings, in two
 * namespaces that each end with an array listing their names. Call sites pass a constant to
 * UsageEvents, and code that has to go through the whole set walks the array. The two namespaces
 * share one identifier, the array's name, so that one always needs its qualifier.
 */
#pragma once

#include <array>

// The names the app's call sites report through UsageEvents: the actions of "display_action"
// and the setting keys of "setting_change". The catalogue drops a name it does not know without
// a word, so every call site takes its name from here and a test holds each against the
// catalogue.
namespace vy {

namespace ActionName {
// These go in as the name argument of UsageEvents::action and come out as the event's "action"
// field. The string is what gets reported; renaming the identifier alone changes nothing in the
// reports.
inline constexpr const char* arrange = "arrange";
inline constexpr const char* rotation = "rotation";
inline constexpr const char* disconnect = "disconnect";
inline constexpr const char* reconnect = "reconnect";
inline constexpr const char* xdr = "xdr";
inline constexpr const char* hdr = "hdr";
inline constexpr const char* input = "input";
inline constexpr const char* resolution = "resolution";
// Identifier and string differ in style: the code says mirrorHiDPI, the report says
// "mirror_hidpi". Use the constant rather than typing the name from memory.
inline constexpr const char* mirrorHiDPI = "mirror_hidpi";
inline constexpr const char* virtualCreate = "virtual_create";
inline constexpr const char* virtualEdit = "virtual_edit";
inline constexpr const char* virtualDelete = "virtual_delete";
inline constexpr const char* colorMode = "color_mode";
inline constexpr const char* imageAdjustment = "image_adjustment";
inline constexpr const char* presetCreate = "preset_create";
inline constexpr const char* presetDelete = "preset_delete";
inline constexpr const char* presetEdit = "preset_edit";
inline constexpr const char* applyPreset = "apply_preset";
inline constexpr const char* iccProfile = "icc_profile";
inline constexpr const char* referencePreset = "reference_preset";
inline constexpr const char* mainDisplay = "main_display";
inline constexpr const char* cliInstall = "cli_install";

// The element count is deduced, 22 at present, so nothing ties the list to the constants above. A
// new constant has to be added here by hand; if it is left out the code still compiles, but a loop
// over the array misses it. The elements are plain char pointers, so compare them as std::string
// or std::string_view: == on two pointers compares addresses.
inline constexpr std::array all = {
    arrange,    rotation,        disconnect,   reconnect,     xdr,         hdr,
    input,      resolution,      mirrorHiDPI,  virtualCreate, virtualEdit, virtualDelete,
    colorMode,  imageAdjustment, presetCreate, presetDelete,  presetEdit,  applyPreset,
    iccProfile, referencePreset, mainDisplay,  cliInstall,
};
}  // namespace ActionName

namespace SettingKey {
// These go in as the key argument of UsageEvents::setting and come out as the "key" field. The
// strings mix two styles, "launchAtLogin" beside "cross_edges", so a key's spelling can't be
// worked out from its identifier and must not be made uniform in passing.
inline constexpr const char* launchAtLogin = "launchAtLogin";
inline constexpr const char* showCombinedBrightness = "showCombinedBrightness";
inline constexpr const char* matchBrightnessByLuminance = "matchBrightnessByLuminance";
inline constexpr const char* smoothBrightnessChanges = "smoothBrightnessChanges";
inline constexpr const char* showVolumeSliders = "showVolumeSliders";
inline constexpr const char* showCombinedVolume = "showCombinedVolume";
inline constexpr const char* showConnectionSwitches = "showConnectionSwitches";
inline constexpr const char* showKeepAwakeInMenuBar = "showKeepAwakeInMenuBar";
inline constexpr const char* crossEdges = "cross_edges";
inline constexpr const char* disconnectBuiltinWhenDocked = "disconnectBuiltinWhenDocked";
inline constexpr const char* brightnessKeyTarget = "brightness_key_target";
inline constexpr const char* volumeKeyTarget = "volume_key_target";
inline constexpr const char* shortcutAssigned = "shortcut_assigned";
inline constexpr const char* fineKeys = "fine_keys";
inline constexpr const char* osdStyle = "osd_style";
inline constexpr const char* brightnessRatio = "brightness_ratio";
inline constexpr const char* brightnessSensitivity = "brightness_sensitivity";
inline constexpr const char* autoBrightness = "auto_brightness";
inline constexpr const char* brightnessOffsets = "brightness_offsets";
inline constexpr const char* softwareBrightness = "software_brightness";
inline constexpr const char* volumeControl = "volume_control";
inline constexpr const char* darkMode = "darkMode";
inline constexpr const char* nightShift = "nightShift";
inline constexpr const char* trueTone = "trueTone";
inline constexpr const char* keepAwakeMinutes = "keep_awake_minutes";
// Several keys differ by little: "combined_brightness" and "showCombinedBrightness" are separate
// keys, as are "volume" and "volume_control". Mixing up two of them still compiles, and both are
// in the list below, so a check against that list doesn't notice.
inline constexpr const char* brightness = "brightness";
inline constexpr const char* combinedBrightness = "combined_brightness";
inline constexpr const char* volume = "volume";
inline constexpr const char* combinedVolume = "combined_volume";

// Kept by hand like the action list, with 29 entries for the 29 keys above; add a new key in both
// places.
inline constexpr std::array all = {
    launchAtLogin,
    showCombinedBrightness,
    matchBrightnessByLuminance,
    smoothBrightnessChanges,
    showVolumeSliders,
    showCombinedVolume,
    showConnectionSwitches,
    showKeepAwakeInMenuBar,
    crossEdges,
    disconnectBuiltinWhenDocked,
    brightnessKeyTarget,
    volumeKeyTarget,
    shortcutAssigned,
    fineKeys,
    osdStyle,
    brightnessRatio,
    brightnessSensitivity,
    autoBrightness,
    brightnessOffsets,
    softwareBrightness,
    volumeControl,
    darkMode,
    nightShift,
    trueTone,
    keepAwakeMinutes,
    brightness,
    combinedBrightness,
    volume,
    combinedVolume,
};
}  // namespace SettingKey

}  // namespace vy
