/*
 * Turns the records of user-defined virtual displays into stored JSON and back, and derives from a
 * record the numbers, modes and target mode its display is made with. Reading goes from bytes to a
 * parsed array and then record by record, so a bad record costs only itself and leaves a line that
 * says why. Types are checked in fromJSON, while the ranges for size and rate are checked
 * afterwards in the decoding loop. Every derived value comes from the record alone, so nothing
 * here asks the window server.
 */
#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"

#include <cmath>
#include <limits>
#include <sstream>

#include "Platform/Runtime/JsonText.hpp"
#include "VyCore/Text.hpp"

namespace lumaren {

namespace {

// Bytes 12 34 AB CD give 0x1234ABCD. The four bytes from `first` must lie within the id, as they
// do for the offsets 0 and 4 used below.
std::uint32_t bigEndian(const platform::Uuid& id, std::size_t first) {
    std::uint32_t value = 0;
    for (std::size_t i = first; i < first + 4; ++i) value = value << 8 | id.bytes[i];
    return value;
}

// A JSON integer, or a number with no fraction that fits.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
    // The library counts unsigned numbers as integers too, so they need the check below: one above
    // the signed maximum would turn negative when read as int64.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bound lies just under 2^63, which keeps the cast defined. 1920.0 passes as 1920,
        // while 1920.5, an infinity or 1e19 yields nothing.
        if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// A rate as a person writes it: 60, 59.94, -60, 1e+308.
std::string rateText(double rate) {
    // A stream's default format drops trailing zeros, so 59.94 is not padded to 59.940000 as
    // std::to_string would do.
    std::ostringstream out;
    out << rate;
    return out.str();
}

}  // namespace

// Both numbers hang on the id alone, so a record keeps its display's identity through edits of
// name, size or rate, and loses it when it gets a new id.
std::uint32_t VirtualDisplayConfig::productID() const {
    return bigEndian(id, 0);
}
std::uint32_t VirtualDisplayConfig::serialNumber() const {
    return bigEndian(id, 4);
}

std::string VirtualDisplayConfig::displayUUID() const {
    return LumarenVirtualDisplayIdentity::uuid(productID(), serialNumber());
}

std::optional<platform::Uuid> VirtualDisplayConfig::parseID(std::string_view text) {
    // The strict shape is checked before the general parser sees the text: 36 characters, dashes
    // at 8, 13, 18 and 23, hexadecimal digits elsewhere. Braces or surrounding spaces are refused.
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !vy::Text::isHexDigit(text[i])) return std::nullopt;
    }
    return platform::Uuid::parse(text);
}

nlohmann::ordered_json VirtualDisplayConfig::toJSON() const {
    nlohmann::ordered_json object;
    object["id"] = idString();
    object["name"] = name;
    object["width"] = width;
    object["height"] = height;
    object["refreshRate"] = refreshRate;
    object["hiDPI"] = hiDPI;
    object["autoCreate"] = autoCreate;
    // Leaving the key out keeps an absent value apart from a stored false when the record is read
    // back.
    if (startsHiDPI) object["startsHiDPI"] = *startsHiDPI;
    return object;
}

