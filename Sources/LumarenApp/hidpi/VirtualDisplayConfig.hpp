#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "LumarenApp/hidpi/LumarenVirtualDisplayIdentity.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// One user-defined virtual display: what the window server is asked to show, and whether the
// app brings it up at launch. A plain value; it sets no limits of its own.
struct VirtualDisplayConfig {
    static constexpr std::uint32_t kVendor = 0xEEEE;
    // The sizes the create commands and the editor accept, in pixels.
    static constexpr std::int64_t kMinWidth = 640, kMaxWidth = 8192;
    static constexpr std::int64_t kMinHeight = 480, kMaxHeight = 8192;
    // The refresh rates they accept, in Hz: from the lowest standard rate to the highest, a rate
    // between them (59.94) included.
    static constexpr double kMinRefreshRate = 50, kMaxRefreshRate = 144;

    platform::Uuid id;
    std::string name;        // empty: the display is named "Lumaren Virtual"
    std::int64_t width = 0;  // pixels
    std::int64_t height = 0;
    double refreshRate = 60;  // Hz, the first rate of the mode list
    bool hiDPI = false;       // half and quarter sizes too
    bool autoCreate = false;
    // After creation the display looks like half its pixel size. Absent, false and true are
    // three different values.
    std::optional<bool> startsHiDPI;

    bool operator==(const VirtualDisplayConfig&) const = default;

    // The id's upper-case canonical form.
    std::string idString() const { return id.toString(); }
    // Bytes 0–3 and 4–7 of the id, big-endian: the display's product and serial numbers.
    std::uint32_t productID() const;
    std::uint32_t serialNumber() const;
    // The UUID presets store for the record's display, whatever the window server reports.
    std::string displayUUID() const;
    // Within the sizes the create commands accept.
    bool hasAcceptedSize() const;
    // Within the refresh rates they accept.
    bool hasAcceptedRefreshRate() const;

    // Keys in field order; "startsHiDPI" only when present.
    nlohmann::ordered_json toJSON() const;
    // Every key but "startsHiDPI" is needed, with the right type; unknown keys are ignored. The
    // error says what is wrong.
    static tl::expected<VirtualDisplayConfig, std::string> fromJSON(const nlohmann::json& object);

    // Only 8-4-4-4-12 hexadecimal digits, in either case.
    static std::optional<platform::Uuid> parseID(std::string_view text);
};

// The stored list, read back: the records that decode and have a size and a refresh rate the
// create commands accept, in stored order, and a line for each part that did not. `intact` is
// false when anything at all was left out (or nothing could be read), so the stored value is
// worth keeping aside before it is overwritten.
struct DecodedVirtualDisplayConfigs {
    std::vector<VirtualDisplayConfig> configs;
    std::vector<std::string> problems;
    bool intact = true;
};
DecodedVirtualDisplayConfigs decodeVirtualDisplayConfigs(const std::vector<std::uint8_t>& data);
// One compact JSON array, records in list order.
std::vector<std::uint8_t> encodeVirtualDisplayConfigs(
    const std::vector<VirtualDisplayConfig>& list);

// The modes declared for a record's display: full size at every rate, then (with HiDPI) half and
// quarter size at every rate. The rates: the record's own first, then 50, 60, 75, 120 and 144
// unless exactly equal to it.
std::vector<platform::VirtualDisplayMode> virtualDisplayModes(const VirtualDisplayConfig& config,
                                                              bool hiDPI);
// The mode a record's display is brought to: full pixels, looking like half of them when it
// starts in HiDPI, within 0.5 Hz of the record's rate.
bool isWantedMode(const platform::WindowServerMode& mode, const VirtualDisplayConfig& config);

}  // namespace lumaren
