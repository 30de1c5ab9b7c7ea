/*
 * Reads names out of colour profiles and builds small profiles to fill a machine's folders.
 * Reading goes from the header check through the tag table to the description tag, whose text
 * comes out as UTF-8. Building lays out the same structure in the other direction: header, one
 * table entry, then the description. Seeding writes these bytes, or an installed package's, only
 * where nothing exists yet, so it can be repeated without touching a user's files.
 */
#include "Platform/Sim/ProfileFiles.hpp"

#include <cstring>
#include <vector>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren::sim {

namespace {

const platform::Log& profileFilesLog() {
    static const platform::Log l("sim");
    return l;
}

constexpr std::size_t kHeaderSize = 128;

// Callers must have checked that four bytes exist at this position. The bytes 00 00 01 2C give
// 300.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// Each branch adds one more continuation byte of six bits: U+00E9 becomes C3 A9. Surrogates must
// be replaced before the call, as they have no valid UTF-8 form.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A 'desc' record's ASCII text, up to its terminator. Bytes above 127 are read as Latin-1, so
// the text is always valid UTF-8.
std::optional<std::string> asciiDescription(std::string_view tag) {
    if (tag.size() < 12) return std::nullopt;
    // The count comes from the file, so it is cut to the bytes left after the 12-byte start; a
    // huge count can't read past the tag.
    const std::size_t count = std::min<std::size_t>(be32(tag, 8), tag.size() - 12);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<std::uint8_t>(tag[12 + i]);
        if (c == 0) break;
        appendUtf8(out, c);
    }
    return out;
}

// The first record of a 'mluc' tag: UTF-16 big-endian text at an offset from the tag's start.
std::optional<std::string> multiLocalizedDescription(std::string_view tag) {
    if (tag.size() < 16) return std::nullopt;
    const std::uint32_t records = be32(tag, 8);
    const std::uint32_t recordSize = be32(tag, 12);
    // The size test above keeps this subtraction from wrapping. Together they guarantee the 16
    // leading bytes and one whole 12-byte record, which the next reads rely on.
    if (records == 0 || recordSize < 12 || tag.size() - 16 < 12) return std::nullopt;
    const std::uint64_t length = be32(tag, 16 + 4);
    const std::uint64_t offset = be32(tag, 16 + 8);
    // The offset is tested first, so the subtraction can't go below zero.
    if (offset > tag.size() || length > tag.size() - offset) return std::nullopt;
    // An odd length is rounded down to whole UTF-16 units: 7 bytes become 6.
    const auto text = tag.substr(offset, length & ~std::uint64_t{1});
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        std::uint32_t unit =
            (static_cast<std::uint8_t>(text[i]) << 8) | static_cast<std::uint8_t>(text[i + 1]);
        if (unit == 0) break;
        // A high surrogate needs a low one after it. D83D DE00 combine to 0x10000 + 0xF400 + 0x200
        // = U+1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < text.size()) {
            const std::uint32_t low = (static_cast<std::uint8_t>(text[i + 2]) << 8) |
                                      static_cast<std::uint8_t>(text[i + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Passes the low half; the loop's own step passes the high one.
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
        appendUtf8(out, unit);
    }
    return out;
}

void putBE32(std::string& out, std::size_t at, std::uint32_t v) {
    // Overwrites in place, so the string must already reach four bytes past the position.
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Signatures fill exactly four bytes: a shorter text is padded with spaces, a longer one is cut.
void putText(std::string& out, std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = i < text.size() ? text[i] : ' ';
}

void pad4(std::string& bytes) {
    while (bytes.size() % 4) bytes += '\0';
}

void writeIfMissing(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code ec;
    // The link itself is examined, not its target, so even a dangling link counts as present. A
    // status that can't be read also leaves the path alone.
    if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found)
        return;
    // The error code isn't looked at; only the outcome of the write is logged.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (auto ok = platform::FileIO::writeAtomically(file, bytes, 0644); !ok)
        profileFilesLog().error("can't seed ", file.string(), ": ", ok.error());
}

// An installed package's profile when it is there, else one made here.
std::string packagedOr(const char* installed, const ProfileRecipe& fallback) {
    // A file that reads but has no valid profile header is passed over for the recipe too.
    if (auto bytes = platform::FileIO::read(installed, kProfileReadLimit);
        bytes && profileHeaderFromBytes(*bytes))
        return *bytes;
    return makeProfileBytes(fallback);
}

}  // namespace

