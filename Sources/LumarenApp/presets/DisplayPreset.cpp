/*
 * Turns display presets into JSON and back, and answers questions about a preset: which settings
 * it holds, how a saved resolution can be reached, and which displays have to be connected or
 * disconnected. Reading goes down from decodePresetsFile through presetFromJSON and
 * presetEntryFromJSON to presetColorFromJSON, with small field readers that hand back either a
 * value or a reason as text. The first bad field ends the read of its preset; decodePresetsFile
 * turns the reason into a line for the caller and goes on with the next preset. Writing follows
 * the same tree through the toJSON overloads. No state is kept between calls.
 */
#include "LumarenApp/presets/DisplayPreset.hpp"

#include <cctype>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "Platform/Runtime/JsonText.hpp"
#include "VyCore/Text.hpp"

namespace lumaren {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// rawValue indexes this table by the enum's numeric value, so the order has to match
// PresetCapture: connection is 5 and the sixth name is "connection".
constexpr std::array<std::string_view, 7> kCaptureNames = {
    "resolution", "brightness", "arrangement", "imageAdjustment", "hdr", "connection", "color"};

// The result converts to the error side of any tl::expected with a string error, so one helper
// serves readers of different value types.
tl::unexpected<std::string> fail(std::string why) {
    return tl::unexpected(std::move(why));
}

// Folds an absent key and an explicit null into nullptr, so the readers treat them alike. The
// pointer aims into `object` and is good only while that JSON lives unchanged.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Readers of one optional field: absent or null gives none, a value of another type an error.
tl::expected<std::optional<std::string>, std::string> optionalString(const json& o,
                                                                     const char* key) {
    const json* v = member(o, key);
    // Success around an empty optional: the outer layer says the read went well, the inner one
    // that there was nothing to read.
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return fail(std::string("\"") + key + "\" is not a string");
    return std::optional<std::string>(v->get<std::string>());
}

tl::expected<std::string, std::string> requiredString(const json& o, const char* key) {
    auto value = optionalString(o, key);
    if (!value) return fail(value.error());
    if (!*value) return fail(std::string("\"") + key + "\" is missing");
    // The first star opens the expected, the second the optional; both were checked above.
    return std::move(**value);
}

tl::expected<std::string, std::string> requiredUUID(const json& o, const char* key) {
    auto text = requiredString(o, key);
    if (!text) return text;
    // Either letter case is accepted and upper case handed on, so ids compare equal however the
    // file spelled them.
    auto uuid = normalizedUUID(*text);
    if (!uuid) return fail(std::string("\"") + key + "\" is not a UUID");
    return std::move(*uuid);
}

tl::expected<std::optional<bool>, std::string> optionalBool(const json& o, const char* key) {
    const json* v = member(o, key);
    if (!v) return std::optional<bool>{};
    if (!v->is_boolean()) return fail(std::string("\"") + key + "\" is not a boolean");
    return std::optional<bool>(v->get<bool>());
}

tl::expected<std::optional<double>, std::string> optionalDouble(const json& o, const char* key) {
    const json* v = member(o, key);
    if (!v) return std::optional<double>{};
    // is_number covers whole numbers too, so a brightness written as 1 reads as 1.0.
    if (!v->is_number()) return fail(std::string("\"") + key + "\" is not a number");
    return std::optional<double>(v->get<double>());
}

// A whole number that fits in 64 bits; a number written with a fraction part of zero counts.
std::optional<std::int64_t> integerOf(const json& v) {
    // is_number_integer is also true for unsigned values, so this test has to come first.
    // Otherwise 9223372036854775808 would wrap to a negative number instead of being refused.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // 1920.0 passes as 1920, while 1920.5 fails the trunc comparison and gives none. NaN and
    // infinity have to be turned away before the cast, which is undefined for them.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

tl::expected<std::optional<std::int64_t>, std::string> optionalInteger(const json& o,
                                                                       const char* key) {
    const json* v = member(o, key);
    if (!v) return std::optional<std::int64_t>{};
    // A key that is there but holds no fitting number is an error, not an absent value: "1920" in
    // quotes or 1920.5 fails the record.
    auto n = integerOf(*v);
    if (!n) return fail(std::string("\"") + key + "\" is not a 64-bit integer");
    return std::optional<std::int64_t>(*n);
}

template <class T>
void put(ordered_json& out, const char* key, const std::optional<T>& value) {
    // Leaves the key out rather than writing null; an absent key reads back as none.
    if (value) out[key] = *value;
}

}  // namespace

// ---- Small rules ----

std::string_view rawValue(PresetCapture capture) {
    return kCaptureNames[static_cast<std::size_t>(capture)];
}

std::optional<std::int64_t> PresetColor::referencePresetIndex(
    std::int64_t index, const std::string& name,
    const std::vector<std::pair<std::int64_t, std::string>>& presets) {
    // Two passes, so that an exact pair late in the list beats an earlier preset of the same name.
    // A saved (2, "Photo") against (1, "Photo"), (2, "Photo") gives 2; against (2, "Cinema"), (5,
    // "Photo") the second pass gives 5. The index alone is never enough for a match.
    for (const auto& [i, n] : presets)
        if (i == index && n == name) return i;
    for (const auto& [i, n] : presets)
        if (n == name) return i;
    return std::nullopt;
}

std::string PresetResolutionRoute::text() const {
    switch (kind) {
        case Kind::mode:
            return "mode(" + std::to_string(index) + ")";
        case Kind::mirror:
            return "mirror";
        case Kind::unavailable:
            break;
    }
    return "unavailable";
}

std::string DisplayPresetEntry::resolutionLabel() const {
    if (!width || !height) return "\u2014";
    std::string label = std::to_string(*width) + "\u00D7" + std::to_string(*height);
    // An unset flag reads as not HiDPI, as it does in resolutionRoute.
    if (isHiDPI.value_or(false)) label += " HiDPI";
    return label;
}

std::optional<PresetResolutionRoute> DisplayPresetEntry::resolutionRoute(
    const std::vector<PresetModeShape>& modes,
    const std::vector<std::pair<std::int64_t, std::int64_t>>& mirrorStops) const {
    // None says that the entry asks for no resolution, or for half of one; `unavailable` at the
    // end says that it asks for one that can't be reached.
    if (!width || !height) return std::nullopt;
    const bool hidpi = isHiDPI.value_or(false);
    const auto sameSize = [&](const PresetModeShape& m) {
        return m.width == *width && m.height == *height;
    };
    // The order of the three searches is the order of preference: the size with the same HiDPI
    // flag, then a mirror stop of that size, then the size with the other flag. A saved 1920×1080
    // HiDPI, given a plain 1920×1080 mode at position 0 and a 1920×1080 mirror stop, yields
    // `mirror`; without the stop it yields mode(0).
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (sameSize(modes[i]) && modes[i].isHiDPI == hidpi) return PresetResolutionRoute::mode(i);
    // Mirror stops are HiDPI sizes, so an entry that is not HiDPI passes them by.
    if (hidpi)
        for (const auto& [w, h] : mirrorStops)
            if (w == *width && h == *height) return PresetResolutionRoute::mirror();
    // A match here has the opposite flag, since an equal one would have returned from the first
    // search. The saved refresh rate plays no part in the choice; the position found is valid only
    // for the list handed in.
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (sameSize(modes[i])) return PresetResolutionRoute::mode(i);
    return PresetResolutionRoute::unavailable();
}

// One marker field answers for a whole capture: width for the four resolution fields, arrangementX
// for both coordinates. An entry with a height but no width therefore holds no resolution. What
// counts is that a value is there, not what it is: an hdr of false is still held.
bool DisplayPresetEntry::holds(PresetCapture capture) const {
    switch (capture) {
        case PresetCapture::resolution:
            return width.has_value();
        case PresetCapture::brightness:
            return brightness.has_value();
        case PresetCapture::arrangement:
            return arrangementX.has_value();
        case PresetCapture::imageAdjustment:
            return imageAdjustment.has_value();
        case PresetCapture::hdr:
            return hdr.has_value();
        case PresetCapture::connection:
            return connected.has_value();
        case PresetCapture::color:
            return color.has_value();
    }
    return false;
}

// The marker field that `holds` tests is among those reset, so `holds` answers false for the
// capture afterwards. The refresh rate belongs to the resolution and goes with it. A new optional
// field of a capture has to be added here too, or it would survive the clearing.
void DisplayPresetEntry::clear(PresetCapture capture) {
    switch (capture) {
        case PresetCapture::resolution:
            width.reset();
            height.reset();
            isHiDPI.reset();
            refreshRate.reset();
            break;
        case PresetCapture::brightness:
            brightness.reset();
            break;
        case PresetCapture::arrangement:
            arrangementX.reset();
            arrangementY.reset();
            break;
        case PresetCapture::imageAdjustment:
            imageAdjustment.reset();
            break;
        case PresetCapture::hdr:
            hdr.reset();
            break;
        case PresetCapture::connection:
            connected.reset();
            break;
        case PresetCapture::color:
            color.reset();
            break;
    }
}

bool DisplayPreset::includesImageAdjustment() const {
    return includes(PresetCapture::imageAdjustment);
}

// One entry is enough, and a preset without displays includes nothing.
bool DisplayPreset::includes(PresetCapture capture) const {
    for (const auto& entry : displays)
        if (entry.holds(capture)) return true;
    return false;
}

// The set orders its members by enum value, and a capture appears once however many entries hold
// it.
std::set<PresetCapture> DisplayPreset::includedCaptures() const {
    std::set<PresetCapture> out;
    for (auto capture : kAllPresetCaptures)
        if (includes(capture)) out.insert(capture);
    return out;
}

PresetConnectionPlan DisplayPreset::connectionPlan(
    const std::set<std::string>& online, const std::set<std::string>& disconnected) const {
    std::unordered_set<std::string> on, off;
    // Both sides of the comparison pass through canonicalDisplayUUID, so one of the app's virtual
    // displays still matches when only the last eight digits of its UUID differ.
    for (const auto& uuid : online) on.insert(canonicalDisplayUUID(uuid));
    for (const auto& uuid : disconnected) off.insert(canonicalDisplayUUID(uuid));
    PresetConnectionPlan plan;
    for (const auto& entry : displays) {
        // An entry without a saved connection state leaves its display as it is.
        if (!entry.connected) continue;
        auto uuid = canonicalDisplayUUID(entry.displayUUID);
        // Only a change that can be made now enters the plan. An entry that wants its display
        // connected counts if the display is held off, one that wants it disconnected if the
        // display is online; a display in neither set is skipped.
        if (*entry.connected) {
            if (off.count(uuid)) plan.toConnect.push_back(std::move(uuid));
        } else if (on.count(uuid)) {
            plan.toDisconnect.push_back(std::move(uuid));
        }
    }
    return plan;
}

std::optional<std::string> normalizedUUID(std::string_view text) {
    // 32 hex digits and 4 hyphens make 36 characters, so a form with braces (38) or without
    // hyphens (32) is refused by its length, and the loop can rely on fixed positions.
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Where the hyphens of 8-4-4-4-12 fall, counted from 0: 8, then 8+1+4 = 13, then 18 and
        // 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (out[i] != '-') return std::nullopt;
        } else {
            if (!vy::Text::isHexDigit(out[i])) return std::nullopt;
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
        }
    }
    return out;
}

