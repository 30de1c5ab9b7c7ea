#pragma once

#include <QtCore/qnamespace.h>
#include <cstdint>
#include <optional>
#include <string>

namespace lumaren {

// How a key typed into one of the app's windows becomes a global shortcut: the toolkit's key
// turned into the virtual key code hot keys are registered with (the ANSI layout's codes), and
// the toolkit's modifiers turned into a key event's modifier flags.
struct ShortcutKeyTable {
    static constexpr std::uint16_t kEscape = 53;

    struct Key {
        std::uint16_t code = 0;
        // What the key types, as the shortcut's label is made from; none for keys whose label
        // is no character of their own (Return, arrows, F-keys).
        std::optional<std::string> characters;
        bool operator==(const Key&) const = default;
    };

    // The virtual key of a toolkit key; keys of the numeric keypad (the keypad modifier) have
    // their own codes. None for a key without an entry (a modifier alone, a media key).
    static std::optional<Key> key(int qtKey, Qt::KeyboardModifiers modifiers);
    // What the key of a virtual key code types without Shift, for a key event of the system
    // that carries only the code; none for keys without a character and codes not in the table.
    static std::optional<std::string> characters(std::uint16_t code);
    // Control is control, Alt is option, Shift is shift, Meta is command; the keypad flag and
    // anything else count for nothing.
    static std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);

    // The toolkit's key for a key press of the system, which carries the virtual key code and
    // the modifier flags: the key of the code, with Shift the one it types then (Shift-2 is @,
    // Shift-Tab is Backtab), the flags as modifiers (a keypad code adds the keypad modifier),
    // and what the key types as a person's does: the character with Shift (a capital, the
    // symbol), a space for Space, nothing with Control or Command held. None for a code not in
    // the table.
    struct ToolkitKey {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        std::optional<std::string> characters;
    };
    static std::optional<ToolkitKey> toolkitKey(std::uint16_t code, std::uint64_t flags);
};

}  // namespace lumaren
