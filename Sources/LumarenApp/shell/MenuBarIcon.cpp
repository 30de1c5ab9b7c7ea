/*
 * Builds a template image for a menu-bar item from a symbol that can paint itself. The lookup
 * gives the art and its size, the icon's size is derived from that, the art is painted into the 2x
 * bitmap, and the 1x bitmap is computed from it. Even sizes in points keep the pixel counts of
 * both bitmaps whole.
 */
#include "LumarenApp/shell/MenuBarIcon.hpp"

#include <cmath>
#include <limits>

namespace lumaren {

// A symbol of 17.5 by 16 points gives an icon of 18 by 16.
platform::Size MenuBarIcon::iconSize(platform::Size symbol) {
    return {2 * std::ceil(symbol.width / 2), 2 * std::ceil(symbol.height / 2)};
}

platform::StatusItemBitmap MenuBarIcon::downsample(const platform::StatusItemBitmap& twoX) {
    platform::StatusItemBitmap out;
    out.pixelsWide = twoX.pixelsWide / 2;
    out.pixelsHigh = twoX.pixelsHigh / 2;
    out.rgba.assign(static_cast<std::size_t>(out.pixelsWide) * out.pixelsHigh * 4, 0);
    auto sample = [&](int row, int column, int channel) -> unsigned {
        if (row < 0) return 0;
        return twoX.rgba[(static_cast<std::size_t>(row) * twoX.pixelsWide + column) * 4 + channel];
    };
    for (int i = 0; i < out.pixelsHigh; ++i)
        for (int j = 0; j < out.pixelsWide; ++j)
            for (int c = 0; c < 4; ++c) {
                // For an opaque area with alpha 255, output row 0 sums 0 + 0 + 255 + 255 = 510 and
                // stores 127; row 1 reads 2x rows 1 and 2 and stores 255.
                const unsigned sum = sample(2 * i - 1, 2 * j, c) + sample(2 * i - 1, 2 * j + 1, c) +
                                     sample(2 * i, 2 * j, c) + sample(2 * i, 2 * j + 1, c);
                out.rgba[(static_cast<std::size_t>(i) * out.pixelsWide + j) * 4 + c] =
                    static_cast<std::uint8_t>(sum / 4);
            }
    return out;
}

std::optional<platform::StatusItemImage> MenuBarIcon::symbol(const SymbolLookup& lookup,
                                                             const std::string& name,
                                                             const std::string& description) {
    if (!lookup) return std::nullopt;
    auto art = lookup(name);
    if (!art || !art->draw) return std::nullopt;
    const auto own = art->points;
    const auto size = iconSize(own);
    // A bitmap needs at least one pixel each way, and a size that fits.
    constexpr double kLargest = 4096;
    // Written as a negated test so that NaN, which fails each comparison, is refused too. The
    // upper limit also keeps the casts to int below in range.
    if (!(size.width >= 1 && size.height >= 1 && size.width <= kLargest && size.height <= kLargest))
        return std::nullopt;
    platform::StatusItemBitmap twoX;
    twoX.pixelsWide = static_cast<int>(size.width * 2);
    twoX.pixelsHigh = static_cast<int>(size.height * 2);
    twoX.rgba.assign(static_cast<std::size_t>(twoX.pixelsWide) * twoX.pixelsHigh * 4, 0);
    // Half the rounding goes on each side: 17.5 points in 18 start at 0.25.
    art->draw(twoX, 2.0, {{(size.width - own.width) / 2, (size.height - own.height) / 2}, own});
    platform::StatusItemImage image;
    image.points = size;
    // The order matters twice: statusItemQImage takes the last bitmap as the best, and a braced
    // list is evaluated left to right, so downsample reads twoX before it is moved away.
    image.representations = {downsample(twoX), std::move(twoX)};
    image.isTemplate = true;
    image.accessibilityDescription = description;
    return image;
}

}  // namespace lumaren
