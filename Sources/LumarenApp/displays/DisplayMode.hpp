#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Platform/WindowServer.hpp"

namespace lumaren {

// One record of the private mode table, as read.
struct VRRModeRecord {
    std::int32_t id = 0;
    int width = 0;
    int height = 0;
    int freq = 0;  // whole Hz
    float density = 1.0f;
    std::uint32_t flags = 0;
    bool operator==(const VRRModeRecord&) const = default;

    // Decodes the little-endian fields of a record buffer.
    static VRRModeRecord decode(const std::uint8_t* record);
};

// One selectable mode of a display. Sizes are in the display's unrotated orientation.
struct DisplayMode {
    std::int32_t id = 0;  // the window server's mode number
    int width = 0;        // points
    int height = 0;
    int pixelWidth = 0;  // backing pixels
    int pixelHeight = 0;
    double refreshRate = 0;  // Hz; 0 when the window server reports none
    bool isHiDPI = false;    // width < pixelWidth
    bool isNative = false;   // pixelWidth reaches the display's native pixel width
    bool isVariableRefresh = false;

    bool operator==(const DisplayMode&) const = default;

    // The modes the user can choose: the public list (low-resolution duplicates included),
    // de-duplicated by id and cut to what the desktop can use, plus the HiDPI modes only the
    // private mode table holds; sorted for the views. Any thread.
    static std::vector<DisplayMode> availableModes(platform::WindowServer& ws,
                                                   platform::DisplayID display);
    // The mode shown now, whether or not it is in the available list; for a display shown
    // through the app's mirror display, the size it looks like (a negative id).
    static std::optional<DisplayMode> currentMode(platform::WindowServer& ws,
                                                  platform::DisplayID display);

    // A building block of the two above.
    static std::vector<DisplayMode> cgsHiddenHiDPIModes(platform::WindowServer& ws,
                                                        platform::DisplayID display,
                                                        const std::set<std::int32_t>& excludingIDs,
                                                        int maxPixelWidth, double nativeAspect,
                                                        const std::set<std::int32_t>& variableIDs);
    // The widest 1x mode's pixel width; without 1x modes the widest of all; 0 for none.
    static int nativePixelWidth(const std::vector<platform::WindowServerMode>& publicModes);
    // The order of the views: wider, then taller, then faster, then variable refresh, then HiDPI.
    static bool sortsBefore(const DisplayMode& a, const DisplayMode& b);
};

struct DisplayModeGeometry {
    int width = 0;
    int height = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool operator==(const DisplayModeGeometry&) const = default;

    // Points aspect of the largest 1:1 geometry (of all when none is 1:1); 0 when unknown.
    static double nativeAspect(const std::vector<DisplayModeGeometry>& geometries);
};

namespace VariableRefreshModes {
// The ids of the variable-refresh entries: in each group of exactly two records of equal size,
// rate and density, the one without the fixed-rate flag (the smaller id when that does not
// decide).
std::set<std::int32_t> variableModeIDs(const std::vector<VRRModeRecord>& records);
}  // namespace VariableRefreshModes

}  // namespace lumaren
