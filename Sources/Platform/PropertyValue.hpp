#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumaren::platform {

// One typed value of a registry property or of a display information dictionary. The app checks
// types itself ("an integer greater than 0", "a list of dictionaries"), so they are kept apart.
class PropertyValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<PropertyValue>;
    using Dictionary = std::map<std::string, PropertyValue>;
    using Storage = std::variant<std::int64_t, double, bool, std::string, Data, Array, Dictionary>;

    PropertyValue() : value_(std::int64_t{0}) {}
    PropertyValue(std::int64_t v) : value_(v) {}
    PropertyValue(int v) : value_(std::int64_t{v}) {}
    PropertyValue(double v) : value_(v) {}
    PropertyValue(bool v) : value_(v) {}
    PropertyValue(std::string v) : value_(std::move(v)) {}
    PropertyValue(const char* v) : value_(std::string(v)) {}
    PropertyValue(Data v) : value_(std::move(v)) {}
    PropertyValue(Array v) : value_(std::move(v)) {}
    PropertyValue(Dictionary v) : value_(std::move(v)) {}

    bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
    bool isBool() const { return std::holds_alternative<bool>(value_); }
    bool isData() const { return std::holds_alternative<Data>(value_); }
    bool isDictionary() const { return std::holds_alternative<Dictionary>(value_); }

    std::optional<std::int64_t> integer() const;
    std::optional<double> real() const;    // a real only; see number() for either kind
    std::optional<double> number() const;  // an integer or a real, as a double
    std::optional<bool> boolean() const;
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Data* data() const { return std::get_if<Data>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }

    // A dictionary's entry, or nullptr for a missing key or a value that is no dictionary.
    const PropertyValue* find(const std::string& key) const;

    bool operator==(const PropertyValue&) const = default;

private:
    Storage value_;
};

}  // namespace lumaren::platform
