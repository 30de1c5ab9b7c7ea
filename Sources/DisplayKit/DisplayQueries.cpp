/*
 * Stateless reads of the window server, the system controls and the screen list, turned into the
 * engine's own types. A failed read becomes an error, an empty value or none, depending on the
 * function. panel() builds on systemModes() and then asks the server again for its further
 * properties, so its fields come from separate calls and not from one snapshot. tableModes()
 * decodes binary records from a different source, and panel() does not use it.
 */
#include "DisplayKit/DisplayQueries.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace lumaren::displaykit::DisplayQueries {

using platform::DisplayID;

using platform::ModeRecord::readLE;

tl::expected<std::vector<DisplayID>, HiDPIError> online(platform::WindowServer& ws) {
    auto list = ws.onlineDisplays();
    if (!list || list->empty()) return tl::unexpected(HiDPIError::displayUnavailable);
    return std::move(*list);
}

std::string sysString(platform::SystemInfo& system, std::string_view name) {
    return system.controlString(name).value_or("");
}

std::vector<platform::WindowServerMode> systemModes(platform::WindowServer& ws, DisplayID display) {
    return ws.modes(display, true).value_or(std::vector<platform::WindowServerMode>{});
}

// An unreadable record gives up the whole table rather than returning part of it, while a record
// that is flagged or has no usable density is skipped. A readable table can therefore give an
// empty list, which is not the same as none.
std::optional<std::vector<platform::WindowServerMode>> tableModes(platform::WindowServer& ws,
                                                                  DisplayID display) {
    namespace Record = platform::ModeRecord;
    const auto count = ws.modeTableCount(display);
    if (!count || *count <= 0) return std::nullopt;
    std::vector<platform::WindowServerMode> out;
    for (std::int32_t i = 0; i < *count; ++i) {
        std::array<std::uint8_t, Record::kLength> record{};
        if (!ws.modeTableRecord(display, i, record)) return std::nullopt;
        const std::uint8_t* r = record.data();
        if (readLE<std::uint32_t>(r + Record::kFlagsOffset) & Record::kNotForListingFlag) continue;
        platform::WindowServerMode m;
        m.id = readLE<std::int32_t>(r + Record::kIdOffset);
        m.width = readLE<std::uint32_t>(r + Record::kWidthOffset);
        m.height = readLE<std::uint32_t>(r + Record::kHeightOffset);
        const double density = readLE<float>(r + Record::kDensityOffset);
        // Written as a negated comparison so that NaN is refused along with zero and negatives;
        // infinity needs the second test. Past this point lround gets a finite product: 1920
        // points at density 2 give 3840 pixels.
        if (!(density > 0) || !std::isfinite(density)) continue;
        m.pixelWidth = static_cast<std::uint32_t>(std::lround(m.width * density));
        m.pixelHeight = static_cast<std::uint32_t>(std::lround(m.height * density));
        m.refreshRate = readLE<std::uint16_t>(r + Record::kRefreshOffset);
        out.push_back(m);
    }
    return out;
}

Panel panel(platform::WindowServer& ws, DisplayID d) {
    const auto modes = systemModes(ws, d);
    Panel p;
    p.displayID = d;

    const auto oneToOne = [](const platform::WindowServerMode& m) {
        return m.width == m.pixelWidth;
    };
    // Points into `modes`, which must stay alive and unchanged until the size is copied out. The
    // first flagged one-to-one mode wins; without one, the widest one-to-one mode does, and the
    // strict comparison keeps the earlier of two equally wide ones.
    const platform::WindowServerMode* native = nullptr;
    for (const auto& m : modes)
        if ((m.ioFlags & platform::WindowServerMode::kNativeFlag) && oneToOne(m)) {
            native = &m;
            break;
        }
    if (!native)
        for (const auto& m : modes)
            if (oneToOne(m) && (!native || m.width > native->width)) native = &m;
    if (native)
        p.native =
            Size{static_cast<int>(native->pixelWidth), static_cast<int>(native->pixelHeight)};

    p.builtin = ws.isBuiltin(d);
    if (const auto master = ws.mirrorMaster(d); master != platform::kNullDisplay)
        p.mirrorSource = master;
    p.vendorID = ws.vendorNumber(d);
    p.productID = ws.modelNumber(d);
    if (auto current = ws.currentMode(d)) p.current = Mode::from(*current);
    // A built-in panel, or one with no native size, keeps an empty list.
    if (!p.builtin && p.native) p.hiDPIModes = p.native->hiDPIModes();
    p.origin = ws.bounds(d).origin;
    if (p.mirrorSource)
        if (auto m = ws.currentMode(*p.mirrorSource)) p.mirrorMode = Mode::from(*m);
    return p;
}

std::optional<platform::ScreenDescription> screenFor(platform::Screens& screens,
                                                     DisplayID display) {
    for (auto& s : screens.screens())
        if (s.displayNumber == display) return s;
    return std::nullopt;
}

}  // namespace lumaren::displaykit::DisplayQueries
