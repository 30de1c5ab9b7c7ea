/*
 * Recognises the few administrator scripts the machine accepts, and reads the override files they
 * write. A script goes through in two steps: adminCommand cuts the shell command out of its quoted
 * literal and undoes the escapes, then matchAdminShape compares that command with four exact
 * shapes and hands back the path and data it carries. overrideBackingSizes judges the decoded
 * bytes of an override file on its own. Nothing here runs a command or keeps state between calls,
 * and input that does not fit gives none.
 */
#include "Platform/Sim/AdminScript.hpp"

#include <pugixml.hpp>
#include <vector>

#include "Platform/Runtime/Base64.hpp"

namespace lumaren::sim {

namespace {

constexpr std::string_view kSourceHead = "do shell script \"";
constexpr std::string_view kSourceTail = "\" with administrator privileges";
constexpr std::string_view kOverrides = "/Library/Displays/Contents/Resources/Overrides";
constexpr std::string_view kLinkHead = "mkdir -p /usr/local/bin && ln -sfn '";
constexpr std::string_view kLinkTail = "' /usr/local/bin/lumarenctl";
constexpr std::string_view kUnlink = "rm -f /usr/local/bin/lumarenctl";

// Lower-case hexadecimal of an unsigned 32-bit number, without leading zeros.
bool isHexNumber(std::string_view text) {
    // Eight hex digits are the most 32 bits need. With leading zeros refused, each number has one
    // spelling: "610" and "0" pass, "0610" does not.
    if (text.empty() || text.size() > 8) return false;
    if (text.size() > 1 && text.front() == '0') return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "<overrides>/DisplayVendorID-<hex>"
bool isOverrideFolder(std::string_view dir) {
    const std::string head = std::string(kOverrides) + "/DisplayVendorID-";
    // The whole rest must be hexadecimal, so the folder can hold no further slash, dot or quote.
    return dir.starts_with(head) && isHexNumber(dir.substr(head.size()));
}

// "<overrides>/DisplayVendorID-<hex>/DisplayProductID-<hex>"
bool isOverrideFile(std::string_view file) {
    const auto slash = file.rfind('/');
    if (slash == std::string_view::npos) return false;
    constexpr std::string_view name = "DisplayProductID-";
    const auto leaf = file.substr(slash + 1);
    // Both halves are checked in full: the part before the last slash must itself be an override
    // folder, so no folder can sit between the two.
    return isOverrideFolder(file.substr(0, slash)) && leaf.starts_with(name) &&
           isHexNumber(leaf.substr(name.size()));
}

// `line` is `head` + something + `tail`: the something.
std::optional<std::string_view> between(std::string_view line, std::string_view head,
                                        std::string_view tail) {
    // The length test keeps head and tail from sharing characters: "rm -f '" begins with the head
    // "rm -f '" and ends with the tail "'", but has 7 characters where 8 are needed.
    if (line.size() < head.size() + tail.size() || !line.starts_with(head) || !line.ends_with(tail))
        return std::nullopt;
    return line.substr(head.size(), line.size() - head.size() - tail.size());
}

bool isBase64Text(std::string_view text) {
    return !text.empty() && platform::base64Decode(text).has_value();
}

// Keeps empty pieces, so a line feed at the end counts as one more line: a nine-line script
// followed by one has ten and does not match.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::optional<AdminShape> matchOverrideScript(std::string_view command) {
    const auto l = lines(command);
    // The count comes first because the fixed indexes 1, 4 and 8 are read next.
    if (l.size() != 9) return std::nullopt;
    const auto dir = between(l[1], "/bin/mkdir -p '", "'");
    if (!dir || !isOverrideFolder(*dir)) return std::nullopt;
    const std::string d(*dir);
    const auto data =
        between(l[4], "/usr/bin/printf '%s' '", "' | /usr/bin/base64 -D > \"$stage\"");
    const auto file = between(l[8], "/bin/mv -f \"$stage\" '", "'");
    // The slash after the folder matters: without it, a folder ending in 610 would also accept a
    // file under 6105.
    if (!data || !isBase64Text(*data) || !file || !file->starts_with(d + "/") ||
        !isOverrideFile(*file))
        return std::nullopt;
    const std::string expected[] = {
        "set -eu",
        "/bin/mkdir -p '" + d + "'",
        "stage=$(/usr/bin/mktemp '" + d + "/.lumaren-override.XXXXXXXX')",
        "trap '/bin/rm -f \"$stage\"' EXIT",
        std::string(l[4]),
        "/usr/bin/plutil -lint -s \"$stage\"",
        "/bin/chmod 644 \"$stage\"",
        "# rename(2) replaces a symlink at the destination, it does not follow it.",
        std::string(l[8]),
    };
    for (std::size_t i = 0; i < 9; ++i)
        if (l[i] != expected[i]) return std::nullopt;
    return AdminShape{AdminShape::Kind::writeOverride, std::string(*file), std::string(*data)};
}

// The path of a single-quoted shell word in which a quote is written '\''.
std::optional<std::string> unquoteLinkPath(std::string_view quoted) {
    std::string path;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\'') {
            path += quoted[i];
            continue;
        }
        // A lone quote would end the shell word, so only the full four-character form is taken:
        // it'\''s becomes it's. The loop's own step adds the fourth character to the three skipped
        // below.
        if (quoted.substr(i, 4) != "'\\''") return std::nullopt;
        path += '\'';
        i += 3;
    }
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> adminCommand(std::string_view source) {
    const auto literal = between(source, kSourceHead, kSourceTail);
    if (!literal) return std::nullopt;
    std::string command;
    for (std::size_t i = 0; i < literal->size(); ++i) {
        const char c = (*literal)[i];
        // A bare quote would end the literal before the tail does.
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            command += c;
            continue;
        }
        if (i + 1 == literal->size()) return std::nullopt;
        const char next = (*literal)[++i];
        // Other escapes, such as \n, are refused, so a command of several lines has real line
        // feeds in its source.
        if (next != '"' && next != '\\') return std::nullopt;
        command += next;
    }
    return command;
}

