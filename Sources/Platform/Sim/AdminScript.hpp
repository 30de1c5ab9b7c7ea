#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The machine's administrator shell understands a handful of exact commands and nothing else:
// a script that names any other command, or these with one character changed, is refused before
// anything runs.
namespace lumaren::sim {

// The shell command of a source `do shell script "<command>" with administrator privileges`,
// un-escaped: inside the literal only `\"` and `\\` may appear escaped, and no bare quote.
// None for any other source.
std::optional<std::string> adminCommand(std::string_view source);

struct AdminShape {
    enum class Kind {
        writeOverride,   // the override script: stages, checks and moves a display override file
        removeOverride,  // rm -f '<override file>'
        link,            // links the command-line tool into /usr/local/bin
        unlink,          // removes that link
    };
    Kind kind = Kind::writeOverride;
    std::string path;    // the override file's system path, or the link's target
    std::string base64;  // the override file's data (writeOverride)
};

// Which of the shapes `command` is, compared line by line; none for anything else.
std::optional<AdminShape> matchAdminShape(std::string_view command);

// The shape's name as the event log writes it.
std::string_view shapeName(AdminShape::Kind kind);

// Largest override property list the system takes.
inline constexpr std::size_t kMaxOverrideBytes = 98'304;

// Whether `data` is an override file: an XML property list 1.0 whose root dictionary holds only
// "scale-resolutions", an array of 8-byte data values, at most kMaxOverrideBytes long.
bool isOverridePropertyList(std::span<const std::uint8_t> data);

// The backing sizes (width, height) an override file lists; none when it is not one.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> overrideBackingSizes(
    std::span<const std::uint8_t> data);

}  // namespace lumaren::sim