std::string canonicalDisplayUUID(std::string_view text) {
    auto upper = normalizedUUID(text);
    // Any other text returns as given, letter case included, so two ordinary UUIDs that differ
    // only in case stay different here.
    if (!upper || upper->rfind("0000EEEE-", 0) != 0) return std::string(text);
    // The last group starts at 24, so 28 characters keep its first four digits and eight zeros
    // bring the length back to 36: 0000EEEE-0000-0000-0001-ABCD12345678 becomes
    // 0000EEEE-0000-0000-0001-ABCD00000000. Applying it again changes nothing.
    return upper->substr(0, 28) + "00000000";
}

// ---- JSON ----

ordered_json toJSON(const PresetColor& color) {
    ordered_json out = ordered_json::object();
    // The alternative held decides the single outer key, which is how presetColorFromJSON tells
    // the two apart.
    if (const auto* r = color.asReferencePreset()) {
        ordered_json inner = ordered_json::object();
        inner["index"] = r->index;
        inner["name"] = r->name;
        out["referencePreset"] = std::move(inner);
    } else if (const auto* p = color.asProfile()) {
        ordered_json inner = ordered_json::object();
        inner["path"] = p->path;
        out["profile"] = std::move(inner);
    }
    return out;
}

ordered_json toJSON(const DisplayPresetEntry& e) {
    // ordered_json keeps insertion order, so the order of these lines is the order in the file.
    // The key names have to match the ones presetEntryFromJSON reads.
    ordered_json out = ordered_json::object();
    out["id"] = e.id;
    out["displayUUID"] = e.displayUUID;
    put(out, "width", e.width);
    put(out, "height", e.height);
    put(out, "isHiDPI", e.isHiDPI);
    put(out, "refreshRate", e.refreshRate);
    put(out, "brightness", e.brightness);
    put(out, "arrangementX", e.arrangementX);
    put(out, "arrangementY", e.arrangementY);
    if (e.imageAdjustment) out["imageAdjustment"] = ordered_json(toJSON(*e.imageAdjustment));
    put(out, "hdr", e.hdr);
    put(out, "connected", e.connected);
    if (e.color) out["color"] = toJSON(*e.color);
    return out;
}

