/*
 * Takes the first file whose leading word is 32 hex digits; a missing, empty or malformed one
 * passes the turn to the next.
 */
#include "Platform/PlatformUUID.hpp"

#include <cctype>
#include <fstream>

namespace lumaren::platform {

std::optional<std::string> platformUUID(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string id;
        if (!(in >> id) || id.size() != 32) continue;
        std::string out;
        bool valid = true;
        for (std::size_t i = 0; i < id.size() && valid; ++i) {
            const auto c = static_cast<unsigned char>(id[i]);
            valid = std::isxdigit(c) != 0;
            // Dashes go in before digits 8, 12, 16 and 20, so 32 digits become 36 characters.
            if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
            out.push_back(static_cast<char>(std::toupper(c)));
        }
        if (valid) return out;
    }
    return std::nullopt;
}

}  // namespace lumaren::platform
