#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumaren {

// The names of the common monitor inputs (values of VCP 0x60), and what a user means by the
// text they type for one: a name, a short alias or a number.
struct DDCInputSource {
    // Code → display name.
    static const std::map<std::uint16_t, std::string>& names();
    // Normalised word → code: "dp1", "dp2", and every name lower-cased without spaces and
    // hyphens.
    static const std::map<std::string, std::uint16_t>& aliases();

    // The code a user means: an alias, in which case, spaces, hyphens and underscores do not
    // count, or a hexadecimal ("0x…", any case) or decimal number from 1 to 65535, with no sign
    // and nothing inside it. None for anything else.
    static std::optional<std::uint16_t> value(std::string_view text);
    // The code's name, or "Input 0x%02X" for a code outside the table.
    static std::string label(std::uint16_t code);
};

}  // namespace lumaren
