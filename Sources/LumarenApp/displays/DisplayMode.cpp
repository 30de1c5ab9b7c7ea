/*
 * Builds the list of modes a user can choose for a display, and describes the mode shown now, from
 * the window server's public mode list and its private mode table. availableModes converts the
 * usable public modes, appends HiDPI records that only the table supplies, and sorts the result.
 * The native pixel width and the variable-refresh ids are worked out first because both
 * conversions need them. No state is kept between calls, so each call queries the window server
 * again.
 */
#include "LumarenApp/displays/DisplayMode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "LumarenApp/displays/DisplayManager.hpp"

namespace lumaren {

namespace Record = platform::ModeRecord;
using platform::WindowServerMode;
using platform::ModeRecord::readLE;

namespace {

// nativeWidth is a threshold in backing pixels, not an exact match: with 2560, a 1280-point HiDPI
// mode backed by 2560 pixels is native, and so is one backed by 5120.
DisplayMode fromPublic(const WindowServerMode& m, int nativeWidth,
                       const std::set<std::int32_t>& variableIDs) {
    DisplayMode mode;
    mode.id = m.id;
    mode.width = static_cast<int>(m.width);
    mode.height = static_cast<int>(m.height);
    mode.pixelWidth = static_cast<int>(m.pixelWidth);
    mode.pixelHeight = static_cast<int>(m.pixelHeight);
    mode.refreshRate = m.refreshRate;
    mode.isHiDPI = mode.width < mode.pixelWidth;
    mode.isNative = mode.pixelWidth >= nativeWidth;
    mode.isVariableRefresh = variableIDs.count(m.id) > 0;
    return mode;
}

std::vector<DisplayModeGeometry> geometries(const std::vector<WindowServerMode>& modes) {
    std::vector<DisplayModeGeometry> out;
    out.reserve(modes.size());
    for (const auto& m : modes)
        out.push_back({static_cast<int>(m.width), static_cast<int>(m.height),
                       static_cast<int>(m.pixelWidth), static_cast<int>(m.pixelHeight)});
    return out;
}

// Reads every record of the table that reads without error, in table order.
std::vector<VRRModeRecord> readTable(platform::WindowServer& ws, platform::DisplayID display) {
    // A missing or non-positive count gives an empty list, so callers then find no
    // variable-refresh ids and no hidden modes but still work from the public list.
    std::vector<VRRModeRecord> out;
    const auto count = ws.modeTableCount(display);
    if (!count || *count <= 0) return out;
    std::array<std::uint8_t, Record::kLength> buffer;
    for (std::int32_t index = 0; index < *count; ++index) {
        // The buffer is shared by all iterations; clearing it keeps bytes of the previous record
        // from showing through where a call writes less than a full record.
        buffer.fill(0);
        if (!ws.modeTableRecord(display, index, buffer)) continue;
        out.push_back(VRRModeRecord::decode(buffer.data()));
    }
    return out;
}

}  // namespace

// Takes a bare pointer and checks no length, so the caller must pass a buffer that covers every
// field offset; readTable passes one of Record::kLength bytes.
VRRModeRecord VRRModeRecord::decode(const std::uint8_t* record) {
    VRRModeRecord r;
    r.id = readLE<std::int32_t>(record + Record::kIdOffset);
    r.flags = readLE<std::uint32_t>(record + Record::kFlagsOffset);
    r.width = static_cast<int>(readLE<std::uint32_t>(record + Record::kWidthOffset));
    r.height = static_cast<int>(readLE<std::uint32_t>(record + Record::kHeightOffset));
    r.freq = readLE<std::uint16_t>(record + Record::kRefreshOffset);
    r.density = readLE<float>(record + Record::kDensityOffset);
    return r;
}

int DisplayMode::nativePixelWidth(const std::vector<WindowServerMode>& publicModes) {
    // -1 means no 1x mode was seen, which keeps that case apart from a real width. A 1x mode of
    // 2560 pixels beside a HiDPI mode of 5120 gives 2560; without the 1x mode the result is 5120.
    int widest1x = -1;
    int widest = 0;
    for (const auto& m : publicModes) {
        const int pw = static_cast<int>(m.pixelWidth);
        if (m.pixelWidth == m.width) widest1x = std::max(widest1x, pw);
        widest = std::max(widest, pw);
    }
    return widest1x >= 0 ? widest1x : widest;
}

double DisplayModeGeometry::nativeAspect(const std::vector<DisplayModeGeometry>& all) {
    std::vector<DisplayModeGeometry> candidates;
    for (const auto& g : all)
        if (g.pixelWidth == g.width && g.pixelHeight == g.height) candidates.push_back(g);
    // Scaled modes count only when no mode is 1:1, since their size in points need not have the
    // panel's shape.
    if (candidates.empty()) candidates = all;
    if (candidates.empty()) return 0;
    const DisplayModeGeometry* largest = &candidates.front();
    auto area = [](const DisplayModeGeometry& g) {
        // Widened before multiplying so that large pixel sizes can't overflow int.
        return static_cast<std::int64_t>(g.pixelWidth) * g.pixelHeight;
    };
    for (const auto& g : candidates)
        if (area(g) > area(*largest)) largest = &g;  // the first of equal areas stays
    // Guards the division below. The 0 also tells cgsHiddenHiDPIModes to skip its aspect test.
    if (largest->height < 1) return 0;
    return static_cast<double>(largest->width) / static_cast<double>(largest->height);
}

// Works by grouping: records that agree in size, rate and density share a key, and only a pair
// says anything about variable refresh. The groups point into the records argument, which must
// stay unchanged until the ids are collected.
std::set<std::int32_t> VariableRefreshModes::variableModeIDs(
    const std::vector<VRRModeRecord>& records) {
    std::map<std::string, std::vector<const VRRModeRecord*>> groups;
    for (const auto& r : records) {
        if (r.flags & Record::kNotForListingFlag) continue;
        char key[96];
        // Density is compared as text with two decimals, so 2.0 and 2.001 fall into the same
        // group. The longest possible text, with three full-width ints and the largest float,
        // still fits the 96 bytes.
        std::snprintf(key, sizeof key, "%dx%d@%d@%.2f", r.width, r.height, r.freq,
                      static_cast<double>(r.density));
        groups[key].push_back(&r);
    }
    std::set<std::int32_t> ids;
    for (const auto& [key, group] : groups) {
        // A single record has no counterpart to compare with, and three or more give no clear
        // pair, so such groups add no id.
        if (group.size() != 2) continue;
        const auto* a = group[0];
        const auto* b = group[1];
        const bool aFixed = a->flags & Record::kFixedRateHalfFlag;
        const bool bFixed = b->flags & Record::kFixedRateHalfFlag;
        // With id 10 flagged fixed-rate and id 11 not, 11 is inserted. When both or neither carry
        // the flag, the smaller id, 10, is.
        if (aFixed != bFixed)
            ids.insert(aFixed ? b->id : a->id);
        else
            ids.insert(std::min(a->id, b->id));
    }
    return ids;
}

// Filters the private table down to what the public list did not supply. Here excludingIDs are the
// ids already kept, and maxPixelWidth is the same native threshold that fromPublic uses.
std::vector<DisplayMode> DisplayMode::cgsHiddenHiDPIModes(
    platform::WindowServer& ws, platform::DisplayID display,
    const std::set<std::int32_t>& excludingIDs, int maxPixelWidth, double nativeAspect,
    const std::set<std::int32_t>& variableIDs) {
    std::vector<DisplayMode> out;
    for (const auto& r : readTable(ws, display)) {
        if (r.flags & Record::kNotForListingFlag) continue;
        // Written as a negated comparison so that a NaN density is dropped as well.
        if (!(r.density >= 1.5f)) continue;
        if (excludingIDs.count(r.id)) continue;
        if (nativeAspect > 0) {
            const double aspect = static_cast<double>(r.width) / static_cast<double>(r.height);
            // The tolerance is relative. Against a native 1920x1080 (1.778), 1366x768 (1.779)
            // passes, while 1920x1200 (1.6) is 10 percent off and is dropped.
            if (std::abs(aspect - nativeAspect) / nativeAspect >= 0.02) continue;
        }
        DisplayMode mode;
        mode.id = r.id;
        mode.width = r.width;
        mode.height = r.height;
        // Single precision, as the record carries the density; lround rounds halves away.
        mode.pixelWidth = static_cast<int>(std::lround(static_cast<float>(r.width) * r.density));
        mode.pixelHeight = static_cast<int>(std::lround(static_cast<float>(r.height) * r.density));
        mode.refreshRate = r.freq;
        mode.isHiDPI = mode.width < mode.pixelWidth;
        mode.isNative = mode.pixelWidth >= maxPixelWidth;
        mode.isVariableRefresh = variableIDs.count(r.id) > 0;
        out.push_back(mode);
    }
    return out;
}

// Must stay a strict ordering for stable_sort: two modes equal in every compared field give false
// both ways. The id is not compared, so such modes keep the order in which they were added.
bool DisplayMode::sortsBefore(const DisplayMode& a, const DisplayMode& b) {
    if (a.width != b.width) return a.width > b.width;
    if (a.height != b.height) return a.height > b.height;
    if (a.refreshRate > b.refreshRate) return true;
    if (b.refreshRate > a.refreshRate) return false;
    if (a.isVariableRefresh != b.isVariableRefresh) return a.isVariableRefresh;
    if (a.isHiDPI != b.isHiDPI) return a.isHiDPI;
    return false;
}

std::vector<DisplayMode> DisplayMode::availableModes(platform::WindowServer& ws,
                                                     platform::DisplayID display) {
    const auto publicModes = ws.modes(display, true);
    // Without a public list there is no native width or aspect to judge table records by, so the
    // private table is not used alone.
    if (!publicModes || publicModes->empty()) return {};
    const int nativeWidth = nativePixelWidth(*publicModes);
    const auto variableIDs = VariableRefreshModes::variableModeIDs(readTable(ws, display));

    std::vector<DisplayMode> modes;
    std::set<std::int32_t> seen;
    std::set<std::int32_t> kept;
    for (const auto& m : *publicModes) {
        // An id counts once: a repeat is skipped even when its first entry was unusable.
        if (!seen.insert(m.id).second) continue;
        if (!m.usableForDesktop) continue;
        modes.push_back(fromPublic(m, nativeWidth, variableIDs));
        // Only accepted ids go into kept. The id of an unusable public mode stays out of it, so a
        // HiDPI record with that id can still come in from the private table.
        kept.insert(m.id);
    }
    // Uses the whole public list, unusable modes included, because the aspect describes the panel
    // and not what can be selected.
    const double aspect = DisplayModeGeometry::nativeAspect(geometries(*publicModes));
    auto hidden = cgsHiddenHiDPIModes(ws, display, kept, nativeWidth, aspect, variableIDs);
    modes.insert(modes.end(), hidden.begin(), hidden.end());
    // Stable, so where two modes compare equal the public one stays ahead of the hidden one
    // appended after it.
    std::stable_sort(modes.begin(), modes.end(), &DisplayMode::sortsBefore);
    return modes;
}

std::optional<DisplayMode> DisplayMode::currentMode(platform::WindowServer& ws,
                                                    platform::DisplayID display) {
    // Shown through the app's mirror display, a display looks like the mirror display's mode
    // (a HiDPI size beyond its own), whatever mode it keeps underneath. The panel numbers such
    // sizes below 0, so no mode of the display's own is taken for it.
    if (const auto master = ws.mirrorMaster(display);
        master != platform::kNullDisplay && DisplayManager::isOwnMirrorDisplay(ws, master))
        if (const auto shown = ws.currentMode(master)) {
            DisplayMode mode;
            // A mirror mode 3008 points wide gets id -3008. isNative and isVariableRefresh keep
            // their false defaults, as neither is worked out for a mirrored size.
            mode.id = -static_cast<std::int32_t>(shown->width);
            mode.width = static_cast<int>(shown->width);
            mode.height = static_cast<int>(shown->height);
            mode.pixelWidth = static_cast<int>(shown->pixelWidth);
            mode.pixelHeight = static_cast<int>(shown->pixelHeight);
            mode.refreshRate = shown->refreshRate;
            mode.isHiDPI = mode.width < mode.pixelWidth;
            return mode;
        }
    const auto current = ws.currentMode(display);
    if (!current) return std::nullopt;
    // A failed list only affects the native threshold; the current mode itself is still returned.
    const auto publicModes = ws.modes(display, true).value_or(std::vector<WindowServerMode>{});
    const auto variableIDs = VariableRefreshModes::variableModeIDs(readTable(ws, display));
    return fromPublic(*current, nativePixelWidth(publicModes), variableIDs);
}

}  // namespace lumaren
