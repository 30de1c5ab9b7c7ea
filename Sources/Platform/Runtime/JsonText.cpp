#include "Platform/Runtime/JsonText.hpp"

#include <charconv>
#include <cstdint>
#include <exception>
#include <system_error>
#include <vector>

namespace lumaren::platform::JsonText {

namespace {

using Json = nlohmann::json;
using Event = Json::parse_event_t;

// A stand-in begins with a NUL, which text of ours never starts with and a JSON number never
// does, then names its kind.
const std::string kOverflow("\0overflow:", 10);
const std::string kDeep("\0deep:", 6);
const std::string kString("\0string:", 8);
const std::string kWord("\0word:", 6);

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The characters a bare token of JSON text (a number, true, false, null) or a word in its place
// is made of.
bool isWordChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.' || c == '_';
}

// JSON's own number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumber(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && isDigit(token[i])) ++i;
        return i > start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    if (i < token.size() && token[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == token.size();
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

// The stand-in as JSON text: a string literal.
std::string standInText(const std::string& kind, std::string_view payload) {
    return Json(kind + std::string(payload)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Past the closing quote of the string token that begins at `open`; npos when it never closes.
std::size_t stringEnd(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// Why the library refuses a string token, in its own words ("ill-formed UTF-8 byte"); none when
// it takes it.
std::optional<std::string> refusal(std::string_view token) {
    bool plain = true;
    for (const char c : token)
        plain = plain && c != '\\' && static_cast<unsigned char>(c) >= 0x20 &&
                static_cast<unsigned char>(c) < 0x80;
    if (plain) return std::nullopt;
    try {
        [[maybe_unused]] const Json taken = Json::parse(token.begin(), token.end());
        return std::nullopt;
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        constexpr std::string_view kLead = "invalid string: ";
        const auto from = what.find(kLead);
        if (from == std::string::npos) return std::string("not a JSON string");
        what.erase(0, from + kLead.size());
        // What follows quotes the bytes read, which may be the very bytes at fault.
        if (const auto last = what.find("; last read"); last != std::string::npos)
            what.resize(last);
        return what;
    }
}

// The text with every value the library can't hold written as its stand-in string instead.
// Strings are whole tokens and a word stands where one value stands, so text that is no JSON
// for any other reason stays no JSON.
std::string mended(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = stringEnd(text, i);
            if (end == std::string_view::npos) {
                out.append(text.substr(i));
                break;
            }
            const std::string_view token = text.substr(i, end - i);
            if (const auto why = refusal(token))
                out += standInText(kString, *why);
            else
                out.append(token);
            i = end;
            continue;
        }
        if (!isWordChar(c)) {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isWordChar(text[end])) ++end;
        const std::string_view token = text.substr(i, end - i);
        if (token == "true" || token == "false" || token == "null")
            out.append(token);
        else if (isNumber(token))
            out += overflows(token) ? standInText(kOverflow, token) : std::string(token);
        else
            out += standInText(kWord, token.substr(0, 40));
        i = end;
    }
    return out;
}

// Keeps arrays and objects up to `kMaxDepth` deep; one deeper becomes the stand-in, and what it
// holds is dropped as it is read, so nothing deeper is ever built. The library calls an opening
// and its closing with the number of containers around it, and a key or value with the number
// around it, its own container included.
bool keepWithinDepth(int depth, Event event, Json& parsed) {
    if (depth > kMaxDepth) return false;
    if (depth == kMaxDepth && (event == Event::object_end || event == Event::array_end))
        parsed = kDeep;
    return true;
}

Json parseWithinDepth(std::string_view text) {
    return Json::parse(text.begin(), text.end(), keepWithinDepth);
}

// The stand-in's kind, when `text` is one.
const std::string* kindOf(const std::string& text) {
    if (text.empty() || text[0] != '\0') return nullptr;
    for (const auto* kind : {&kOverflow, &kDeep, &kString, &kWord})
        if (text.starts_with(*kind)) return kind;
    return nullptr;
}

std::optional<std::string> standInReason(const std::string& text) {
    const auto* kind = kindOf(text);
    if (!kind) return std::nullopt;
    const std::string payload = text.substr(kind->size());
    if (kind == &kOverflow) return std::string("a number too large to read");
    if (kind == &kDeep) return "a value nested more than " + std::to_string(kMaxDepth) + " deep";
    if (kind == &kString) return "a string that can't be read (" + payload + ")";
    return "a word that is no JSON value (" + payload + ")";
}

}  // namespace

Json parse(std::string_view text) {
    std::exception_ptr syntax;
    try {
        return parseWithinDepth(text);
    } catch (const Json::parse_error&) {
        syntax = std::current_exception();
    } catch (const Json::out_of_range& e) {
        if (e.id != 406) throw;  // "number overflow": anything else stands
    }
    const std::string mendedText = mended(text);
    try {
        return parseWithinDepth(mendedText);
    } catch (const Json::exception&) {
        // Still no JSON: a syntax error tells of the text as it was.
        if (syntax) std::rethrow_exception(syntax);
        throw;
    }
}

std::optional<std::string> overflowText(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!text.starts_with(kOverflow)) return std::nullopt;
    return text.substr(kOverflow.size());
}

std::optional<std::string> unreadable(const Json& value) {
    // Walked with a stack of its own: the value may come from anywhere.
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            if (auto why = standInReason(v->get_ref<const std::string&>())) return why;
        } else if (v->is_object()) {
            for (const auto& [key, item] : v->items()) {
                if (auto why = standInReason(key)) return why;
                pending.push_back(&item);
            }
        } else if (v->is_array()) {
            for (const auto& item : *v) pending.push_back(&item);
        }
    }
    return std::nullopt;
}

Json parseBounded(std::string_view text, bool allowExceptions) {
    bool tooDeep = false;
    Json value = Json::parse(
        text.begin(), text.end(),
        [&tooDeep](int depth, Event event, Json&) {
            // Where `parse` would put a stand-in, this refuses the whole text; what is read after
            // that is dropped as it comes.
            const bool opens = event == Event::object_start || event == Event::array_start;
            if (depth > kMaxDepth || (depth == kMaxDepth && opens)) tooDeep = true;
            return !tooDeep;
        },
        allowExceptions);
    if (!tooDeep) return value;
    if (!allowExceptions) return Json(Json::value_t::discarded);
    throw Json::parse_error::create(
        101, 0, "nested more than " + std::to_string(kMaxDepth) + " deep", nullptr);
}

}  // namespace lumaren::platform::JsonText
