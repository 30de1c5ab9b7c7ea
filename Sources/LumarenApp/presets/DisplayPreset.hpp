#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "LumarenApp/color/GammaAdjustment.hpp"
#include "LumarenApp/settings/KeyboardShortcut.hpp"

namespace lumaren {

// A display's colour setting as a preset keeps it: one of the display's built-in reference
// presets (by index and name), or a colour profile by the path of its file.
struct PresetColor {
    struct ReferencePreset {
        std::int64_t index = 0;
        std::string name;
        bool operator==(const ReferencePreset&) const = default;
    };
    struct Profile {
        std::string path;
        bool operator==(const Profile&) const = default;
    };
    std::variant<ReferencePreset, Profile> value;

    static PresetColor referencePreset(std::int64_t index, std::string name) {
        return {ReferencePreset{index, std::move(name)}};
    }
    static PresetColor profile(std::string path) { return {Profile{std::move(path)}}; }

    const ReferencePreset* asReferencePreset() const {
        return std::get_if<ReferencePreset>(&value);
    }
    const Profile* asProfile() const { return std::get_if<Profile>(&value); }
    bool operator==(const PresetColor&) const = default;

    // The index to activate for a saved (index, name) among a display's reference presets: the
    // exact pair first, else the first preset of that name (the display may have renumbered
    // them), else none.
    static std::optional<std::int64_t> referencePresetIndex(
        std::int64_t index, const std::string& name,
        const std::vector<std::pair<std::int64_t, std::string>>& presets);
};

// The kinds of setting a preset can hold, in the order every walk over all of them uses.
enum class PresetCapture {
    resolution,
    brightness,
    arrangement,
    imageAdjustment,
    hdr,
    connection,
    color
};
inline constexpr std::array<PresetCapture, 7> kAllPresetCaptures = {
    PresetCapture::resolution,  PresetCapture::brightness,
    PresetCapture::arrangement, PresetCapture::imageAdjustment,
    PresetCapture::hdr,         PresetCapture::connection,
    PresetCapture::color};
std::string_view rawValue(PresetCapture capture);

// How an entry's saved resolution is reached: a mode of the list handed in (by position),
// through a mirror virtual display at that HiDPI size, or not at all.
struct PresetResolutionRoute {
    enum class Kind { mode, mirror, unavailable };
    Kind kind = Kind::unavailable;
    std::size_t index = 0;  // for `mode`

    static PresetResolutionRoute mode(std::size_t index) { return {Kind::mode, index}; }
    static PresetResolutionRoute mirror() { return {Kind::mirror, 0}; }
    static PresetResolutionRoute unavailable() { return {Kind::unavailable, 0}; }
    bool operator==(const PresetResolutionRoute& other) const {
        return kind == other.kind && (kind != Kind::mode || index == other.index);
    }
    // "mode(3)", "mirror" or "unavailable", as the log shows it.
    std::string text() const;
};

// One mode as the route sees it.
struct PresetModeShape {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool isHiDPI = false;
};

// One display's part of a preset. Everything after `displayUUID` is optional: an absent field
// means the entry does not hold that setting.
struct DisplayPresetEntry {
    std::string id = {};  // upper-case UUID
    std::string displayUUID = {};
    std::optional<std::int64_t> width = {};
    std::optional<std::int64_t> height = {};
    std::optional<bool> isHiDPI = {};
    std::optional<double> refreshRate = {};
    std::optional<double> brightness = {};  // fraction: the 0…100 scale over 100, not clamped
    std::optional<double> arrangementX = {};
    std::optional<double> arrangementY = {};
    std::optional<GammaAdjustment> imageAdjustment = {};
    std::optional<bool> hdr = {};
    std::optional<bool> connected = {};
    std::optional<PresetColor> color = {};

    bool operator==(const DisplayPresetEntry&) const = default;

    // "1920×1080 HiDPI", "1920×1080", or "—" without a size.
    std::string resolutionLabel() const;
    // None when the entry holds no resolution.
    std::optional<PresetResolutionRoute> resolutionRoute(
        const std::vector<PresetModeShape>& modes,
        const std::vector<std::pair<std::int64_t, std::int64_t>>& mirrorStops) const;
    // Whether the entry holds the capture's marker field.
    bool holds(PresetCapture capture) const;
    // Drops every field the capture writes.
    void clear(PresetCapture capture);
};

// Which displays a preset wants connected and which it wants off, against what is online and
// held off now; display UUIDs in canonical form, in entry order, not de-duplicated.
struct PresetConnectionPlan {
    std::vector<std::string> toConnect;
    std::vector<std::string> toDisconnect;
    bool operator==(const PresetConnectionPlan&) const = default;
};

// A named snapshot of several displays.
struct DisplayPreset {
    std::string id = {};  // upper-case UUID
    std::string name = {};
    std::string icon = {};
    std::optional<std::string> colorName = {};
    std::vector<DisplayPresetEntry> displays = {};
    std::optional<KeyboardShortcut> shortcut = {};

    bool operator==(const DisplayPreset&) const = default;

    bool includesImageAdjustment() const;
    // A capture is included when some entry holds its marker field.
    std::set<PresetCapture> includedCaptures() const;
    bool includes(PresetCapture capture) const;
    PresetConnectionPlan connectionPlan(const std::set<std::string>& online,
                                        const std::set<std::string>& disconnected) const;
};

// The identity presets compare displays by: one of the app's own virtual displays (a UUID whose
// upper-case form begins "0000EEEE-") has its last eight hex digits zeroed, in upper case; any
// other text stays exactly as it is.
std::string canonicalDisplayUUID(std::string_view text);
// A UUID written 8-4-4-4-12 in either case, as upper case; none for anything else.
std::optional<std::string> normalizedUUID(std::string_view text);

// ---- JSON ----
// Writing: keys in field order, absent fields left out, UUIDs upper case. Reading: required keys
// must be there, the others may be missing or null, unknown keys are ignored; one bad field
// fails the read of its record with a short reason.
nlohmann::ordered_json toJSON(const PresetColor& color);
nlohmann::ordered_json toJSON(const DisplayPresetEntry& entry);
nlohmann::ordered_json toJSON(const DisplayPreset& preset);
nlohmann::ordered_json toJSON(const std::vector<DisplayPreset>& presets);
tl::expected<PresetColor, std::string> presetColorFromJSON(const nlohmann::json& json);
tl::expected<DisplayPresetEntry, std::string> presetEntryFromJSON(const nlohmann::json& json);
tl::expected<DisplayPreset, std::string> presetFromJSON(const nlohmann::json& json);
// The whole presets file: one JSON array of presets. A preset that does not read (one bad field
// is enough, or anything JsonText::parse stands in for, such as a number too large for a double
// or a value nested too deeply) is left out, and named with its reason in `setAside`; the others
// are kept. Only text that is no JSON array fails.
tl::expected<std::vector<DisplayPreset>, std::string> decodePresetsFile(
    std::string_view text, std::vector<std::string>* setAside = nullptr);
// Compact, nothing around it.
std::string encodePresetsFile(const std::vector<DisplayPreset>& presets);

}  // namespace lumaren
