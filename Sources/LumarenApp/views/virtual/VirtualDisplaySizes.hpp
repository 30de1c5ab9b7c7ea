#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"

namespace lumaren {

// One of the sizes the virtual-display views offer: its name (a fixed text, never translated),
// then its width and height in pixels.
struct VirtualDisplaySizePreset {
    const char* name;
    std::int64_t width;
    std::int64_t height;

    bool matches(std::int64_t w, std::int64_t h) const { return width == w && height == h; }
};

namespace virtualdisplays {

// The seven sizes, in the order the resolution picker lists them.
inline constexpr std::array<VirtualDisplaySizePreset, 7> kSizes = {{
    {"1920\u00D71080 (FHD)", 1920, 1080},
    {"2560\u00D71440 (QHD)", 2560, 1440},
    {"3840\u00D72160 (4K)", 3840, 2160},
    {"2732\u00D72048 (iPad Pro 12.9\u2033)", 2732, 2048},
    {"2388\u00D71668 (iPad Pro 11\u2033)", 2388, 1668},
    {"2360\u00D71640 (iPad Air)", 2360, 1640},
    {"2048\u00D71536 (iPad 4:3)", 2048, 1536},
}};

// The index of the first size of exactly this width and height; -1 when none is.
int sizeIndex(std::int64_t width, std::int64_t height);

// The size a new record gets: the first of the seven that no stored record has, else the first.
VirtualDisplaySizePreset firstUnusedSize(const std::vector<VirtualDisplayConfig>& stored);

// A whole number as the custom size fields take it: an optional "+" or "-", then decimal
// digits and nothing else. Empty text, spaces, a decimal point or a number too large for 64
// bits give none.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// The custom size the two fields give: both whole numbers, the width 640 to 8192 and the
// height 480 to 8192; none otherwise.
struct PixelSize {
    std::int64_t width;
    std::int64_t height;
    bool operator==(const PixelSize&) const = default;
};
std::optional<PixelSize> parseCustomSize(std::string_view width, std::string_view height);

// The rates the refresh picker offers for a record at `rate`: the five standard rates, plus the
// record's own, in ascending order, when it is none of them exactly.
std::vector<double> rateOptions(double rate);

// A virtual display's name as the user typed it, without the spaces and tabs at either end
// (line breaks stay).
std::string trimName(std::string_view text);

}  // namespace virtualdisplays
}  // namespace lumaren
