#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "VyCore/Text.hpp"

namespace lumaren {

// The names people give the app's own things (virtual displays, presets) are kept to this many
// characters where they are typed in (the command line, the forms): a virtual display's name
// becomes a screen name the window server lists, and every reply and row that lists them
// carries them whole. A name read from a stored file is kept as it was stored.
inline constexpr std::size_t kLongestName = 63;

// Whether valid UTF-8 `name` fits, counted in characters as people see them.
inline bool fitsNameLimit(std::string_view name) {
    return vy::Text::characterCount(name) <= kLongestName;
}

// Valid UTF-8 `name`, cut to its first kLongestName characters.
inline std::string cappedName(std::string_view name) {
    return fitsNameLimit(name) ? std::string(name) : vy::Text::characterPrefix(name, kLongestName);
}

}  // namespace lumaren
