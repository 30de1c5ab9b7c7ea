/*
 * Wraps ICU to measure, cut, trim and change the case of UTF-8 text. Most helpers convert to
 * UTF-16, work on offsets there and convert back, so offsets inside them are UTF-16 units and not
 * bytes. Counting and cutting share one walk over grapheme clusters, which keeps their results
 * consistent with each other. Case changes use the root locale.
 */
#include "VyCore/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace vy {

namespace Text {

namespace {

// Calls `f(start, end)` for each character of `s` (UTF-16 offsets); stops when it returns false.
template <class F>
void forEachCharacter(const icu::UnicodeString& s, F&& f) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data, count code points: still a sane answer.
        for (int32_t i = 0; i < s.length();) {
            // Moves by whole code points, so a surrogate pair is not split.
            const int32_t next = s.moveIndex32(i, 1);
            if (!f(i, next)) return;
            i = next;
        }
        return;
    }
    it->setText(s);
    int32_t start = it->first();
    // Each boundary ends one character and starts the next. Empty text has no boundary after the
    // first, so `f` is not called.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        if (!f(start, end)) return;
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string decodeUTF8(std::string_view bytes) {
    return toUTF8(icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))));
}

std::string trimmed(std::string_view text) {
    const auto s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t begin = 0;
    int32_t end = s.length();
    while (begin < end && u_isUWhiteSpace(s.char32At(begin))) begin = s.moveIndex32(begin, 1);
    while (end > begin) {
        // Looks at the code point before `end`. Text made of white space alone has already brought
        // `begin` up to `end`, so the result is empty.
        const int32_t prev = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(prev))) break;
        end = prev;
    }
    return toUTF8(icu::UnicodeString(s, begin, end - begin));
}

std::size_t characterCount(std::string_view text) {
    const auto s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::size_t n = 0;
    forEachCharacter(s, [&](int32_t, int32_t) {
        ++n;
        return true;
    });
    return n;
}

std::string characterPrefix(std::string_view text, std::size_t count) {
    const auto s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::size_t n = 0;
    int32_t cut = 0;
    forEachCharacter(s, [&](int32_t, int32_t end) {
        // Stops at the first character past the limit, with `cut` at the end of the last one kept.
        // An emoji stored as a surrogate pair followed by "a", with a count of 1, gives a cut of
        // 2. A count of 0 leaves it at 0.
        if (n == count) return false;
        ++n;
        cut = end;
        return true;
    });
    return toUTF8(icu::UnicodeString(s, 0, cut));
}

std::string lowercased(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    return toUTF8(s);
}

std::string uppercased(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toUpper(icu::Locale::getRoot());
    return toUTF8(s);
}

std::string lastBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // The loop below skips continuation bytes (10xxxxxx), so the result may be shorter than asked.
    // For "aé", bytes 61 C3 A9, a limit of 1 starts at A9, skips it and returns nothing; a limit
    // of 2 starts at C3 and returns "é".
    std::size_t start = text.size() - maxBytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return decodeUTF8(text.substr(start));
}

bool containsWhitespace(std::string_view text) {
    const auto s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
        if (u_isUWhiteSpace(s.char32At(i))) return true;
    return false;
}

}  // namespace Text

std::string truncated(std::string_view text, std::size_t limit) {
    std::string t = Text::trimmed(text);
    if (Text::characterCount(t) <= limit) return t;
    // The ellipsis comes on top of the limit: "  hello " with limit 3 gives "hel…", four
    // characters.
    return Text::characterPrefix(t, limit) + "\u2026";
}

}  // namespace vy
