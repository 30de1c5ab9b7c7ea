#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/StatusItems.hpp"

namespace lumaren {

// A named system symbol as the menu bar draws it: its own size in points, and a way to paint it
// into an RGBA bitmap of a given scale (pixels per point) at a rectangle given in points.
struct SymbolArt {
    platform::Size points;
    std::function<void(platform::StatusItemBitmap& target, double scale,
                       const platform::Rect& inPoints)>
        draw;
};
// The symbol of that name; none for a name the system lacks.
using SymbolLookup = std::function<std::optional<SymbolArt>(const std::string& name)>;

// Template icons for the menu bar made from system symbols, sharp on 1x and 2x menu bars.
class MenuBarIcon {
public:
    // The symbol centred on an icon whose size is rounded up to even points, drawn once at 2x;
    // the 1x bitmap is averaged from it. None for a symbol the system lacks or a size no
    // bitmap can be made of.
    static std::optional<platform::StatusItemImage> symbol(const SymbolLookup& lookup,
                                                           const std::string& name,
                                                           const std::string& description);
    // W = 2·ceil(w/2), H = 2·ceil(h/2).
    static platform::Size iconSize(platform::Size symbol);
    // The 1x bitmap of a 2x one: output row i averages 2x rows 2i − 1 and 2i (row −1 counting
    // as 0), columns 2j and 2j + 1, each channel summed, divided by 4 and truncated. The 1x
    // image so sits half a pixel lower: its top row is at half strength and the last 2x row is
    // not used.
    static platform::StatusItemBitmap downsample(const platform::StatusItemBitmap& twoX);
};

}  // namespace lumaren
