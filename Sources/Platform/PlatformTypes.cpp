/*
 * Holds the out-of-line code of several platform value types: UUIDs to and from text, typed reads
 * of a property value, and readable sentences for error codes. Text that doesn't parse and a value
 * of another kind give an empty result, not an exception. The error descriptions mostly keep the
 * number in the sentence, so a code without wording of its own can still be told apart.
 */
#include <cctype>
#include <cstdio>

#include "Platform/DisplayTypes.hpp"
#include "Platform/I2C.hpp"
#include "Platform/LoginItems.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/PropertyValue.hpp"
#include "Platform/Registry.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren::platform {

// Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 groups: 32 digits and 4
// dashes, the 36 characters reserved.
std::string Uuid::toString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

// Counts hex digits, not characters, so dashes are skipped wherever they stand and don't shift the
// byte position.
std::optional<Uuid> Uuid::parse(std::string_view text) {
    Uuid uuid;
    std::size_t nibble = 0;
    for (char c : text) {
        if (c == '-') continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        // Must come before the indexing: a 33rd digit would land in bytes[16], one past the end.
        if (nibble >= 32) return std::nullopt;
        auto& byte = uuid.bytes[nibble / 2];
        // The first digit of a pair sets the high half, the second is merged in: "A7" gives 0xA0,
        // then 0xA7.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : byte | v);
        ++nibble;
    }
    // Too few digits fail here, empty text included.
    if (nibble != 32) return std::nullopt;
    return uuid;
}

// Answers only for a stored integer; a real is not rounded to one.
std::optional<std::int64_t> PropertyValue::integer() const {
    if (auto* v = std::get_if<std::int64_t>(&value_)) return *v;
    return std::nullopt;
}

std::optional<double> PropertyValue::real() const {
    if (auto* v = std::get_if<double>(&value_)) return *v;
    return std::nullopt;
}

// Takes either numeric kind, for callers that don't care which was stored. An integer beyond 2^53
// may lose its lowest digits as a double; a boolean gives none.
std::optional<double> PropertyValue::number() const {
    if (auto* v = std::get_if<double>(&value_)) return *v;
    if (auto* v = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*v);
    return std::nullopt;
}

std::optional<bool> PropertyValue::boolean() const {
    if (auto* v = std::get_if<bool>(&value_)) return *v;
    return std::nullopt;
}

// Null means either that this value is no dictionary or that the key is absent. The result points
// at the stored entry, not at a copy, so it must not outlive that entry.
const PropertyValue* PropertyValue::find(const std::string& key) const {
    const auto* dict = dictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

std::string WindowServerError::description() const {
    const char* what = nullptr;
    switch (code) {
        case failure:
            what = "the window server reported a failure";
            break;
        case illegalArgument:
            what = "an argument is not valid";
            break;
        case invalidConnection:
            what = "the connection to the window server is not valid";
            break;
        case invalidContext:
            what = "the configuration is not open";
            break;
        case cannotComplete:
            what = "the configuration cannot be completed";
            break;
        case notImplemented:
            what = "the window server does not offer this";
            break;
        case rangeCheck:
            what = "a value is out of range";
            break;
        case typeCheck:
            what = "a value has the wrong type";
            break;
        case invalidOperation:
            what = "the operation is not allowed now";
            break;
        case noneAvailable:
            what = "nothing is available";
            break;
        default:
            break;
    }
    // Roomy enough for the longest sentence above plus the number; snprintf would cut a longer one
    // short instead of overrunning the buffer.
    char text[96];
    if (what)
        std::snprintf(text, sizeof text, "%s (%d)", what, code);
    else
        std::snprintf(text, sizeof text, "the window server answered error %d", code);
    return text;
}

std::string RegistryError::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "the I/O registry answered error 0x%x",
                  static_cast<unsigned>(code));
    return text;
}

std::string NativeBrightnessError::description() const {
    // The missing-function marker is no answer from the services, so it is worded without a
    // number. A default-constructed error reads this way too.
    if (status == kMissing) return "the display services do not offer this function";
    char text[64];
    std::snprintf(text, sizeof text, "the display services answered status %d", status);
    return text;
}

std::string I2CError::description() const {
    const char* what = nullptr;
    switch (code) {
        case I2CStatus::noDevice:
            what = "no device answered on the bus";
            break;
        case I2CStatus::badArgument:
            what = "the bus does not exist";
            break;
        case I2CStatus::notOpen:
            what = "the bus connection is not open";
            break;
        case I2CStatus::timeout:
            what = "the bus timed out";
            break;
        case I2CStatus::notResponding:
            what = "the device did not acknowledge";
            break;
        case I2CStatus::notFound:
            what = "the framebuffer is gone";
            break;
        default:
            break;
    }
    // The cast shows the negative status as its 32-bit pattern: noDevice ends in "(0xe00002c0)".
    char text[96];
    if (what)
        std::snprintf(text, sizeof text, "%s (0x%x)", what, static_cast<unsigned>(code));
    else
        std::snprintf(text, sizeof text, "the I2C bus answered error 0x%x",
                      static_cast<unsigned>(code));
    return text;
}

// A detail, when there is one, replaces the general sentence for the kind.
std::string LoginItemError::description() const {
    switch (kind) {
        case Kind::refused:
            return detail.empty() ? "the system refused the login item" : detail;
        case Kind::failed:
            return detail.empty() ? "the login item could not be changed" : detail;
    }
    // Reached only if kind holds a value outside its enumerators.
    return detail;
}

}  // namespace lumaren::platform
