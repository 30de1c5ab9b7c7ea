/*
 * Turns the text a user types for a monitor input into its code, and a code back into a label. One
 * name table feeds both directions: the alias table is derived from it on first use, so a new name
 * there becomes a typed word as well. Text is tried as an alias first and then as a number.
 */
#include "ControlProtocol/DDCInputSource.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace lumaren {

namespace {

// Lower-cases the text and leaves out each character listed in dropped. The cast to unsigned char
// matters because tolower is undefined for negative values, which bytes above 0x7F can be.
std::string normalised(std::string_view text, std::string_view dropped) {
    std::string out;
    for (const char c : text) {
        if (dropped.find(c) != std::string_view::npos) continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// from_chars stops at the first character it cannot use, so "12a" ends early and is refused by the
// comparison with the end.
std::optional<std::uint16_t> number(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    std::uint16_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // A sign, a second prefix or a value above 65535 is no code.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

const std::map<std::uint16_t, std::string>& DDCInputSource::names() {
    static const std::map<std::uint16_t, std::string> table{
        {0x01, "VGA 1"},  {0x02, "VGA 2"},         {0x03, "DVI 1"},
        {0x04, "DVI 2"},  {0x0F, "DisplayPort 1"}, {0x10, "DisplayPort 2"},
        {0x11, "HDMI 1"}, {0x12, "HDMI 2"},        {0x1B, "USB-C"},
    };
    return table;
}

const std::map<std::string, std::uint16_t>& DDCInputSource::aliases() {
    static const std::map<std::string, std::uint16_t> table = [] {
        std::map<std::string, std::uint16_t> out{{"dp1", 0x0F}, {"dp2", 0x10}};
        // "DisplayPort 1" becomes "displayport1" and "USB-C" becomes "usbc". emplace leaves a key
        // that is already there untouched.
        for (const auto& [code, name] : names()) out.emplace(normalised(name, " -"), code);
        return out;
    }();
    return table;
}

std::optional<std::uint16_t> DDCInputSource::value(std::string_view text) {
    const std::string word = normalised(text, " -_");
    if (const auto alias = aliases().find(word); alias != aliases().end()) return alias->second;
    // A number is read as typed, spaces around it aside: a sign or a hyphen inside makes it no
    // number at all, rather than another one ("-1" is not input 1).
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    // Only the outer spaces go and the case is folded, so " 0X1B " becomes "0x1b" and takes the
    // hexadecimal path.
    const std::string digits =
        normalised(text.substr(first, text.find_last_not_of(' ') + 1 - first), "");
    const bool hex = digits.starts_with("0x");
    // from_chars does not accept a 0x prefix, so it is cut off first. A bare "0x" leaves no digits
    // and is refused.
    const auto code = hex ? number(std::string_view(digits).substr(2), 16) : number(digits, 10);
    if (!code || *code == 0) return std::nullopt;
    return code;
}

std::string DDCInputSource::label(std::uint16_t code) {
    if (const auto name = names().find(code); name != names().end()) return name->second;
    char text[16];
    // At least two digits and at most four: 5 gives "Input 0x05". The longest text is 12
    // characters and its terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "Input 0x%02X", code);
    return text;
}

}  // namespace lumaren
