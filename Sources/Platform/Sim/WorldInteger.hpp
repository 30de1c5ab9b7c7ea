#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

// Integer fields of the world file, read as their own type. The file is edited by hand: a number
// that does not fit the field (-1 for a display number, 70000 or 7e4 for a 16-bit VCP value, 1e60
// anywhere) is a bad value like any other, never cast out of range nor wrapped into another one.
// Float fields are read by readReal, on the same terms.
namespace lumaren::sim {

// The largest magnitude a float field of the world holds, and a number with a fraction or an
// exponent anywhere in it. Such values end up in sizes, points and pixels worked out as integers,
// and no field of a world comes near this.
inline constexpr double kLargestWorldNumber = 2147483647;

template <class T>
concept WorldInteger = std::integral<T> && !std::same_as<T, bool>;

template <WorldInteger T>
T readInteger(const nlohmann::json& j) {
    using Limits = std::numeric_limits<T>;
    if (j.is_number_unsigned()) {
        if (const auto v = j.get<std::uint64_t>(); std::in_range<T>(v)) return static_cast<T>(v);
    } else if (j.is_number_integer()) {
        if (const auto v = j.get<std::int64_t>(); std::in_range<T>(v)) return static_cast<T>(v);
    } else if (j.is_number_float()) {
        // A fraction is dropped, as a cast drops it; what is left must lie within the type
        // (the bounds below are powers of two, held exactly by a double).
        const double v = std::trunc(j.get<double>());
        if (v >= static_cast<double>(Limits::min()) && v < static_cast<double>(Limits::max()) + 1)
            return static_cast<T>(v);
    } else {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be number, but is ") + j.type_name(), &j);
    }
    throw nlohmann::json::out_of_range::create(
        406,
        j.dump() + " is out of range for " + (Limits::is_signed ? "a signed " : "an unsigned ") +
            std::to_string(Limits::digits + (Limits::is_signed ? 1 : 0)) + "-bit field",
        &j);
}

// A float field: any number, written with a fraction or not, that the field holds within
// ±kLargestWorldNumber. Checked as the field holds it, so what is read writes out and reads back
// as the same value (2147483647 read into a float is 2^31, which is refused).
template <std::floating_point T>
T readReal(const nlohmann::json& j) {
    if (!j.is_number())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be number, but is ") + j.type_name(), &j);
    const auto v = static_cast<T>(j.get<double>());
    if (!(std::abs(static_cast<double>(v)) <= kLargestWorldNumber))
        throw nlohmann::json::out_of_range::create(406, j.dump() + " is out of range", &j);
    return v;
}

template <std::floating_point T>
void readReal(const nlohmann::json& j, T& into) {
    into = readReal<T>(j);
}

template <std::floating_point T>
T readReal(const nlohmann::json& j, const char* key, T fallback) {
    if (!j.is_object())
        throw nlohmann::json::type_error::create(
            306, std::string("cannot use value() with ") + j.type_name(), &j);
    const auto it = j.find(key);
    return it == j.end() ? fallback : readReal<T>(*it);
}

// As json::get_to, for an integer field.
template <WorldInteger T>
void readInteger(const nlohmann::json& j, T& into) {
    into = readInteger<T>(j);
}

// As json::value, for an integer field: the fallback when `key` is absent.
template <WorldInteger T>
T readInteger(const nlohmann::json& j, const char* key, T fallback) {
    if (!j.is_object())
        throw nlohmann::json::type_error::create(
            306, std::string("cannot use value() with ") + j.type_name(), &j);
    const auto it = j.find(key);
    return it == j.end() ? fallback : readInteger<T>(*it);
}

}  // namespace lumaren::sim