tl::expected<VirtualDisplayConfig, std::string> VirtualDisplayConfig::fromJSON(
    const nlohmann::json& object) {
    if (!object.is_object()) return tl::unexpected(std::string("not an object"));
    // Null means that the key is absent. A key whose value is JSON null still gives a pointer and
    // then fails the type check of its field.
    auto field = [&](const char* key) -> const nlohmann::json* {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    auto missing = [](const char* key) {
        return tl::unexpected(std::string("\"") + key + "\" missing or of the wrong type");
    };
    VirtualDisplayConfig c;
    const auto* id = field("id");
    if (!id || !id->is_string()) return missing("id");
    const auto parsed = parseID(id->get<std::string>());
    if (!parsed) return tl::unexpected("\"id\" is no UUID: " + id->get<std::string>());
    c.id = *parsed;
    const auto* name = field("name");
    if (!name || !name->is_string()) return missing("name");
    c.name = name->get<std::string>();
    // Sizes may be written as 1920 or 1920.0, but not as the string "1920". Any whole number that
    // fits is taken, since the range is judged by the caller.
    for (auto [key, target] : {std::pair{"width", &c.width}, std::pair{"height", &c.height}}) {
        const auto* value = field(key);
        const auto whole = value ? wholeNumber(*value) : std::nullopt;
        if (!whole) return missing(key);
        *target = *whole;
    }
    const auto* rate = field("refreshRate");
    if (!rate || !rate->is_number()) return missing("refreshRate");
    c.refreshRate = rate->get<double>();
    for (auto [key, target] :
         {std::pair{"hiDPI", &c.hiDPI}, std::pair{"autoCreate", &c.autoCreate}}) {
        const auto* value = field(key);
        if (!value || !value->is_boolean()) return missing(key);
        *target = value->get<bool>();
    }
    // An absent key leaves the optional empty; a key that is present must hold a boolean, so null
    // is an error here.
    if (const auto* starts = field("startsHiDPI")) {
        if (!starts->is_boolean()) return missing("startsHiDPI");
        c.startsHiDPI = starts->get<bool>();
    }
    return c;
}

bool VirtualDisplayConfig::hasAcceptedSize() const {
    return width >= kMinWidth && width <= kMaxWidth && height >= kMinHeight && height <= kMaxHeight;
}

bool VirtualDisplayConfig::hasAcceptedRefreshRate() const {
    // Both ends are included. A NaN fails both comparisons and is therefore refused.
    return refreshRate >= kMinRefreshRate && refreshRate <= kMaxRefreshRate;
}

DecodedVirtualDisplayConfigs decodeVirtualDisplayConfigs(const std::vector<std::uint8_t>& data) {
    DecodedVirtualDisplayConfigs out;
    nlohmann::json array;
    try {
        array = platform::JsonText::parse(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const nlohmann::json::exception&) {
        // Null is no array, so text that does not parse leaves by the same exit as valid JSON of
        // another kind.
        array = nullptr;
    }
    if (!array.is_array()) {
        out.intact = false;
        out.problems.push_back("the stored value is no JSON array");
        return out;
    }
    for (std::size_t i = 0; i < array.size(); ++i) {
        // A value that stands in for one that can't be read may sit where a string is taken.
        tl::expected<VirtualDisplayConfig, std::string> record;
        if (const auto unreadable = platform::JsonText::unreadable(array[i]))
            record = tl::unexpected("it holds " + *unreadable);
        else
            record = VirtualDisplayConfig::fromJSON(array[i]);
        // Stays empty for an accepted record. The tests form one chain, so a record with both a
        // bad size and a bad rate reports only its size.
        std::string problem;
        if (!record)
            problem = record.error();
        else if (!record->hasAcceptedSize())
            // A display of that size would take the layout with it (a later monitor lands at
            // the far end of the coordinate space).
            problem = "its size " + std::to_string(record->width) + " \u00D7 " +
                      std::to_string(record->height) + " is outside " +
                      std::to_string(VirtualDisplayConfig::kMinWidth) + "\u2026" +
                      std::to_string(VirtualDisplayConfig::kMaxWidth) + " \u00D7 " +
                      std::to_string(VirtualDisplayConfig::kMinHeight) + "\u2026" +
                      std::to_string(VirtualDisplayConfig::kMaxHeight);
        else if (!record->hasAcceptedRefreshRate())
            // The window server shows any rate it is given: "0Hz", "-60Hz", "1e+308Hz".
            problem = "its refresh rate " + rateText(record->refreshRate) + " Hz is outside " +
                      rateText(VirtualDisplayConfig::kMinRefreshRate) + "\u2026" +
                      rateText(VirtualDisplayConfig::kMaxRefreshRate) + " Hz";
        if (problem.empty()) {
            out.configs.push_back(std::move(*record));
        } else {
            out.intact = false;
            // The number is the position in the stored array, counted from 0, not in `configs`:
            // when record 0 is left out, record 1 becomes configs[0].
            out.problems.push_back("record " + std::to_string(i) + ": " + problem);
        }
    }
    return out;
}

std::vector<std::uint8_t> encodeVirtualDisplayConfigs(
    const std::vector<VirtualDisplayConfig>& list) {
    // The ordered kind keeps the key order of toJSON. An empty list is written as [], which reads
    // back as intact.
    auto array = nlohmann::ordered_json::array();
    for (const auto& c : list) array.push_back(c.toJSON());
    // A name that is no valid UTF-8 is written with replacement characters, never dropped.
    const std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return {text.begin(), text.end()};
}

std::vector<platform::VirtualDisplayMode> virtualDisplayModes(const VirtualDisplayConfig& config,
                                                              bool hiDPI) {
    // The record's rate leads the list. 60 gives 60, 50, 75, 120, 144, while 59.94 differs from 60
    // and gives six rates.
    std::vector<double> rates{config.refreshRate};
    for (const double r : {50.0, 60.0, 75.0, 120.0, 144.0})
        if (r != config.refreshRate) rates.push_back(r);
    std::vector<platform::VirtualDisplayMode> modes;
    auto add = [&](std::int64_t w, std::int64_t h) {
        // Dividing a very small size can reach 0, and such a mode is left out.
        if (w < 1 || h < 1) return;
        for (const double r : rates)
            modes.push_back({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), r});
    };
    add(config.width, config.height);
    if (hiDPI) {
        // Whole-number division: 1920 × 1080 adds 960 × 540 and 480 × 270, while a width of 1366
        // has the quarter 341.
        add(config.width / 2, config.height / 2);
        add(config.width / 4, config.height / 4);
    }
    return modes;
}

bool isWantedMode(const platform::WindowServerMode& mode, const VirtualDisplayConfig& config) {
    // An absent startsHiDPI counts as false here. A 1920 × 1080 record that starts in HiDPI wants
    // 960 × 540 drawn with 1920 × 1080 pixels; otherwise it wants 1920 × 1080 at one pixel per
    // point. Comparing the pixels as well keeps out the plain 960 × 540 mode.
    const std::int64_t d = config.startsHiDPI.value_or(false) ? 2 : 1;
    return mode.width == config.width / d && mode.height == config.height / d &&
           mode.pixelWidth == config.width && mode.pixelHeight == config.height &&
           std::abs(mode.refreshRate - config.refreshRate) < 0.5;
}

}  // namespace lumaren
