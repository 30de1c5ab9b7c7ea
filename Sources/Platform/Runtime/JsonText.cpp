#include "JsonText.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace lumaren::platform::JsonText {

namespace {

// Begins the stand-in: text of ours never starts with a NUL, and a JSON number never does.
const std::string kMarker("\0overflow:", 10);

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number token's decimal order of magnitude is above zero: too large, not too small (the
// library reads a number too small for a double as 0, and so do we).
bool isTooLarge(std::string_view token) {
    std::size_t i = token.starts_with('-') ? 1 : 0;
    const std::size_t intStart = i;
    while (i < token.size() && isDigit(token[i])) ++i;
    const std::string_view whole = token.substr(intStart, i - intStart);
    std::string_view fraction;
    if (i < token.size() && token[i] == '.') {
        const std::size_t start = ++i;
        while (i < token.size() && isDigit(token[i])) ++i;
        fraction = token.substr(start, i - start);
    }
    std::int64_t exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
        for (; i < token.size() && isDigit(token[i]); ++i)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
        if (negative) exponent = -exponent;
    }
    const auto firstDigit = whole.find_first_not_of('0');
    if (firstDigit != std::string_view::npos)
        return static_cast<std::int64_t>(whole.size() - firstDigit - 1) + exponent > 0;
    const auto firstFraction = fraction.find_first_not_of('0');
    if (firstFraction == std::string_view::npos) return false;  // zero
    return -static_cast<std::int64_t>(firstFraction + 1) + exponent > 0;
}

bool overflows(std::string_view token) {
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return ec == std::errc::result_out_of_range && isTooLarge(token);
}

// The text with every number too large for a double written as the stand-in string instead.
// Outside strings, a minus or a digit can only begin a number in JSON; text that is no JSON stays
// no JSON.
std::string withOverflowsAsText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 32);
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c != '-' && !isDigit(c)) {
            out += c;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && (isDigit(text[end]) || text[end] == '-' || text[end] == '+' ||
                                     text[end] == '.' || text[end] == 'e' || text[end] == 'E'))
            ++end;
        const std::string_view token = text.substr(i, end - i);
        if (overflows(token)) {
            out += "\"\\u0000overflow:";
            out += token;
            out += '"';
        } else {
            out += token;
        }
        i = end - 1;
    }
    return out;
}

}  // namespace

nlohmann::json parse(std::string_view text, const nlohmann::json::parser_callback_t& callback) {
    try {
        return nlohmann::json::parse(text.begin(), text.end(), callback);
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // "number overflow": anything else stands
    }
    const std::string mended = withOverflowsAsText(text);
    return nlohmann::json::parse(mended.begin(), mended.end(), callback);
}

std::optional<std::string> overflowText(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!text.starts_with(kMarker)) return std::nullopt;
    return text.substr(kMarker.size());
}

bool holdsOverflow(const nlohmann::json& value) {
    if (value.is_structured()) {
        for (const auto& item : value)
            if (holdsOverflow(item)) return true;
        return false;
    }
    return overflowText(value).has_value();
}

}  // namespace lumaren::platform::JsonText
