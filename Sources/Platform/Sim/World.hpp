#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ColorProfiles.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/Sim/ColorModeRecord.hpp"
#include "Platform/Sim/InputAudioRecord.hpp"
#include "Platform/Sim/MonitorRecord.hpp"
#include "Platform/Sim/NativeBrightnessRecord.hpp"
#include "Platform/Sim/ProcessIdentity.hpp"
#include "Platform/Sim/ScreenEffectsRecord.hpp"
#include "Platform/Sim/SystemRecord.hpp"
#include "Platform/WindowServer.hpp"

// The simulated machine's world: everything the "OS" keeps, as plain records that read and
// write as the JSON of world.json. Each facet of a display is its own record so later facets
// (I2C buses, monitors, brightness) add records without touching these.
namespace lumaren::sim {

// The longest side of a mode a world may hold, in points and in pixels: what a display of this
// machine can show. A world with a mode outside 1 to this is refused as a whole.
inline constexpr std::uint32_t kLargestModeSide = 16384;

// One entry of a display's private mode table; the public list derives from it.
struct ModeEntry {
    std::int32_t id = 0;
    std::uint32_t flags = 0;  // ModeRecord flags and the native flag
    std::uint32_t width = 0;  // points, unrotated
    std::uint32_t height = 0;
    std::uint16_t refresh = 0;   // whole Hz, as the private record carries it
    float density = 1.0f;        // pixels per point
    std::optional<double> rate;  // the public list's refresh when it is not whole Hz
    bool listed = true;          // in the public list ("public"); the others are hidden
    bool lowResDup = false;      // listed only when low-resolution duplicates are asked for
    bool usable = true;          // usable for the desktop
    bool listTwice = false;      // appears twice in the public list, with one id
    bool fromOverride = false;   // added by the display's override file at its last probe

    std::uint32_t pixelWidth() const;
    std::uint32_t pixelHeight() const;
    double refreshRate() const { return rate.value_or(refresh); }
    platform::WindowServerMode publicMode() const;
    bool operator==(const ModeEntry&) const = default;
};

struct Origin {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Origin&) const = default;
};

// How far from (0, 0) a display's origin may lie on either axis, in points. A world with an
// origin beyond is refused, the window server refuses to configure one, and where it places a
// display itself it keeps it within: the sums of origins, shifts and sizes in the layout then
// never leave 32 bits.
inline constexpr std::int32_t kLargestOrigin = 100'000'000;

inline bool withinReach(std::int64_t coordinate) {
    return coordinate >= -kLargestOrigin && coordinate <= kLargestOrigin;
}

// (x, y), each coordinate brought within ±kLargestOrigin.
Origin originWithinReach(std::int64_t x, std::int64_t y);

// The fields one configuration scope keeps for a display. Unset fields fall through to the
// next wider scope.
struct ConfigFields {
    std::optional<std::int32_t> mode;
    std::optional<Origin> origin;
    std::optional<std::string> mirror;  // the master's key; "" mirrors nothing

    bool empty() const { return !mode && !origin && !mirror; }
    bool operator==(const ConfigFields&) const = default;
};

struct AppOnlyConfig {
    ProcessIdentity owner;
    ConfigFields fields;
    bool operator==(const AppOnlyConfig&) const = default;
};

struct DisplayConfig {
    ConfigFields permanent;
    ConfigFields session;
    std::vector<AppOnlyConfig> appOnly;  // oldest first; the newest writer wins
    bool operator==(const DisplayConfig&) const = default;
};

enum class DisplayKind { builtin, external, virtualDisplay };

struct DisplayIdentity {
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::optional<std::string> uuid;
    std::string name;  // the screen's localized name
    double widthMM = 0;
    double heightMM = 0;
    bool operator==(const DisplayIdentity&) const = default;
};

struct ScreenTraits {
    double menuBar = 24;                 // points
    std::optional<double> notchMenuBar;  // a notched panel's menu bar, in modes that use the notch
    double edrPotential = 1.0;
    bool operator==(const ScreenTraits&) const = default;
};

// What the display's registry entries carry (physical displays only).
struct RegistryTraits {
    std::string productName;
    std::string edidUUID;
    std::optional<double> luminanceMax;                  // nits
    bool luminanceFixedPoint = false;                    // "Max" written as nits × 65536
    std::optional<std::pair<int, int>> variableRefresh;  // minimum and maximum Hz
    std::string location;                                // "Embedded" or "External"
    bool operator==(const RegistryTraits&) const = default;
};

struct GammaState {
    ProcessIdentity owner;
    std::vector<float> red, green, blue;  // as written, at most the display's capacity
    std::optional<platform::GammaFormula> formula;
};

