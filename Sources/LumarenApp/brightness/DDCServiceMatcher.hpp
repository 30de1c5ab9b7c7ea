#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// Pairs the I/O registry's display nodes with the window server's displays. Pure.
struct DDCServiceMatcher {
    // Who a registry node or a display is.
    struct Identity {
        std::uint32_t vendor = 0;
        std::uint32_t product = 0;
        std::uint32_t serial = 0;             // 0 when the source has none
        std::optional<std::string> location;  // where the display's channel sits, when known
        bool operator==(const Identity&) const = default;
    };

    struct Display {
        platform::DisplayID id = platform::kNullDisplay;
        Identity identity;
    };

    struct Result {
        std::map<platform::DisplayID, std::size_t> serviceIndexByDisplay;
    };

    // Each service in order takes the first unclaimed display by location, else by vendor,
    // product and (non-zero) serial, else by vendor and product. Services left over pair, in
    // order, with the displays left over in ascending number.
    static Result match(const std::vector<std::optional<Identity>>& services,
                        const std::vector<Display>& displays);
};

// Names the displays whose DDC/CI channel changed between two sets of channel fingerprints.
struct DDCTopologyChange {
    // Displays of `current` whose fingerprint differs from (or is missing in) `previous`, and
    // the displays of `previous` that are gone.
    static std::set<platform::DisplayID> changedChannels(
        const std::map<platform::DisplayID, std::string>& previous,
        const std::map<platform::DisplayID, std::string>& current);
};

}  // namespace lumaren
