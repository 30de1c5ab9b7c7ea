#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumaren {

// One global keyboard shortcut: a virtual key code, the modifier mask of a hot key (command
// 0x100, shift 0x200, option 0x800, control 0x1000) and the text shown for the key.
struct KeyboardShortcut {
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;
    std::string keyLabel;

    bool operator==(const KeyboardShortcut&) const = default;

    // {"keyCode", "carbonModifiers", "keyLabel"}.
    nlohmann::json toJSON() const;
    // None when a member is missing, of another type or (for the numbers) outside the unsigned
    // 32-bit range; other members are ignored.
    static std::optional<KeyboardShortcut> fromJSON(const nlohmann::json& json);
};

}  // namespace lumaren
