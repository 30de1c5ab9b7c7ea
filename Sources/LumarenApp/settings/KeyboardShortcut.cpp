/*
 * Converts a shortcut between its three forms: the flags of a key event, the stored JSON and the
 * text shown to the user. The struct keeps the hot-key mask, so event flags are translated once on
 * the way in, and display() and the JSON work on the mask alone. Input that makes no shortcut
 * gives none instead of a partly filled value.
 */
#include "LumarenApp/settings/KeyboardShortcut.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "VyCore/Text.hpp"

namespace lumaren {

namespace {

// Reads a number that must fit 32 unsigned bits; a missing member, another type and a value out of
// range all give none.
std::optional<std::uint32_t> uint32Member(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return std::nullopt;
    // Tested before is_number_integer(), which is also true for unsigned numbers: a value above
    // the signed 64-bit range would turn negative there.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > 0xFFFFFFFFu) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    // A whole number written with a fraction part still names the key.
    const double v = it->get<double>();
    // The range is checked before the cast, which is undefined for a double that does not fit.
    // 36.0 gives 36; 36.5 gives none.
    if (!std::isfinite(v) || v != std::floor(v) || v < 0 || v > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// Keys whose label is no character of their own.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 35> kSpecialLabels = {{
    {36, "\u21A9"},  {48, "\u21E5"},  {49, "Space"},   {51, "\u232B"},  {76, "\u2324"},
    {114, "Help"},   {115, "\u2196"}, {116, "\u21DE"}, {117, "\u2326"}, {119, "\u2198"},
    {121, "\u21DF"}, {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"},
    {122, "F1"},     {120, "F2"},     {99, "F3"},      {118, "F4"},     {96, "F5"},
    {97, "F6"},      {98, "F7"},      {100, "F8"},     {101, "F9"},     {109, "F10"},
    {103, "F11"},    {111, "F12"},    {105, "F13"},    {107, "F14"},    {113, "F15"},
    {106, "F16"},    {64, "F17"},     {79, "F18"},     {80, "F19"},     {90, "F20"},
}};

// The bits of the stored mask. They differ from the event flags tested in fromModifierFlags(), so
// the two must not be mixed.
constexpr std::uint32_t kCommand = 0x0100;
constexpr std::uint32_t kShift = 0x0200;
constexpr std::uint32_t kOption = 0x0800;
constexpr std::uint32_t kControl = 0x1000;

}  // namespace

std::optional<KeyboardShortcut> KeyboardShortcut::fromModifierFlags(std::uint16_t keyCode,
                                                                    std::uint64_t modifierFlags,
                                                                    std::string keyLabel) {
    std::uint32_t modifiers = 0;
    if (modifierFlags & 0x100000) modifiers |= kCommand;
    if (modifierFlags & 0x20000) modifiers |= kShift;
    if (modifierFlags & 0x80000) modifiers |= kOption;
    if (modifierFlags & 0x40000) modifiers |= kControl;
    // Command with shift, 0x120000, has become 0x300 and passes; shift alone is 0x200 and is
    // refused.
    if ((modifiers & (kCommand | kOption | kControl)) == 0) return std::nullopt;
    return KeyboardShortcut{keyCode, modifiers, std::move(keyLabel)};
}

std::string KeyboardShortcut::labelForKey(std::uint16_t keyCode,
                                          const std::optional<std::string>& characters) {
    // The table comes first, so key code 49 is shown as "Space" and not as the blank it types.
    for (const auto& [code, label] : kSpecialLabels)
        if (code == keyCode) return std::string(label);
    if (characters && !characters->empty())
        return vy::Text::uppercased(vy::Text::decodeUTF8(*characters));
    return {};
}

std::string KeyboardShortcut::display() const {
    std::string out;
    if (carbonModifiers & kControl) out += "\u2303";
    if (carbonModifiers & kOption) out += "\u2325";
    if (carbonModifiers & kShift) out += "\u21E7";
    if (carbonModifiers & kCommand) out += "\u2318";
    return out + keyLabel;
}

// The member names are those fromJSON() looks up; renaming one makes stored shortcuts unreadable.
nlohmann::json KeyboardShortcut::toJSON() const {
    return {{"keyCode", keyCode}, {"carbonModifiers", carbonModifiers}, {"keyLabel", keyLabel}};
}

std::optional<KeyboardShortcut> KeyboardShortcut::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto keyCode = uint32Member(json, "keyCode");
    const auto modifiers = uint32Member(json, "carbonModifiers");
    const auto label = json.find("keyLabel");
    // The end test stands before is_string(), as the iterator may be read only when the member
    // exists.
    if (!keyCode || !modifiers || label == json.end() || !label->is_string()) return std::nullopt;
    return KeyboardShortcut{*keyCode, *modifiers, label->get<std::string>()};
}

}  // namespace lumaren
