/*
 * Decides what a usage event may carry, using fixed allow-lists. filtered() looks up the event's
 * entry, which pairs the permitted keys with a rule for their values, and copies over only the
 * pairs that pass both. Whatever is not listed is dropped without an error, so a new key, setting,
 * action or page has to be added to the tables here before it gets through. The tables are
 * constant and the functions keep no other state.
 */
#include "VyCore/Events.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vy {

namespace {

using Json = nlohmann::json;
using Names = std::vector<std::string_view>;

// Selects how filtered() judges the values of an entry: general takes numbers and short plain
// text, while the other three compare text with a fixed list of names.
enum class Rule { general, setting, action, page };

// Compared exactly, case included. A setting_change naming anything else is emptied altogether,
// not merely stripped of its name.
const Names kSettingNames = {
    "keep_awake_minutes",
    "darkMode",
    "nightShift",
    "trueTone",
    "panelBrightness",
    "panelVolume",
    "panelResolution",
    "panelAwake",
    "fine_keys",
    "osd_style",
    "brightness_ratio",
    "brightness",
    "volume",
    "combined_volume",
    "combined_brightness",
    "auto_brightness",
    "brightness_offsets",
    "brightness_sensitivity",
    "volume_control",
    "software_brightness",
    "cross_edges",
    "brightness_key_target",
    "volume_key_target",
    "shortcut_assigned",
    "launchAtLogin",
    "showCombinedBrightness",
    "matchBrightnessByLuminance",
    "smoothBrightnessChanges",
    "showVolumeSliders",
    "showCombinedVolume",
    "showConnectionSwitches",
    "showKeepAwakeInMenuBar",
    "disconnectBuiltinWhenDocked",
};

const Names kActionNames = {
    "brightness",    "volume",         "resolution",   "rotation",         "main_display",
    "arrange",       "virtual_create", "virtual_edit", "virtual_delete",   "xdr",
    "hdr",           "mirror_hidpi",   "icc_profile",  "reference_preset", "disconnect",
    "reconnect",     "input",          "color_mode",   "apply_preset",     "image_adjustment",
    "preset_create", "preset_delete",  "preset_edit",  "cli_install",
};

const Names kPageNames = {
    "general", "displays",    "clear",   "resolution", "brightness", "xdr",   "volume",
    "colors",  "arrangement", "virtual", "presets",    "shortcuts",  "tools", "cli",
    "updates", "feedback",    "privacy", "advanced",   "about",
};

// The keys are tested first; the rule sees only values whose key is listed.
struct Entry {
    Names keys;
    Rule rule;
};

// The entries are static, built on first use, so the returned reference stays valid after the
// call. Events that carry no data share the entry without keys, which lets nothing through.
const Entry& entryFor(Events event) {
    static const Entry none{{}, Rule::general};
    static const Entry inventory{
        {"vendor_id", "product_id", "width", "height", "built_in", "chip", "macos"}, Rule::general};
    static const Entry toggleOn{{"result", "reason_code", "duration_ms", "mode"}, Rule::general};
    static const Entry toggleOff{{"reason"}, Rule::general};
    static const Entry result{{"result"}, Rule::general};
    static const Entry feedback{{"type"}, Rule::general};
    static const Entry update{{"current", "latest", "force"}, Rule::general};
    static const Entry setting{{"key", "value"}, Rule::setting};
    static const Entry action{{"action", "result", "reason_code", "duration_ms"}, Rule::action};
    static const Entry page{{"page"}, Rule::page};
    switch (event) {
        case Events::app_launch:
            return none;
        case Events::display_inventory:
            return inventory;
        case Events::hidpi_enable:
            return toggleOn;
        case Events::hidpi_disable:
            return toggleOff;
        case Events::hidpi_restore:
            return result;
        case Events::ddc_result:
            return result;
        case Events::xdr_enable:
            return toggleOn;
        case Events::xdr_disable:
            return toggleOff;
        case Events::feedback_sent:
            return feedback;
        case Events::update_check:
            return update;
        case Events::setting_change:
            return setting;
        case Events::display_action:
            return action;
        case Events::settings_open:
            return page;
        case Events::panel_open:
            return none;
    }
    // Reached only by a value outside the enumeration, which is treated as an event without a
    // payload.
    return none;
}

bool contains(const Names& names, std::string_view s) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

// Booleans count as numbers, as they do on the wire.
bool isNumber(const Json& v) {
    return v.is_number() || v.is_boolean();
}

// The type test must come first, because get_ref throws when the value is not a string.
bool isStringIn(const Json& v, const Names& names) {
    return v.is_string() && contains(names, v.get_ref<const std::string&>());
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One to three groups of one to three digits, joined by dots.
bool isVersion(const std::string& s) {
    // "14.5" reads two digits, a dot and one digit, and ends with two groups: accepted. "14."
    // fails on an empty second group.
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        // Counting stops at four digits, which is enough to refuse a group such as "2024".
        std::size_t digits = 0;
        while (i < s.size() && isDigit(s[i]) && digits < 4) ++i, ++digits;
        if (digits == 0 || digits > 3) return false;
        ++groups;
        if (i == s.size()) return groups <= 3;
        if (s[i] != '.' || groups == 3) return false;
        ++i;
    }
}

// 1 to 48 of ASCII letters, digits, "_", " " and "-".
bool isToken(const std::string& s) {
    // The size is in bytes. Dots, slashes and "@" are outside the set, so file paths and e-mail
    // addresses do not pass as tokens.
    if (s.empty() || s.size() > 48) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' ||
               c == ' ' || c == '-';
    });
}

