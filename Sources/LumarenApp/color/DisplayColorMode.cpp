/*
 * Turns the platform's colour-mode names into labels, orders and matches modes, and converts a
 * stored choice to and from JSON. Labels and menu order both rest on colorEncoding(), which
 * searches the raw name for known parts, so a change to its table also affects encodingRank().
 * Stored choices go out through encode() and toJson(), and come back through decode() and
 * fromJson(), which reject a record with a missing or mistyped field rather than filling it in.
 * matchesCurrentTiming() then tells whether a stored choice belongs to the timing the display has
 * now.
 */
#include "LumarenApp/color/DisplayColorMode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

#include "Platform/Runtime/JsonText.hpp"

namespace lumaren {

namespace colortext {

namespace {
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
}  // namespace

bool contains(std::string_view text, std::string_view part) {
    // Both sides are lower-cased under the same locale, so the needle changes in the same way as
    // the text it is sought in.
    const auto& locale = icu::Locale::getDefault();
    auto haystack = unicode(text);
    auto needle = unicode(part);
    haystack.toLower(locale);
    needle.toLower(locale);
    return haystack.indexOf(needle) >= 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Identical bytes need no conversion; otherwise default case folding is used, which does not
    // depend on the locale.
    if (a == b) return true;
    return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace colortext

// Replaces the first "%d" only: "%d-bit" with depth 10 gives "10-bit". A text without the
// placeholder is returned as it stands, so a translation lacking it shows no number.
std::string ColorModeTexts::bits(int depth) const {
    std::string out = bitDepth;
    const auto at = out.find("%d");
    if (at == std::string::npos) return out;
    return out.replace(at, 2, std::to_string(depth));
}

std::string DisplayColorMode::colorEncoding() const {
    // The first match wins, so the plain "YCbCr" must stay behind the entries it is a part of.
    // "YCbCr422LimitedRange" gives "YCbCr 4:2:2"; with the plain entry first it would give just
    // "YCbCr". An unknown name is returned unchanged.
    static const std::pair<const char*, const char*> table[] = {
        {"YCbCr444", "YCbCr 4:4:4"},
        {"YCbCr422", "YCbCr 4:2:2"},
        {"YCbCr420", "YCbCr 4:2:0"},
        {"YCbCr", "YCbCr"},
        {"RGB", "RGB"},
    };
    for (const auto& [part, label] : table)
        if (colortext::contains(colorMode, part)) return label;
    return colorMode;
}

std::optional<std::string> DisplayColorMode::rangeLabel(const ColorModeTexts& texts) const {
    if (colortext::contains(colorMode, "FullRange")) return texts.fullRange;
    if (colortext::contains(colorMode, "LimitedRange")) return texts.limitedRange;
    return std::nullopt;
}

std::string DisplayColorMode::title(const ColorModeTexts& texts) const {
    std::string out;
    for (const auto& part : {std::optional<std::string>(colorEncoding()), rangeLabel(texts)}) {
        if (!part || part->empty()) continue;
        if (!out.empty()) out += ", ";
        out += *part;
    }
    // An unknown encoding still yields its raw name, so the depth text appears only when colorMode
    // is empty.
    return out.empty() ? texts.bits(bitDepth) : out;
}

std::string DisplayColorMode::summary(const ColorModeTexts& texts) const {
    std::string out;
    // Empty parts are skipped, so no double spaces arise. With the default texts, depth 10,
    // "YCbCr422LimitedRange" and an empty HDR mode give "10-bit YCbCr 4:2:2 Limited Range".
    for (const auto& part :
         {texts.bits(bitDepth), colorEncoding(), rangeLabel(texts).value_or(""), hdrMode}) {
        if (part.empty()) continue;
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

namespace {
int encodingRank(const std::string& encoding) {
    // These strings must equal the labels in colorEncoding() exactly; a label changed in one place
    // only would drop to rank 5, behind the known encodings.
    static const char* order[] = {"RGB", "YCbCr 4:4:4", "YCbCr 4:2:2", "YCbCr 4:2:0", "YCbCr"};
    for (int i = 0; i < 5; ++i)
        if (encoding == order[i]) return i;
    return 5;
}
}  // namespace

// Compares encoding, then depth, then range, and returns false for modes that tie, as a sort
// predicate must. A 10-bit RGB mode comes before an 8-bit RGB one, and both before a 12-bit YCbCr
// 4:4:4 one.
bool DisplayColorMode::menuOrder(const DisplayColorMode& a, const DisplayColorMode& b) {
    const int ra = encodingRank(a.colorEncoding());
    const int rb = encodingRank(b.colorEncoding());
    if (ra != rb) return ra < rb;
    if (a.bitDepth != b.bitDepth) return a.bitDepth > b.bitDepth;
    return colortext::contains(a.colorMode, "FullRange") &&
           !colortext::contains(b.colorMode, "FullRange");
}

// Size, refresh rate and HDR mode are not compared, so the caller must pass modes already narrowed
// to the wanted timing.
std::optional<DisplayColorMode> DisplayColorMode::automatic(
    const std::vector<DisplayColorMode>& modes, const DisplayColorMode& preferred) {
    for (const auto& m : modes)
        if (m.bitDepth == preferred.bitDepth &&
            colortext::equalsIgnoringCase(m.colorMode, preferred.colorMode))
            return m;
    return std::nullopt;
}

bool SavedColorMode::matchesCurrentTiming(const std::optional<DisplayTiming>& current) const {
    // A choice stored without a timing fits wherever the display is; one with a timing cannot be
    // confirmed when the current timing is unknown.
    if (!timing) return true;
    if (!current) return false;
    if (timing->width != current->width || timing->height != current->height ||
        timing->pixelWidth != current->pixelWidth || timing->pixelHeight != current->pixelHeight)
        return false;
    // Zero stands for an unreported rate and is not held against the match. Otherwise the rates
    // may differ by less than 1 Hz: 59.94 matches 60, while 50 does not.
    if (timing->refreshRate != 0 && current->refreshRate != 0)
        return std::abs(timing->refreshRate - current->refreshRate) < 1.0;
    return true;
}

namespace {

// A JSON number that is a whole number an int holds (1920 or 1920.0, not 1920.5).
std::optional<int> wholeNumber(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) {
        // Unsigned values are checked in their own type, since a very large one read as signed
        // could turn negative and slip past the upper bound.
        if (it->is_number_unsigned()) {
            const auto v = it->get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                return std::nullopt;
            return static_cast<int>(v);
        }
        const auto v = it->get<std::int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(v);
    }
    const double v = it->get<double>();
    // The range test has to come before the cast, because converting a double outside int's range
    // is undefined behaviour. 1920.0 passes, 1920.5 and 3000000000.0 do not.
    if (!std::isfinite(v) || std::trunc(v) != v || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

std::optional<double> real(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> text(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

nlohmann::json SavedColorMode::toJson() const {
    nlohmann::json j{{"width", width},       {"height", height},       {"refreshRate", refreshRate},
                     {"bitDepth", bitDepth}, {"colorMode", colorMode}, {"hdrMode", hdrMode}};
    // The key is left out when there is no timing, and fromJson() reads its absence back as none.
    if (timing)
        j["timing"] = {{"width", timing->width},
                       {"height", timing->height},
                       {"pixelWidth", timing->pixelWidth},
                       {"pixelHeight", timing->pixelHeight},
                       {"refreshRate", timing->refreshRate}};
    return j;
}

std::optional<SavedColorMode> SavedColorMode::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto width = wholeNumber(j, "width");
    const auto height = wholeNumber(j, "height");
    const auto refresh = real(j, "refreshRate");
    const auto depth = wholeNumber(j, "bitDepth");
    const auto colorMode = text(j, "colorMode");
    const auto hdrMode = text(j, "hdrMode");
    if (!width || !height || !refresh || !depth || !colorMode || !hdrMode) return std::nullopt;
    SavedColorMode saved{*width, *height, *refresh, *depth, *colorMode, *hdrMode, std::nullopt};
    // An absent or null timing is accepted, but a malformed one rejects the whole record. Dropping
    // just the timing would make the choice match at any timing.
    if (auto it = j.find("timing"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        const auto tw = wholeNumber(*it, "width");
        const auto th = wholeNumber(*it, "height");
        const auto pw = wholeNumber(*it, "pixelWidth");
        const auto ph = wholeNumber(*it, "pixelHeight");
        const auto tr = real(*it, "refreshRate");
        if (!tw || !th || !pw || !ph || !tr) return std::nullopt;
        saved.timing = DisplayTiming{*tw, *th, *pw, *ph, *tr};
    }
    return saved;
}

std::string SavedColorMode::encode() const {
    return toJson().dump();
}

std::optional<SavedColorMode> SavedColorMode::decode(std::string_view text) {
    const auto j = platform::JsonText::parseBounded(text, false);
    if (j.is_discarded()) return std::nullopt;
    return fromJson(j);
}

}  // namespace lumaren
