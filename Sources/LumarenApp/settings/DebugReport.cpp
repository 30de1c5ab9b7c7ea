/*
 * Builds the report text from values gathered elsewhere: the versions, a line for each display,
 * then the log. Log lines pass through numbered(), which swaps UUIDs for aliases; one alias map
 * serves the whole report, so the same UUID gets the same number in every line.
 */
#include "LumarenApp/settings/DebugReport.hpp"

#include <cstdio>
#include <map>
#include <string_view>

#include "VyCore/Text.hpp"

namespace lumaren::DebugReport {

namespace {

// Whether 8-4-4-4-12 hex digits with hyphens start at `at`.
bool uuidAt(std::string_view line, std::size_t at) {
    static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
    // `at` must not lie past the end, or the unsigned subtraction wraps round.
    if (line.size() - at < 36) return false;
    std::size_t i = at;
    for (std::size_t g = 0; g < 5; ++g) {
        if (g > 0 && line[i++] != '-') return false;
        for (std::size_t k = 0; k < kGroups[g]; ++k)
            if (!vy::Text::isHexDigit(line[i++])) return false;
    }
    return true;
}

// Raises only a to f, enough for hex digits, so both spellings of a UUID share one alias.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Replaces each UUID, left to right without overlaps, by its alias.
std::string numbered(std::string_view line, std::map<std::string, std::size_t>& aliases) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (line.size() - i >= 36 && vy::Text::isHexDigit(line[i]) && uuidAt(line, i)) {
            const auto key = upper(line.substr(i, 36));
            // The size is taken before the insertion, so the first UUID gets 1 and the next new
            // one 2; a known UUID keeps its number.
            auto [it, added] = aliases.try_emplace(key, aliases.size() + 1);
            out += "uuid-" + std::to_string(it->second);
            i += 36;
        } else {
            // Moves on by one character only, since a UUID may start at the next one.
            out += line[i++];
        }
    }
    return out;
}

// 32 bits need at most 8 hex digits, which fit the buffer with the closing zero.
std::string hex(std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", value);
    return buf;
}

}  // namespace

std::string text(const std::string& lumaren, const std::string& macOS, const std::string& mac,
                 const std::vector<Display>& displays, const std::vector<std::string>& log,
                 bool allRuns) {
    std::string out = "Lumaren " + lumaren + "\nmacOS " + macOS + "\nMac " + mac + "\n\nDisplays:";
    for (const auto& d : displays) {
        out += "\n- " + d.name + " (" + (d.isBuiltin ? "built-in" : "external") +
               (d.isMain ? ", main" : "") + "), vendor 0x" + hex(d.vendor) + ", model 0x" +
               hex(d.model);
        if (d.mode) out += ", " + *d.mode;
    }
    out +=
        allRuns ? "\n\nLog, last 30 minutes:" : "\n\nLog, last 30 minutes of this run of Lumaren:";
    if (log.empty()) return out + "\n(no lines)";
    std::map<std::string, std::size_t> aliases;
    for (const auto& line : log) out += "\n" + numbered(line, aliases);
    return out;
}

}  // namespace lumaren::DebugReport