struct VirtualTraits {
    ProcessIdentity owner;
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    bool hiDPI = false;
    std::vector<platform::VirtualDisplayMode> declared;
    bool live = false;    // settings applied: the display is in the layout
    bool minted = false;  // its full mode list is published
};

// The colour profiles the OS keeps for a display, by profile id ("1" is the default profile).
struct DisplayProfiles {
    std::map<std::string, std::string> factory;  // system paths
    std::map<std::string, platform::ProfileLocation> custom;
    bool operator==(const DisplayProfiles&) const = default;
};

struct DisplayRecord {
    std::string key;
    platform::DisplayID number = 0;
    DisplayKind kind = DisplayKind::external;
    bool plugged = true;
    bool asleep = false;          // still asleep after the system woke (a late display)
    bool droppedBySleep = false;  // left at sleep, rejoins after wake
    // Taken out of the layout by software while plugged in ("heldOut" in the world, written
    // only when set); stays out until it is put back or unplugged.
    bool heldOut = false;
    bool rotatable = true;
    std::int32_t rotation = 0;  // degrees, kept permanently
    DisplayIdentity identity;
    std::uint32_t nativeWidth = 0;
    std::uint32_t nativeHeight = 0;
    std::int32_t defaultMode = 0;
    std::optional<Origin> defaultOrigin;  // where it sits without a configured origin
    std::vector<ModeEntry> modes;
    DisplayConfig config;
    std::optional<std::int32_t> holdMode;  // shown until a late private switch lands
    ScreenTraits screen;
    std::optional<RegistryTraits> registry;
    std::map<std::string, double> info;  // the information dictionary's numbers
    std::uint32_t gammaCapacity = 1024;
    std::optional<GammaState> gamma;
    std::optional<VirtualTraits> virtualDisplay;
    std::optional<I2CTraits> i2c;  // physical displays: the framebuffer's buses and monitor
    std::optional<NativeBrightnessState> native;  // brightness the OS itself drives
    // The monitor-panel service's record of the display (reference presets), kept as written:
    // the service hands its values over as they are, mistyped ones included.
    std::optional<nlohmann::json> panel;
    std::optional<ColorModeState> colorModes;  // encodings it can be driven in
    std::optional<DisplayProfiles> profiles;   // physical displays
    // The desktop picture's file name in "/Library/Desktop Pictures" once the user picked one
    // ("wallpaper" in the world, written only when set); else the seeded "<key>.png".
    std::optional<std::string> wallpaper;

    bool isVirtual() const { return kind == DisplayKind::virtualDisplay; }
    const ModeEntry* mode(std::int32_t id) const;
    // In the layout: plugged and not away for sleep or on another input, or a virtual display
    // with its settings.
    bool inLayout() const;
    // Its monitor shows another input: out of the layout, its registry entries stay.
    bool awayOnInput() const;
};

struct FaultSetting {
    std::string value;
    std::optional<int> count;  // fires this many times, then clears itself
    bool operator==(const FaultSetting&) const = default;
};

struct World {
    int format = 1;
    std::uint64_t seed = 1;
    std::vector<DisplayRecord> displays;
    std::map<std::string, FaultSetting> faults;
    bool asleep = false;
    std::string mainDisplay;  // key of the main display, kept when no display sits at (0, 0)
    std::uint32_t nextVirtualNumber = 0x100;
    std::uint32_t virtualCreations = 0;
    double dockSize = 64;
    bool menuBarAutoHide = false;
    SystemRecord system;
    ScreenEffectsState effects;
    AudioRecord audio;
    InputRecord input;

    DisplayRecord* find(platform::DisplayID number);
    const DisplayRecord* find(platform::DisplayID number) const;
    DisplayRecord* findKey(const std::string& key);
    const DisplayRecord* findKey(const std::string& key) const;
};

// The JSON of world.json. Reading throws nlohmann::json exceptions on a malformed world.
nlohmann::json worldToJson(const World& world);
World worldFromJson(const nlohmann::json& json);
void to_json(nlohmann::json& j, const DisplayRecord& d);
void from_json(const nlohmann::json& j, DisplayRecord& d);
void to_json(nlohmann::json& j, const FaultSetting& f);
void from_json(const nlohmann::json& j, FaultSetting& f);

// The mode a display shows by its configuration: the newest app-only value, else session,
// else permanent, else its default; an id the table no longer has falls back to the default.
std::int32_t configuredMode(const DisplayRecord& display);
std::optional<Origin> configuredOrigin(const DisplayRecord& display);
std::string configuredMirror(const DisplayRecord& display);  // key, "" for none

const char* scopeName(platform::ConfigScope scope);

}  // namespace lumaren::sim