ordered_json toJSON(const DisplayPreset& p) {
    ordered_json out = ordered_json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["icon"] = p.icon;
    put(out, "colorName", p.colorName);
    // Written even when there are no entries, because presetFromJSON refuses a preset without this
    // key.
    ordered_json displays = ordered_json::array();
    for (const auto& entry : p.displays) displays.push_back(toJSON(entry));
    out["displays"] = std::move(displays);
    if (p.shortcut) {
        ordered_json shortcut = ordered_json::object();
        shortcut["keyCode"] = p.shortcut->keyCode;
        shortcut["carbonModifiers"] = p.shortcut->carbonModifiers;
        shortcut["keyLabel"] = p.shortcut->keyLabel;
        out["shortcut"] = std::move(shortcut);
    }
    return out;
}

ordered_json toJSON(const std::vector<DisplayPreset>& presets) {
    // Starting from an array makes an empty list come out as [], not as null, which
    // decodePresetsFile would refuse.
    ordered_json out = ordered_json::array();
    for (const auto& preset : presets) out.push_back(toJSON(preset));
    return out;
}

tl::expected<PresetColor, std::string> presetColorFromJSON(const json& j) {
    if (!j.is_object()) return fail("\"color\" is not an object");
    // `contains` counts a key whose value is null, unlike `member`. So {"profile": null} gets past
    // the count and then fails as not an object, and a null next to a filled key makes two.
    const bool hasReference = j.contains("referencePreset");
    const bool hasProfile = j.contains("profile");
    // Equal flags mean both keys or neither. Other keys are not counted.
    if (hasReference == hasProfile) return fail("Invalid number of keys found, expected one.");
    if (hasReference) {
        // operator[] on a const JSON needs the key to be there, which the test above has settled.
        const auto& inner = j["referencePreset"];
        if (!inner.is_object()) return fail("\"referencePreset\" is not an object");
        // A missing index, a null and a number with a fraction all end as none and share one
        // message.
        const auto index = inner.contains("index") ? integerOf(inner["index"]) : std::nullopt;
        if (!index) return fail("\"index\" is missing or not an integer");
        auto name = requiredString(inner, "name");
        if (!name) return fail(name.error());
        return PresetColor::referencePreset(*index, std::move(*name));
    }
    const auto& inner = j["profile"];
    if (!inner.is_object()) return fail("\"profile\" is not an object");
    auto path = requiredString(inner, "path");
    if (!path) return fail(path.error());
    return PresetColor::profile(std::move(*path));
}

