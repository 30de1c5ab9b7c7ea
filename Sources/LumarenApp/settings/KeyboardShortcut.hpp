#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumaren {

// One global keyboard shortcut: a virtual key code, the modifier mask of a hot key (command
// 0x100, shift 0x200, option 0x800, control 0x1000) and the text shown for the key.
struct KeyboardShortcut {
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;
    std::string keyLabel;

    bool operator==(const KeyboardShortcut&) const = default;

    // From a key event: the event's modifier flags (command 0x100000, shift 0x20000, option
    // 0x80000, control 0x40000; others ignored) become the hot-key mask. None unless command,
    // option or control is among them: shift alone, or no modifier, is no shortcut.
    static std::optional<KeyboardShortcut> fromModifierFlags(std::uint16_t keyCode,
                                                             std::uint64_t modifierFlags,
                                                             std::string keyLabel);
    // The label of a key: the special label of the key code when it has one; else the
    // characters in upper case (by Unicode rules) when there are some; else empty.
    static std::string labelForKey(std::uint16_t keyCode,
                                   const std::optional<std::string>& characters);
    // The modifier glyphs in the fixed order ⌃⌥⇧⌘, then the label: ⌥⌘T.
    std::string display() const;

    // {"keyCode", "carbonModifiers", "keyLabel"}.
    nlohmann::json toJSON() const;
    // None when a member is missing, of another type or (for the numbers) outside the unsigned
    // 32-bit range; other members are ignored.
    static std::optional<KeyboardShortcut> fromJSON(const nlohmann::json& json);
};

}  // namespace lumaren