std::optional<std::array<std::uint8_t, 128>> profileHeaderFromBytes(std::string_view bytes) {
    if (bytes.size() < kHeaderSize || bytes.substr(36, 4) != "acsp") return std::nullopt;
    std::array<std::uint8_t, 128> header{};
    std::memcpy(header.data(), bytes.data(), header.size());
    return header;
}

std::optional<std::string> profileDescriptionFromBytes(std::string_view bytes) {
    if (!profileHeaderFromBytes(bytes) || bytes.size() < kHeaderSize + 4) return std::nullopt;
    const std::uint64_t count = be32(bytes, kHeaderSize);
    // The number of 12-byte entries that really fit after the count: a 300-byte file has room for
    // (300 - 132) / 12 = 14, whatever its count says.
    const std::uint64_t room = (bytes.size() - kHeaderSize - 4) / 12;
    for (std::uint64_t i = 0; i < std::min(count, room); ++i) {
        const std::size_t entry = kHeaderSize + 4 + 12 * i;
        if (bytes.substr(entry, 4) != "desc") continue;
        const std::uint64_t offset = be32(bytes, entry + 4);
        const std::uint64_t size = be32(bytes, entry + 8);
        // The first description entry decides: if its range is bad, the search ends rather than
        // trying later entries.
        if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
        const auto tag = bytes.substr(offset, size);
        std::optional<std::string> text;
        // The table entry gives the tag's name, while the tag's own first four bytes give its
        // format, so the two are tested separately.
        if (tag.substr(0, 4) == "desc")
            text = asciiDescription(tag);
        else if (tag.substr(0, 4) == "mluc")
            text = multiLocalizedDescription(tag);
        if (!text || text->empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::string makeProfileBytes(const ProfileRecipe& recipe) {
    std::string desc;
    if (recipe.multiLocalized) {
        desc = std::string("mluc") + std::string(4, '\0');
        // 16 leading bytes and one 12-byte record; the text follows directly, which is why its
        // offset below is 28.
        desc.resize(28, '\0');
        putBE32(desc, 8, 1);
        putBE32(desc, 12, 12);
        desc.replace(16, 4, "enUS");
        std::string text;
        for (const char c : recipe.description) {
            text += '\0';
            text += c;  // ASCII is all a made-up profile needs
        }
        // The length is in bytes, two for each character: "sRGB" gives 8.
        putBE32(desc, 20, static_cast<std::uint32_t>(text.size()));
        putBE32(desc, 24, 28);
        desc += text;
    } else {
        desc = std::string("desc") + std::string(8, '\0');
        // The count includes the terminating zero, so "sRGB" gives 5.
        putBE32(desc, 8, static_cast<std::uint32_t>(recipe.description.size() + 1));
        desc += recipe.description;
        desc += '\0';
        desc += std::string(8 + 3 + 67, '\0');  // no Unicode or script-code text
    }
    // Padded before its size is taken, so the size in the table covers the padding: a plain "sRGB"
    // record grows from 95 to 96 bytes.
    pad4(desc);

    // Header, tag count and one table entry come to 144 bytes, all zero until filled in below.
    std::string bytes(kHeaderSize + 4 + 12, '\0');
    // The top byte is the major version, 4 or 2, and has to suit the description format chosen
    // above.
    putBE32(bytes, 8, recipe.multiLocalized ? 0x04300000 : 0x02100000);
    putText(bytes, 12, recipe.deviceClass);
    putText(bytes, 16, recipe.colorSpace);
    putText(bytes, 20, "XYZ ");
    putText(bytes, 36, "acsp");
    // Fixed-point values with 16 fraction bits: X 0.9642, Y 1.0 and Z 0.8249.
    putBE32(bytes, 68, 0x0000F6D6);  // the D50 illuminant
    putBE32(bytes, 72, 0x00010000);
    putBE32(bytes, 76, 0x0000D32D);
    putBE32(bytes, kHeaderSize, 1);
    bytes.replace(kHeaderSize + 4, 4, "desc");
    // Nothing follows the table yet, so the current size, 144, is the offset where the description
    // will start.
    putBE32(bytes, kHeaderSize + 8, static_cast<std::uint32_t>(bytes.size()));
    putBE32(bytes, kHeaderSize + 12, static_cast<std::uint32_t>(desc.size()));
    bytes += desc;
    // The header's total size can only be set once the description is appended.
    putBE32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

std::string factoryProfilePath(const DisplayIdentity& identity) {
    std::string name = identity.name;
    // A slash in a display's name would otherwise split the file name into folders.
    for (auto& c : name)
        if (c == '/') c = '-';
    return "/Library/ColorSync/Profiles/Displays/" + name + "-" + identity.uuid.value_or("") +
           ".icc";
}

void seedSystemFolders(const SystemFolders& folders, const World& world) {
    const auto system = *folders.hostPath("/System/Library/ColorSync/Profiles");
    const std::string colord = "/usr/share/color/icc/colord/";
    const std::string free = "/usr/share/color/icc/";
    // The recipe is used only if the installed file is absent or not a profile.
    writeIfMissing(system / "sRGB Profile.icc",
                   packagedOr((colord + "sRGB.icc").c_str(), {"mntr", "RGB ", "sRGB", true}));
    writeIfMissing(system / "Display P3.icc", makeProfileBytes({"mntr", "RGB ", "Display P3"}));
    writeIfMissing(system / "AdobeRGB1998.icc",
                   packagedOr((colord + "AdobeRGB1998.icc").c_str(),
                              {"mntr", "RGB ", "Adobe RGB (1998)", true}));
    writeIfMissing(system / "ROMM RGB.icc",
                   packagedOr((colord + "ProPhotoRGB.icc").c_str(), {"spac", "RGB ", "ROMM RGB"}));
    writeIfMissing(system / "Generic Gray Profile.icc",
                   packagedOr((free + "Gray.icc").c_str(), {"mntr", "GRAY", "Generic Gray"}));
    writeIfMissing(system / "Generic CMYK Profile.icc",
                   makeProfileBytes({"prtr", "CMYK", "Generic CMYK Profile"}));
    // The header's signature is missing: no reader takes it.
    writeIfMissing(system / "Damaged.icc", std::string(200, '\x11'));
    std::error_code ec;
    // Only the folder is made; a user path with no host mapping is skipped.
    if (auto user = folders.hostPath(folders.userLibrary() + "/ColorSync/Profiles"))
        std::filesystem::create_directories(*user, ec);
    seedFactoryProfiles(folders, world);
}

void seedFactoryProfiles(const SystemFolders& folders, const World& world) {
    for (const auto& d : world.displays) seedFactoryProfiles(folders, d);
}

void seedFactoryProfiles(const SystemFolders& folders, const DisplayRecord& display) {
    if (!display.profiles) return;
    // The recorded paths are the machine's own, so each is mapped to the host first, and one that
    // doesn't map is skipped. The profile is described by the display's name.
    for (const auto& [id, path] : display.profiles->factory)
        if (auto file = folders.hostPath(path))
            writeIfMissing(*file, makeProfileBytes({"mntr", "RGB ", display.identity.name}));
}

}  // namespace lumaren::sim