std::optional<AdminShape> matchAdminShape(std::string_view command) {
    if (command == kUnlink)
        return AdminShape{AdminShape::Kind::unlink, "/usr/local/bin/lumarenctl", {}};
    if (auto file = between(command, "rm -f '", "'"); file && isOverrideFile(*file))
        return AdminShape{AdminShape::Kind::removeOverride, std::string(*file), {}};
    // The link's path is free text, unlike an override file's, so a line feed has to be ruled out
    // separately to keep the command on one line.
    if (auto quoted = between(command, kLinkHead, kLinkTail);
        quoted && command.find('\n') == std::string_view::npos)
        if (auto path = unquoteLinkPath(*quoted))
            return AdminShape{AdminShape::Kind::link, *path, {}};
    return matchOverrideScript(command);
}

std::string_view shapeName(AdminShape::Kind kind) {
    switch (kind) {
        case AdminShape::Kind::writeOverride:
            return "writeOverride";
        case AdminShape::Kind::removeOverride:
            return "removeOverride";
        case AdminShape::Kind::link:
            return "link";
        case AdminShape::Kind::unlink:
            return "unlink";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

bool isOverridePropertyList(std::span<const std::uint8_t> data) {
    return overrideBackingSizes(data).has_value();
}

std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> overrideBackingSizes(
    std::span<const std::uint8_t> data) {
    using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    if (data.empty() || data.size() > kMaxOverrideBytes) return std::nullopt;
    Sizes sizes;
    pugi::xml_document doc;
    // In this mode pugixml drops comments, the document type and text of white space alone, so the
    // steps from child to sibling below are not disturbed by indentation.
    if (!doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_declaration))
        return std::nullopt;
    const auto plist = doc.document_element();
    if (std::string_view(plist.name()) != "plist" ||
        std::string_view(plist.attribute("version").value()) != "1.0")
        return std::nullopt;
    const auto dict = plist.first_child();
    if (!dict || std::string_view(dict.name()) != "dict" || dict.next_sibling())
        return std::nullopt;
    const auto key = dict.first_child();
    if (!key || std::string_view(key.name()) != "key" ||
        std::string_view(key.child_value()) != "scale-resolutions")
        return std::nullopt;
    // The array must be the last child, which limits the dictionary to one key. An empty array is
    // valid and gives an empty list, not none.
    const auto array = key.next_sibling();
    if (!array || std::string_view(array.name()) != "array" || array.next_sibling())
        return std::nullopt;
    for (auto entry : array.children()) {
        if (std::string_view(entry.name()) != "data") return std::nullopt;
        // White space goes before decoding, since property lists may wrap and indent their data.
        std::string text;
        for (char c : std::string_view(entry.child_value()))
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') text += c;
        const auto bytes = platform::base64Decode(text);
        if (!bytes || bytes->size() != 8) return std::nullopt;
        // Reads four bytes, highest first; each is widened before its shift. 00 00 0F 00 gives
        // 3840.
        auto be32 = [&](int at) {
            return std::uint32_t((*bytes)[at]) << 24 | std::uint32_t((*bytes)[at + 1]) << 16 |
                   std::uint32_t((*bytes)[at + 2]) << 8 | std::uint32_t((*bytes)[at + 3]);
        };
        sizes.emplace_back(be32(0), be32(4));
    }
    return sizes;
}

}  // namespace lumaren::sim
