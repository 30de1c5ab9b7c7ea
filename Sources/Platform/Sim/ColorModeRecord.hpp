#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// What the OS keeps of a display's colour modes: the encodings it can drive at every timing,
// the one it prefers, and the one chosen for the timing it was chosen at. A choice lasts until
// the display leaves the layout or shows another timing; then the preferred encoding is back.
namespace lumaren::sim {

struct ColorEncoding {
    std::string colorMode;  // "RGB_FullRange", "YCbCr444_LimitedRange", …
    int bitDepth = 8;
    bool operator==(const ColorEncoding&) const = default;
};

// A display timing in pixels.
struct ColorTiming {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refresh = 0;
    bool operator==(const ColorTiming&) const = default;
};

struct ColorModeSelection {
    std::size_t encoding = 0;  // index into the encodings
    ColorTiming timing;
    bool operator==(const ColorModeSelection&) const = default;
};

struct ColorModeState {
    std::vector<ColorEncoding> encodings;
    std::size_t preferred = 0;
    std::optional<ColorModeSelection> selected;
    bool operator==(const ColorModeState&) const = default;
};

void to_json(nlohmann::json& j, const ColorModeState& s);
void from_json(const nlohmann::json& j, ColorModeState& s);

}  // namespace lumaren::sim