tl::expected<DisplayPresetEntry, std::string> presetEntryFromJSON(const json& j) {
    if (!j.is_object()) return fail("an entry is not an object");
    DisplayPresetEntry e;
    auto id = requiredUUID(j, "id");
    if (!id) return fail(id.error());
    e.id = std::move(*id);
    // Unlike `id`, this is taken as any text and kept as written; differences in form are dealt
    // with when displays are compared.
    auto display = requiredString(j, "displayUUID");
    if (!display) return fail(display.error());
    e.displayUUID = std::move(*display);

// The member's name doubles as the JSON key through #field, so renaming a member changes what is
// read from existing files. The braces give each read its own `value`, and the `return` leaves the
// whole function at the first bad field.
#define LUMAREN_READ(field, reader)                        \
    {                                                      \
        auto value = reader(j, #field);                    \
        if (!value) return fail(std::move(value.error())); \
        e.field = std::move(*value);                       \
    }
    // Nothing ties width to height here: a record with only one of them reads well, and
    // resolutionRoute then answers none.
    LUMAREN_READ(width, optionalInteger)
    LUMAREN_READ(height, optionalInteger)
    LUMAREN_READ(isHiDPI, optionalBool)
    LUMAREN_READ(refreshRate, optionalDouble)
    LUMAREN_READ(brightness, optionalDouble)
    LUMAREN_READ(arrangementX, optionalDouble)
    LUMAREN_READ(arrangementY, optionalDouble)
    LUMAREN_READ(hdr, optionalBool)
    LUMAREN_READ(connected, optionalBool)
#undef LUMAREN_READ
    if (const json* v = member(j, "imageAdjustment")) {
        // `member` has already passed over a null, so that means no adjustment rather than a bad
        // one.
        auto adjustment = gammaAdjustmentFromJSON(*v);
        if (!adjustment) return fail("\"imageAdjustment\" is not an image adjustment");
        e.imageAdjustment = *adjustment;
    }
    if (const json* v = member(j, "color")) {
        auto color = presetColorFromJSON(*v);
        if (!color) return fail(color.error());
        e.color = std::move(*color);
    }
    return e;
}

tl::expected<DisplayPreset, std::string> presetFromJSON(const json& j) {
    if (!j.is_object()) return fail("a preset is not an object");
    DisplayPreset p;
    auto id = requiredUUID(j, "id");
    if (!id) return fail(id.error());
    p.id = std::move(*id);
    auto name = requiredString(j, "name");
    if (!name) return fail(name.error());
    p.name = std::move(*name);
    auto icon = requiredString(j, "icon");
    if (!icon) return fail(icon.error());
    p.icon = std::move(*icon);
    auto colorName = optionalString(j, "colorName");
    if (!colorName) return fail(colorName.error());
    p.colorName = std::move(*colorName);
    // An empty array is accepted; a missing or null one is not.
    const json* displays = member(j, "displays");
    if (!displays) return fail("\"displays\" is missing");
    if (!displays->is_array()) return fail("\"displays\" is not an array");
    for (const auto& item : *displays) {
        auto entry = presetEntryFromJSON(item);
        // One bad entry fails the whole preset, so a preset does not load with one of its displays
        // quietly missing.
        if (!entry) return fail(entry.error());
        p.displays.push_back(std::move(*entry));
    }
    if (const json* v = member(j, "shortcut")) {
        auto shortcut = KeyboardShortcut::fromJSON(*v);
        if (!shortcut) return fail("\"shortcut\" is not a shortcut");
        p.shortcut = std::move(*shortcut);
    }
    return p;
}

tl::expected<std::vector<DisplayPreset>, std::string> decodePresetsFile(
    std::string_view text, std::vector<std::string>* setAside) {
    json root;
    try {
        root = platform::JsonText::parse(text);
    } catch (const json::exception& e) {
        // json::exception is the base of nlohmann's own errors, so these become a reason in the
        // result; exceptions of other kinds pass through to the caller.
        return fail(std::string("not JSON: ") + e.what());
    }
    if (!root.is_array()) return fail("not a list of presets");
    std::vector<DisplayPreset> presets;
    presets.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i) {
        const auto& item = root[i];
        // A value that stands in for one that can't be read may sit where a string is taken.
        tl::expected<DisplayPreset, std::string> preset;
        if (const auto unreadable = platform::JsonText::unreadable(item))
            preset = fail("it holds " + *unreadable);
        else
            preset = presetFromJSON(item);
        if (preset) {
            presets.push_back(std::move(*preset));
            continue;
        }
        // Without a list to fill, the bad preset is dropped with no word of it.
        if (!setAside) continue;
        // Counts from 1 and by place in the file, bad presets included: the item at index 1 is
        // "preset 2" even if the first was left out.
        std::string named = "preset " + std::to_string(i + 1);
        // The name is only a help in finding the preset, and may itself be the bad field, so it is
        // added just when it is a readable string.
        if (item.is_object())
            if (const auto name = item.find("name");
                name != item.end() && name->is_string() && !platform::JsonText::unreadable(*name))
                named += " (\"" + name->get<std::string>() + "\")";
        // Gives a line such as: preset 2 ("Desk"): "icon" is missing.
        setAside->push_back(named + ": " + preset.error());
    }
    return presets;
}

std::string encodePresetsFile(const std::vector<DisplayPreset>& presets) {
    // With no arguments dump writes a single line without indentation. It throws json::type_error
    // when a string is not valid UTF-8.
    return toJSON(presets).dump();
}

}  // namespace lumaren
