#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Platform/ColorProfiles.hpp"

namespace lumaren {

// One colour profile file, as the profile lists show it.
struct ICCProfile {
    std::string id;  // fresh for every record: a list identity, not stable across listings
    std::string name;
    std::string path;  // the system path of the file
    std::string colorSpaceType;
    std::string deviceClass;

    // Reads the file through the colour system; a file it can't read still gives a record (named
    // after the file, never assignable).
    static ICCProfile make(platform::ColorProfiles& profiles, const std::string& path);

    // Only RGB monitor and colour-space profiles can be given to a display.
    bool isAssignable() const;
    // The same file; the other fields are not compared.
    bool operator==(const ICCProfile& other) const { return path == other.path; }
};

// The two signatures of a profile header as text: empty when unreadable.
struct ICCHeaderSignatures {
    std::string deviceClass;  // bytes 12 to 15
    std::string colorSpace;   // bytes 16 to 19
};
ICCHeaderSignatures headerSignatures(std::span<const std::uint8_t> header);
// "RGB", "CMYK", "Gray", "Lab", "XYZ", another signature's text as it is, "Unknown" for none.
std::string friendlyColorSpace(std::string_view signature);

}  // namespace lumaren
