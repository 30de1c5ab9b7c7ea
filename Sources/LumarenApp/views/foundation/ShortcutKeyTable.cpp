/*
 * Translates between Qt's keys and modifiers and the system's key codes and flags, in both
 * directions, from two constant tables: the main block and the numeric keypad. A Qt key is looked
 * up by its key value, with the keypad modifier choosing which table is tried first. A system code
 * is looked up by code, main table first. Several codes stand in two rows of the main table, plain
 * and shifted, so the order of its rows decides the answer: a new shifted row must go below the
 * plain row of its code.
 */
#include "LumarenApp/views/foundation/ShortcutKeyTable.hpp"

#include <span>
#include <string_view>

#include "Platform/Input.hpp"

namespace lumaren {

namespace {

// One row pairs a Qt key with a system code. Neither is unique over both tables: code 18 belongs
// to "1" and "!", and Qt::Key_5 is 23 in the main block but 87 on the keypad.
struct Entry {
    int qtKey;
    // 0 is a real code (the A key), so it can't stand for "no key"; the lookups return an empty
    // optional for that.
    std::uint16_t code;
    std::string_view characters;  // empty: no character of its own
};

// The keys of the main block, as the ANSI layout places them. A shifted symbol is the key that
// types it, and keeps its own character, as the system reports the characters of a key with
// Shift held.
constexpr Entry kMain[] = {
    {Qt::Key_A, 0, "a"},
    {Qt::Key_S, 1, "s"},
    {Qt::Key_D, 2, "d"},
    {Qt::Key_F, 3, "f"},
    {Qt::Key_H, 4, "h"},
    {Qt::Key_G, 5, "g"},
    {Qt::Key_Z, 6, "z"},
    {Qt::Key_X, 7, "x"},
    {Qt::Key_C, 8, "c"},
    {Qt::Key_V, 9, "v"},
    {Qt::Key_B, 11, "b"},
    {Qt::Key_Q, 12, "q"},
    {Qt::Key_W, 13, "w"},
    {Qt::Key_E, 14, "e"},
    {Qt::Key_R, 15, "r"},
    {Qt::Key_Y, 16, "y"},
    {Qt::Key_T, 17, "t"},
    {Qt::Key_1, 18, "1"},
    {Qt::Key_2, 19, "2"},
    {Qt::Key_3, 20, "3"},
    {Qt::Key_4, 21, "4"},
    {Qt::Key_6, 22, "6"},
    {Qt::Key_5, 23, "5"},
    {Qt::Key_Equal, 24, "="},
    {Qt::Key_9, 25, "9"},
    {Qt::Key_7, 26, "7"},
    {Qt::Key_Minus, 27, "-"},
    {Qt::Key_8, 28, "8"},
    {Qt::Key_0, 29, "0"},
    {Qt::Key_BracketRight, 30, "]"},
    {Qt::Key_O, 31, "o"},
    {Qt::Key_U, 32, "u"},
    {Qt::Key_BracketLeft, 33, "["},
    {Qt::Key_I, 34, "i"},
    {Qt::Key_P, 35, "p"},
    {Qt::Key_Return, 36, ""},
    {Qt::Key_L, 37, "l"},
    {Qt::Key_J, 38, "j"},
    {Qt::Key_Apostrophe, 39, "'"},
    {Qt::Key_K, 40, "k"},
    {Qt::Key_Semicolon, 41, ";"},
    {Qt::Key_Backslash, 42, "\\"},
    {Qt::Key_Comma, 43, ","},
    {Qt::Key_Slash, 44, "/"},
    {Qt::Key_N, 45, "n"},
    {Qt::Key_M, 46, "m"},
    {Qt::Key_Period, 47, "."},
    {Qt::Key_Tab, 48, ""},
    {Qt::Key_Backtab, 48, ""},
    {Qt::Key_Space, 49, ""},
    {Qt::Key_QuoteLeft, 50, "`"},
    {Qt::Key_Backspace, 51, ""},
    {Qt::Key_Escape, 53, ""},
    {Qt::Key_Enter, 76, ""},
    // Shift held: the symbol the key types.
    {Qt::Key_Exclam, 18, "!"},
    {Qt::Key_At, 19, "@"},
    {Qt::Key_NumberSign, 20, "#"},
    {Qt::Key_Dollar, 21, "$"},
    {Qt::Key_AsciiCircum, 22, "^"},
    {Qt::Key_Percent, 23, "%"},
    {Qt::Key_Plus, 24, "+"},
    {Qt::Key_ParenLeft, 25, "("},
    {Qt::Key_Ampersand, 26, "&"},
    {Qt::Key_Underscore, 27, "_"},
    {Qt::Key_Asterisk, 28, "*"},
    {Qt::Key_ParenRight, 29, ")"},
    {Qt::Key_BraceRight, 30, "}"},
    {Qt::Key_BraceLeft, 33, "{"},
    {Qt::Key_QuoteDbl, 39, "\""},
    {Qt::Key_Colon, 41, ":"},
    {Qt::Key_Bar, 42, "|"},
    {Qt::Key_Less, 43, "<"},
    {Qt::Key_Question, 44, "?"},
    {Qt::Key_Greater, 47, ">"},
    {Qt::Key_AsciiTilde, 50, "~"},
    // Navigation and function keys.
    {Qt::Key_Help, 114, ""},
    {Qt::Key_Home, 115, ""},
    {Qt::Key_PageUp, 116, ""},
    {Qt::Key_Delete, 117, ""},
    {Qt::Key_End, 119, ""},
    {Qt::Key_PageDown, 121, ""},
    {Qt::Key_Left, 123, ""},
    {Qt::Key_Right, 124, ""},
    {Qt::Key_Down, 125, ""},
    {Qt::Key_Up, 126, ""},
    {Qt::Key_F1, 122, ""},
    {Qt::Key_F2, 120, ""},
    {Qt::Key_F3, 99, ""},
    {Qt::Key_F4, 118, ""},
    {Qt::Key_F5, 96, ""},
    {Qt::Key_F6, 97, ""},
    {Qt::Key_F7, 98, ""},
    {Qt::Key_F8, 100, ""},
    {Qt::Key_F9, 101, ""},
    {Qt::Key_F10, 109, ""},
    {Qt::Key_F11, 103, ""},
    {Qt::Key_F12, 111, ""},
    {Qt::Key_F13, 105, ""},
    {Qt::Key_F14, 107, ""},
    {Qt::Key_F15, 113, ""},
    {Qt::Key_F16, 106, ""},
    {Qt::Key_F17, 64, ""},
    {Qt::Key_F18, 79, ""},
    {Qt::Key_F19, 80, ""},
    {Qt::Key_F20, 90, ""},
};

// The numeric keypad.
constexpr Entry kKeypad[] = {
    {Qt::Key_Period, 65, "."}, {Qt::Key_Asterisk, 67, "*"}, {Qt::Key_Plus, 69, "+"},
    {Qt::Key_Clear, 71, ""},   {Qt::Key_Slash, 75, "/"},    {Qt::Key_Enter, 76, ""},
    {Qt::Key_Minus, 78, "-"},  {Qt::Key_Equal, 81, "="},    {Qt::Key_0, 82, "0"},
    {Qt::Key_1, 83, "1"},      {Qt::Key_2, 84, "2"},        {Qt::Key_3, 85, "3"},
    {Qt::Key_4, 86, "4"},      {Qt::Key_5, 87, "5"},        {Qt::Key_6, 88, "6"},
    {Qt::Key_7, 89, "7"},      {Qt::Key_8, 91, "8"},        {Qt::Key_9, 92, "9"},
};

// Returns the first row for the Qt key, with its text copied out of the table. An empty text
// becomes nullopt, so callers can tell a key without a character (Return) from one that has it.
template <std::size_t N>
std::optional<ShortcutKeyTable::Key> find(const Entry (&table)[N], int qtKey) {
    for (const auto& e : table)
        if (e.qtKey == qtKey)
            return ShortcutKeyTable::Key{e.code, e.characters.empty()
                                                     ? std::nullopt
                                                     : std::optional(std::string(e.characters))};
    return std::nullopt;
}

}  // namespace

std::optional<ShortcutKeyTable::Key> ShortcutKeyTable::key(int qtKey,
                                                           Qt::KeyboardModifiers modifiers) {
    // Keys that carry the keypad modifier but have no keypad row, such as an arrow, fall through
    // to the main table: Qt::Key_Left still gives 123.
    if (modifiers & Qt::KeypadModifier)
        if (auto k = find(kKeypad, qtKey)) return k;
    return find(kMain, qtKey);
}

// Gives the plain character whatever modifiers were held: 18 gives "1", not "!". Codes found only
// on the keypad are reached second, so 82 gives "0". A key without a character and an unknown code
// both give nullopt.
std::optional<std::string> ShortcutKeyTable::characters(std::uint16_t code) {
    // The unshifted keys come first in the main table.
    for (const auto table : {std::span<const Entry>(kMain), std::span<const Entry>(kKeypad)})
        for (const auto& e : table)
            if (e.code == code)
                return e.characters.empty() ? std::nullopt
                                            : std::optional(std::string(e.characters));
    return std::nullopt;
}

// Only these four modifiers are carried over; others, the keypad one among them, are dropped.
// toolkitKey() reverses the same four pairs, so a change to one mapping belongs in both.
std::uint64_t ShortcutKeyTable::modifierFlags(Qt::KeyboardModifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= platform::kFlagControl;
    if (modifiers & Qt::AltModifier) flags |= platform::kFlagOption;
    if (modifiers & Qt::ShiftModifier) flags |= platform::kFlagShift;
    if (modifiers & Qt::MetaModifier) flags |= platform::kFlagCommand;
    return flags;
}

// Turns a key press from the system into what Qt would report: the key, its modifiers and the text
// it types. Code 0 with shift gives Key_A, ShiftModifier and "A"; with command it gives Key_A,
// MetaModifier and no text. An unknown code gives nullopt.
std::optional<ShortcutKeyTable::ToolkitKey> ShortcutKeyTable::toolkitKey(std::uint16_t code,
                                                                         std::uint64_t flags) {
    Qt::KeyboardModifiers modifiers;
    if (flags & platform::kFlagControl) modifiers |= Qt::ControlModifier;
    if (flags & platform::kFlagOption) modifiers |= Qt::AltModifier;
    if (flags & platform::kFlagShift) modifiers |= Qt::ShiftModifier;
    if (flags & platform::kFlagCommand) modifiers |= Qt::MetaModifier;
    const bool shift = flags & platform::kFlagShift;
    // Control and command make a key a command: it types nothing.
    const bool types = !(flags & (platform::kFlagControl | platform::kFlagCommand));
    // Option is not among the flags that suppress text, so with option alone the row's plain
    // character is still passed on.
    const auto of = [&](const Entry& e, Qt::KeyboardModifiers extra) {
        const bool backtab = e.qtKey == Qt::Key_Tab && shift;
        std::string text(e.characters);
        // Space has an empty text in the table, so key() and characters() report no character for
        // it, but a press of it does type one.
        if (e.qtKey == Qt::Key_Space) text = " ";
        // Shift types a letter's capital.
        if (shift && text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') text[0] -= 'a' - 'A';
        return ToolkitKey{backtab ? int(Qt::Key_Backtab) : e.qtKey, modifiers | extra,
                          types && !text.empty() ? std::optional(text) : std::nullopt};
    };
    // The unshifted keys come first in the main table; with Shift held, a key that types a
    // symbol of its own is that symbol's entry further down, the last of its code.
    const Entry* found = nullptr;
    // Without shift the first row wins, so 18 stops at Key_1. With shift the scan runs to the end
    // and keeps the last: 18 ends at Key_Exclam and 48 at Key_Backtab, while a letter, having one
    // row, is found either way.
    for (const auto& e : kMain)
        if (e.code == code) {
            found = &e;
            if (!shift) break;
        }
    if (found) return of(*found, {});
    // Reached only by codes the main table lacks. The added modifier tells the keypad's digit from
    // the main one: 87 gives Key_5 with KeypadModifier, 23 gives Key_5 without it.
    for (const auto& e : kKeypad)
        if (e.code == code) return of(e, Qt::KeypadModifier);
    return std::nullopt;
}

}  // namespace lumaren
