#pragma once

// A successful reply as text for people. Everything taken from the reply passes through
// printable(), so names never reach the terminal as control characters, nor reorder a line.

#include <string>
#include <string_view>
#include <vector>

#include "ControlProtocol/LumarenControlResponse.hpp"

namespace lumarenctl::LumarenControlText {

using lumaren::control::LumarenControlDisplay;
using lumaren::control::LumarenControlImageAdjustment;
using lumaren::control::LumarenControlRequest;
using lumaren::control::LumarenControlResponse;

using Row = std::vector<std::string>;

// The text to print, possibly empty (then nothing is printed).
std::string render(const LumarenControlResponse& response, LumarenControlRequest::Command command);

std::string displayTable(const std::vector<LumarenControlDisplay>& displays);
std::string virtualText(const LumarenControlResponse& response,
                        LumarenControlRequest::Command command);
std::string imageTable(const LumarenControlImageAdjustment& image);
std::string table(const std::vector<Row>& rows);
std::string percent(double value);
// Every control character (C0, DEL and C1, tab and line feed included) and every
// bidirectional embedding, override or isolate (U+202A–U+202E, U+2066–U+2069) becomes "?";
// bytes that are not UTF-8 become U+FFFD.
std::string printable(std::string_view text);
// The "%g" form: 60 → "60", 59.94 → "59.94".
std::string general(double value);

}  // namespace lumarenctl::LumarenControlText
