/*
 * Works out the scaled sizes for a display, packs them as 8-byte entries and turns them into an
 * override property list, its path and the shell script that installs it. Sizes go through
 * smoothScaledLogicalSizes and encodeScaledMode into entries; install checks those, renders them
 * with propertyList and embeds the result in the script. overrideHoldsEntries goes the other way,
 * reading a file's text back to compare it with the wanted entries. Nothing here touches the disk
 * or runs the script: the functions work on values and share no state.
 */
#include "LumarenApp/hidpi/HiDPIOverride.hpp"

#include <cmath>
#include <cstdio>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "Platform/Runtime/Base64.hpp"

namespace lumaren {

namespace {

constexpr const char* kKey = "scale-resolutions";

// Lower case without padding or a 0x prefix, so vendor 0x10AC ends its folder name in "10ac".
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string stripped(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

}  // namespace

std::vector<LogicalSize> smoothScaledLogicalSizes(int nativeWidth, int nativeHeight,
                                                  double minScale) {
    std::vector<LogicalSize> sizes;
    // A display without modes or a pixel size reports 0: no sizes, rather than 0 / 0.
    if (nativeWidth <= 0 || nativeHeight <= 0) return sizes;
    const double lowest = std::round(nativeWidth * minScale);
    // For 1920 x 1080 and a minScale of 0.5 the widths run from 1920 down to 960, but the smallest
    // size kept is 1072 x 603, since 1056 gives a height of 594. A minScale above 1 yields no
    // sizes.
    for (int w = nativeWidth; w >= lowest; w -= 16) {
        const int h = static_cast<int>(
            std::round(static_cast<double>(w) * nativeHeight / static_cast<double>(nativeWidth)));
        if (w >= 800 && h >= 600) sizes.push_back({w, h});
    }
    return sizes;
}

ScaledModeEntry encodeScaledMode(std::int64_t backingWidth, std::int64_t backingHeight) {
    ScaledModeEntry entry(8);
    // The cast keeps the low 32 bits. 3840 x 2160 becomes 00 00 0F 00 00 00 08 70, high byte
    // first.
    const auto w = static_cast<std::uint32_t>(backingWidth);
    const auto h = static_cast<std::uint32_t>(backingHeight);
    for (int i = 0; i < 4; ++i) {
        entry[i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        entry[4 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    return entry;
}

std::vector<ScaledModeEntry> generateSmoothScaledModes(int nativeWidth, int nativeHeight,
                                                       double minScale) {
    std::vector<ScaledModeEntry> entries;
    // Widened to 64 bits before doubling, so that a large size cannot overflow int. A 1920 x 1080
    // size is stored as 3840 x 2160.
    for (const auto& size : smoothScaledLogicalSizes(nativeWidth, nativeHeight, minScale))
        entries.push_back(
            encodeScaledMode(2 * std::int64_t(size.width), 2 * std::int64_t(size.height)));
    return entries;
}

std::string overrideFolderPath(std::uint32_t vendor) {
    // Appended in place: GCC 12 takes `std::string(...) + "literal"` inlined at -O1 and above for
    // a copy past the end of the temporary (-Warray-bounds, a false positive).
    std::string path(kOverridesBase);
    path += "/DisplayVendorID-";
    path += hex(vendor);
    return path;
}

std::string overrideFilePath(std::uint32_t vendor, std::uint32_t product) {
    return overrideFolderPath(vendor) + "/DisplayProductID-" + hex(product);
}

bool overrideHoldsEntries(std::string_view fileText, const std::vector<ScaledModeEntry>& entries) {
    pugi::xml_document doc;
    if (!doc.load_buffer(fileText.data(), fileText.size())) return false;
    const auto plist = doc.document_element();
    if (std::string_view(plist.name()) != "plist") return false;
    const auto dict = plist.first_child();
    if (std::string_view(dict.name()) != "dict") return false;
    pugi::xml_node value;
    for (auto key = dict.child("key"); key; key = key.next_sibling("key"))
        if (std::string_view(key.child_value()) == kKey) {
            // In a property list the value is the element right after its key. Without the key,
            // value stays a null node with an empty name, which the array check below turns into
            // false.
            value = key.next_sibling();
            break;
        }
    if (std::string_view(value.name()) != "array") return false;
    std::set<ScaledModeEntry> found;
    for (auto item : value.children()) {
        if (item.type() != pugi::node_element) continue;
        if (std::string_view(item.name()) != "data") return false;
        // Base64 text in a property list may be wrapped and indented, so whitespace goes before
        // decoding.
        auto bytes = platform::base64Decode(stripped(item.child_value()));
        if (!bytes) return false;
        found.insert(std::move(*bytes));
    }
    // Comparing sets makes order and duplicates irrelevant, while one extra or missing entry is
    // still a mismatch.
    return found == std::set<ScaledModeEntry>(entries.begin(), entries.end());
}

namespace HiDPIOverrideCommand {

// Writes the entries in the order given, in the structure overrideHoldsEntries reads: plist, dict,
// key, then an array of base64 data elements.
std::string propertyList(const std::vector<ScaledModeEntry>& entries) {
    pugi::xml_document doc;
    auto declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    doc.append_child(pugi::node_doctype)
        .set_value(
            "plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"");
    auto plist = doc.append_child("plist");
    plist.append_attribute("version") = "1.0";
    auto dict = plist.append_child("dict");
    dict.append_child("key").text().set(kKey);
    auto array = dict.append_child("array");
    for (const auto& entry : entries)
        array.append_child("data").text().set(platform::base64Encode(entry).c_str());
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

tl::expected<std::string, std::string> install(std::uint32_t vendor, std::uint32_t product,
                                               const std::vector<ScaledModeEntry>& entries) {
    if (entries.empty() || entries.size() > kMaxEntries)
        return tl::unexpected(std::string(kInvalidModes));
    for (const auto& entry : entries)
        if (entry.size() != 8) return tl::unexpected(std::string(kInvalidModes));
    const std::string data = propertyList(entries);
    // The limit applies to the property list itself, before the base64 step below makes it about a
    // third longer.
    if (data.size() > kMaxFileBytes) return tl::unexpected(std::string(kInvalidModes));
    const std::string dir = overrideFolderPath(vendor);
    const std::string file = overrideFilePath(vendor, product);
    // Base64 has no quotes or other characters special to the shell, so the XML can sit between
    // single quotes in the script.
    const std::string encoded = platform::base64Encode(platform::Data(data.begin(), data.end()));
    // The file is staged in the destination folder, so the final move is a rename within one file
    // system and readers see either the old file or the complete new one. With set -e a failed
    // lint stops the script before the move, leaving an existing override as it was, and the trap
    // removes the staged file. The chmod is needed because mktemp creates files that just their
    // owner can read.
    return "set -eu\n"
           "/bin/mkdir -p '" +
           dir +
           "'\n"
           "stage=$(/usr/bin/mktemp '" +
           dir +
           "/.lumaren-override.XXXXXXXX')\n"
           "trap '/bin/rm -f \"$stage\"' EXIT\n"
           "/usr/bin/printf '%s' '" +
           encoded +
           "' | /usr/bin/base64 -D > \"$stage\"\n"
           "/usr/bin/plutil -lint -s \"$stage\"\n"
           "/bin/chmod 644 \"$stage\"\n"
           "# rename(2) replaces a symlink at the destination, it does not follow it.\n"
           "/bin/mv -f \"$stage\" '" +
           file + "'";
}

}  // namespace HiDPIOverrideCommand

}  // namespace lumaren
