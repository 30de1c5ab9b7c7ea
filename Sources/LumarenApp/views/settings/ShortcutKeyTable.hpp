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
    // Control is control, Alt is option, Shift is shift, Meta is command; the keypad flag and
    // anything else count for nothing.
    static std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);
};

}  // namespace lumaren