// A number or boolean passes under any listed key, even the version keys; the version form is
// demanded of strings only.
bool passesGeneral(const std::string& key, const Json& v) {
    if (isNumber(v)) return true;
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    if (key == "current" || key == "latest" || key == "macos") return isVersion(s);
    return isToken(s);
}

// The integer value of a number, truncated toward zero, is 0 or more.
bool isNonNegativeWhole(const Json& v) {
    // Unsigned values are settled before the signed read below, where one above the int64 range
    // would come out negative.
    if (v.is_boolean() || v.is_number_unsigned()) return true;
    if (v.is_number_integer()) return v.get<std::int64_t>() >= 0;
    // Truncation lets -0.5 pass, as it becomes zero, while -1.2 becomes -1 and fails.
    if (v.is_number_float()) return std::trunc(v.get<double>()) >= 0;  // NaN fails
    return false;
}

// The three text keys accept listed words only, so a number under "result" is dropped here
// although the general rule would keep it.
bool passesAction(const std::string& key, const Json& v) {
    if (key == "action") return isStringIn(v, kActionNames);
    if (key == "result") return isStringIn(v, {"ok", "failed"});
    if (key == "reason_code")
        return isStringIn(v, {"ok", "none", "operation_failed", "write_failed"});
    if (key == "duration_ms") return isNonNegativeWhole(v);
    return false;
}

}  // namespace

nlohmann::json filtered(Events event, const nlohmann::json& payload) {
    Json out = Json::object();
    // Needed before the lookups below: find() on a JSON value that is not an object finds nothing,
    // and items() would walk an array by index.
    if (!payload.is_object()) return out;
    const Entry& entry = entryFor(event);
    if (entry.rule == Rule::setting) {
        // One bad setting name empties the whole payload.
        const auto key = payload.find("key");
        if (key == payload.end() || !isStringIn(*key, kSettingNames)) return out;
    }
    for (const auto& [key, value] : payload.items()) {
        if (!contains(entry.keys, key)) continue;
        bool keep = false;
        switch (entry.rule) {
            case Rule::general:
                keep = passesGeneral(key, value);
                break;
            case Rule::setting:
                // The name was checked before the loop, so only the value is judged. {"key":
                // "volume", "value": "loud"} keeps the key and loses the value, as text is not a
                // number.
                keep = key == "key" || isNumber(value);
                break;
            case Rule::action:
                keep = passesAction(key, value);
                break;
            case Rule::page:
                keep = isStringIn(value, kPageNames);
                break;
        }
        if (keep) out[key] = value;
    }
    return out;
}

// Works by exact match on fixed words, so free text never survives; every other combination gives
// an empty string.
std::string filteredMessage(Events event, const std::string& message) {
    if (event == Events::update_check &&
        (message == "available" || message == "up_to_date" || message == "failed"))
        return message;
    return {};
}

}  // namespace vy
