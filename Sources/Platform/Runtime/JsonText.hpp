#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumaren::platform::JsonText {

// Parses JSON text as nlohmann::json::parse does (throwing its exceptions, `callback` as there),
// with one difference: a number too large for a double ("1e999"), which the library refuses and
// with it the whole text, reads as a stand-in string that no reader takes for a number. So such a
// number costs only the value or record that holds it, not every other one in the same file:
// `holdsOverflow` finds the records to set aside.
nlohmann::json parse(std::string_view text,
                     const nlohmann::json::parser_callback_t& callback = nullptr);

// The number as written, when `value` is the stand-in for one too large to read.
std::optional<std::string> overflowText(const nlohmann::json& value);
// Whether `value` is such a stand-in or holds one at any depth.
bool holdsOverflow(const nlohmann::json& value);

}  // namespace lumaren::platform::JsonText
