/*
 * Builds the record of a colour profile file from its header and description, with fallbacks when
 * either can't be read, and decides from the two header signatures whether a display can take the
 * profile.
 */
#include "LumarenApp/color/ICCProfile.hpp"

#include <filesystem>
#include <random>

namespace lumaren {

namespace {

// A signature is text only when every byte is printable ASCII; white space around it goes.
std::string signatureText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const auto b : bytes) {
        // One byte outside printable ASCII empties the whole result, so a padded "RGB " gives
        // "RGB" but a zero byte gives nothing.
        if (b < 32 || b > 126) return {};
        text += static_cast<char>(b);
    }
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string randomIdentifier() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    static const char* digits = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        unsigned v = nibble(engine);
        if (i == 12) v = 4;            // version 4
        // Keeps the low two bits and sets the top one: 5 becomes 8 | 1 = 9, so this digit is 8, 9,
        // A or B.
        if (i == 16) v = 8 | (v & 3);  // the variant
        id += digits[v];
    }
    return id;
}

std::string fileStem(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}

}  // namespace

ICCHeaderSignatures headerSignatures(std::span<const std::uint8_t> header) {
    // The second signature ends at byte 20; a shorter header gives two empty texts instead of
    // reading past its end.
    if (header.size() < 20) return {};
    return {signatureText(header.subspan(12, 4)), signatureText(header.subspan(16, 4))};
}

std::string friendlyColorSpace(std::string_view signature) {
    if (signature == "GRAY") return "Gray";
    if (signature.empty()) return "Unknown";
    return std::string(signature);
}

ICCProfile ICCProfile::make(platform::ColorProfiles& profiles, const std::string& path) {
    ICCProfile p;
    p.id = randomIdentifier();
    p.path = path;
    const auto header = profiles.profileHeader(path);
    // The device class stays empty here, which is what makes isAssignable false despite the "RGB"
    // set below.
    if (!header) {
        p.name = fileStem(path);
        p.colorSpaceType = "RGB";
        return p;
    }
    auto description = profiles.profileDescription(path);
    p.name = description ? std::move(*description) : fileStem(path);
    const auto signatures = headerSignatures(*header);
    p.deviceClass = signatures.deviceClass;
    p.colorSpaceType = friendlyColorSpace(signatures.colorSpace);
    return p;
}

bool ICCProfile::isAssignable() const {
    return colorSpaceType == "RGB" && (deviceClass == "mntr" || deviceClass == "spac");
}

}  // namespace lumaren
