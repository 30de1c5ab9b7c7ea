#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaren {

// The user-visible words of the colour-mode labels, from the string catalogue.
struct ColorModeTexts {
    std::string fullRange = "Full Range";
    std::string limitedRange = "Limited Range";
    std::string bitDepth = "%d-bit";  // "%d" takes the bits per component

    // The bit-depth text for `depth`.
    std::string bits(int depth) const;
};

// One way the platform can drive a display at a timing: encoding, range, depth.
struct DisplayColorMode {
    std::uint64_t id = 0;  // the platform's identity of the mode
    int width = 0;
    int height = 0;
    double refreshRate = 0;
    int bitDepth = 0;
    std::string colorMode;  // the platform's name of the encoding and range
    std::string hdrMode;
    bool isVRR = false;

    bool operator==(const DisplayColorMode&) const = default;

    std::string colorEncoding() const;
    std::optional<std::string> rangeLabel(const ColorModeTexts& texts) const;
    // Encoding and range, or the bit-depth text when neither is known.
    std::string title(const ColorModeTexts& texts) const;
    // One line for the log: depth, encoding, range, HDR mode.
    std::string summary(const ColorModeTexts& texts) const;

    // RGB first, then the YCbCr subsamplings; deeper before shallower; full range first.
    static bool menuOrder(const DisplayColorMode& a, const DisplayColorMode& b);
    // The first of `modes` with the preferred mode's depth and colour mode.
    static std::optional<DisplayColorMode> automatic(const std::vector<DisplayColorMode>& modes,
                                                     const DisplayColorMode& preferred);
};

struct DisplayColorModeSnapshot {
    DisplayColorMode current;
    std::vector<DisplayColorMode> compatibleModes;  // in menu order
    bool operator==(const DisplayColorModeSnapshot&) const = default;
};

// The window server's timing a choice was made at.
struct DisplayTiming {
    int width = 0;  // points
    int height = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double refreshRate = 0;  // 0 when the window server reports none
    bool operator==(const DisplayTiming&) const = default;
};

// A display's stored choice, matched by its values (platform ids are not stable enough to keep).
struct SavedColorMode {
    int width = 0;
    int height = 0;
    double refreshRate = 0;
    int bitDepth = 0;
    std::string colorMode;
    std::string hdrMode;
    std::optional<DisplayTiming> timing;
    bool operator==(const SavedColorMode&) const = default;

    bool matchesCurrentTiming(const std::optional<DisplayTiming>& current) const;

    nlohmann::json toJson() const;
    // None when a required field is missing or of another kind.
    static std::optional<SavedColorMode> fromJson(const nlohmann::json& json);
    std::string encode() const;
    static std::optional<SavedColorMode> decode(std::string_view text);
};

namespace colortext {
// Whether `text` contains `part`, ignoring case as the user's language has it.
bool contains(std::string_view text, std::string_view part);
// Equal ignoring case, the same in every language.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
}  // namespace colortext

}  // namespace lumaren
