/*
 * Writes a shortcut as a JSON object of three members and reads one back. Reading takes the two
 * numbers in whichever form the JSON value holds them, unsigned, signed or floating, and one
 * unusable member makes the whole shortcut none.
 */
#include "KeyboardShortcut.hpp"

#include <cmath>

namespace lumaren {

namespace {

std::optional<std::uint32_t> uint32Member(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return std::nullopt;
    // Tested first because is_number_integer is true for unsigned values too.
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
    // 65.0 gives 65, while 65.5 and -1.0 give none. The range is checked before the cast, which is
    // undefined for a double that doesn't fit.
    if (!std::isfinite(v) || v != std::floor(v) || v < 0 || v > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

nlohmann::json KeyboardShortcut::toJSON() const {
    return {{"keyCode", keyCode}, {"carbonModifiers", carbonModifiers}, {"keyLabel", keyLabel}};
}

std::optional<KeyboardShortcut> KeyboardShortcut::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto keyCode = uint32Member(json, "keyCode");
    const auto modifiers = uint32Member(json, "carbonModifiers");
    const auto label = json.find("keyLabel");
    if (!keyCode || !modifiers || label == json.end() || !label->is_string()) return std::nullopt;
    return KeyboardShortcut{*keyCode, *modifiers, label->get<std::string>()};
}

}  // namespace lumaren
