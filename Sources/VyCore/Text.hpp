#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers shared by the service layer. Lengths are counted in user-perceived characters
// (grapheme clusters), as people see them.
namespace vy {

// The text with white space and line breaks removed at both ends; if more than `limit`
// characters remain, the first `limit` of them followed by "…".
std::string truncated(std::string_view text, std::size_t limit);

namespace Text {

// `bytes` as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decodeUTF8(std::string_view bytes);

// Removes Unicode white space and line breaks at both ends (the text must be valid UTF-8).
std::string trimmed(std::string_view text);

// Number of characters (grapheme clusters) of valid UTF-8 text.
std::size_t characterCount(std::string_view text);

// The first `count` characters of valid UTF-8 text (all of it when shorter).
std::string characterPrefix(std::string_view text, std::size_t count);

// Unicode lower case of valid UTF-8 text, independent of the user's language.
std::string lowercased(std::string_view text);

// Unicode upper case of valid UTF-8 text (ß becomes SS), independent of the user's language.
std::string uppercased(std::string_view text);

// The last `maxBytes` bytes of `text`, starting on a character's first byte, decoded with
// replacement; the whole text when it is no longer than that.
std::string lastBytes(std::string_view text, std::size_t maxBytes);

// Whether the code points of valid UTF-8 text include Unicode white space.
bool containsWhitespace(std::string_view text);

// Whether `c` is an ASCII hexadecimal digit, in either case, whatever the user's language.
constexpr bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace Text
}  // namespace vy
