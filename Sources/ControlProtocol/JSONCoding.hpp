#pragma once

// Strict reading and writing of the protocol's JSON values, shared by the record files of this
// folder only. A reader returns false on the first value of the wrong kind; callers stop there,
// so one bad member fails the whole message.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaren::control::coding {

using json = nlohmann::json;

bool read(const json& j, bool& out);
bool read(const json& j, std::string& out);
bool read(const json& j, std::uint32_t& out);
bool read(const json& j, std::int64_t& out);
bool read(const json& j, double& out);

template <class T>
bool read(const json& j, std::vector<T>& out) {
    if (!j.is_array()) return false;
    out.clear();
    out.reserve(j.size());
    for (const auto& element : j) {
        T value{};
        if (!read(element, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

// A required member: present, not null and of its kind.
template <class T>
bool required(const json& object, const char* name, T& out) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return false;
    return read(*it, out);
}

// An optional member: absent or null is absent; present with the wrong kind fails.
template <class T>
bool optional(const json& object, const char* name, std::optional<T>& out) {
    out.reset();
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    T value{};
    if (!read(*it, value)) return false;
    out = std::move(value);
    return true;
}

template <class T>
void put(json& object, const char* name, const std::optional<T>& value) {
    if (value) object[name] = *value;
}

// True when a number anywhere in the value is not finite: such a message cannot be written.
bool holdsNonFinite(const json& j);

// Parses a whole text; nothing on any syntax error or invalid UTF-8.
std::optional<json> parse(std::string_view text);

// Compact text; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string dumpCompact(const json& j);

}  // namespace lumaren::control::coding
