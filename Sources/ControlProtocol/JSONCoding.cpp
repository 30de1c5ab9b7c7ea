/*
 * Converts single JSON values to C++ types without coercing between kinds, and parses and writes
 * whole texts. The read overloads are the base that the header's templates for lists, required and
 * optional members build on. A false result travels up through them, so callers must check it
 * before using the output. Numbers are accepted by value rather than by spelling, which is why the
 * integer readers look at three stored forms.
 */
#include "ControlProtocol/JSONCoding.hpp"

#include <cmath>
#include <limits>

#include "Platform/Runtime/JsonText.hpp"

namespace lumaren::control::coding {

namespace {

// A whole number in float form (2.0, 1e2) still counts as whole; 2.5 does not.
bool wholeDouble(const json& j, double& value) {
    if (!j.is_number_float()) return false;
    value = j.get<double>();
    return std::isfinite(value) && std::trunc(value) == value;
}

}  // namespace

bool read(const json& j, bool& out) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
}

bool read(const json& j, std::string& out) {
    if (!j.is_string()) return false;
    out = j.get<std::string>();
    return true;
}

// The library also counts unsigned values as integers, so the unsigned test comes first.
// 4294967295 is accepted, 4294967296 and -1 are refused, and 2.0 reads as 2.
bool read(const json& j, std::uint32_t& out) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > max) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }
    if (j.is_number_integer()) {  // signed, so negative here
        const auto v = j.get<std::int64_t>();
        if (v < 0 || static_cast<std::uint64_t>(v) > max) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }
    double d = 0;
    // The range is checked before the cast because converting a double that does not fit the
    // target type is undefined.
    if (!wholeDouble(j, d) || d < 0 || d > static_cast<double>(max)) return false;
    out = static_cast<std::uint32_t>(d);
    return true;
}

bool read(const json& j, std::int64_t& out) {
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        // Values from 2^63 up fit only the unsigned form and would turn negative in the cast.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(v);
        return true;
    }
    if (j.is_number_integer()) {
        out = j.get<std::int64_t>();
        return true;
    }
    double d = 0;
    // [-2^63, 2^63): both bounds are exact doubles.
    if (!wholeDouble(j, d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

// The output is already overwritten when this returns false for infinity.
bool read(const json& j, double& out) {
    if (!j.is_number()) return false;
    out = j.get<double>();
    // A literal too large for a double (1e400) reads as infinity: not a usable number.
    return std::isfinite(out);
}

// Walks arrays and objects to any depth and stops at the first hit. Looping over an object visits
// its member values.
bool holdsNonFinite(const json& j) {
    switch (j.type()) {
        case json::value_t::number_float:
            return !std::isfinite(j.get<double>());
        case json::value_t::array:
        case json::value_t::object:
            for (const auto& element : j)
                if (holdsNonFinite(element)) return true;
            return false;
        default:
            return false;
    }
}

std::optional<json> parse(std::string_view text) {
    // A request nested deeper than any record is refused before anything walks it.
    json j = lumaren::platform::JsonText::parseBounded(text, /*allowExceptions=*/false);
    // With exceptions off, a failed parse comes back as a discarded value, which becomes an empty
    // optional here.
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::string dumpCompact(const json& j) {
    // An indent of -1 puts everything on one line, and newlines inside strings are escaped, so the
    // text itself holds none. Without the replace handler, dump would throw on broken UTF-8.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace lumaren::control::coding
