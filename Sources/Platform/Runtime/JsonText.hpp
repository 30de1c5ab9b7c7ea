#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumaren::platform::JsonText {

// How deep arrays and objects may nest in JSON read from outside. The library parses any depth,
// but a copy, a dump or a comparison of a value walks it recursively, and a few hundred kilobytes
// of brackets are enough to run out of stack.
inline constexpr int kMaxDepth = 64;

// Parses JSON text read from outside, value by value: as nlohmann::json::parse does (throwing its
// exceptions), except that a value the library can't hold reads as a stand-in string that no
// reader takes for anything of its own, so it costs only the value or record that holds it, not
// every other one in the same text. `unreadable` finds them. What stands in:
// - an array or object nested more than `kMaxDepth` deep (what it holds is not kept);
// - a number too large for a double ("1e999"), which the library refuses;
// - a string the library refuses: bytes that are not UTF-8, a lone surrogate escape ("\ud800"),
//   a bad escape, a raw control character;
// - a bare word that is no JSON value ("NaN", "Infinity", "-inf", "tru").
// Text that is still no JSON after that (a bracket, brace, comma, colon or quote missing or
// extra, a byte outside a string that begins no value, text after the end) throws what the
// library throws for the text as given.
nlohmann::json parse(std::string_view text);

// Why `value` can't be read, as a phrase ("a number too large to read"), when it is a stand-in
// or holds one at any depth, object keys included; none when it reads.
std::optional<std::string> unreadable(const nlohmann::json& value);
// The number as written, when `value` is the stand-in for one too large to read.
std::optional<std::string> overflowText(const nlohmann::json& value);

// Parses text that is read whole or not at all (a request, an answer, a record, a state file):
// as nlohmann::json::parse(text, nullptr, allowExceptions), but text that nests arrays and
// objects more than `kMaxDepth` deep is refused as the library refuses text that is no JSON (a
// parse error, or a discarded value without exceptions).
nlohmann::json parseBounded(std::string_view text, bool allowExceptions = true);

}  // namespace lumaren::platform::JsonText
