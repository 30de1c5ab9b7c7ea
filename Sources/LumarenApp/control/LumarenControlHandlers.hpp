#pragma once

// Validation of control requests: pure functions over snapshots of the app's state as protocol
// rows. Each handler either refuses (a failure response and no change) or answers with the
// response to send and the one change the caller must carry out. Nothing here touches live
// state, so a refused request changes nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ControlProtocol/LumarenControlRequest.hpp"
#include "ControlProtocol/LumarenControlResponse.hpp"
#include "LumarenApp/control/LumarenControlResult.hpp"

namespace lumaren::control::LumarenControlModel {

using Displays = std::vector<LumarenControlDisplay>;

// Lookups by display number; each yields nothing at least for a number not in the live list.
using BrightnessBoostLookup =
    std::function<std::optional<LumarenControlBrightnessBoostState>(std::uint32_t)>;
using HDRStateLookup = std::function<std::optional<LumarenControlHDRState>(std::uint32_t)>;
using HDRIdentityLookup = std::function<std::optional<std::string>(std::uint32_t)>;
using ImageAdjustmentLookup =
    std::function<std::optional<LumarenControlImageAdjustment>(std::uint32_t)>;
using RotationLookup = std::function<std::optional<std::int64_t>(std::uint32_t)>;

inline constexpr std::array<double, 5> virtualRefreshRates = {50, 60, 75, 120, 144};
inline constexpr std::array<std::int64_t, 4> allowedRotations = {0, 90, 180, 270};

struct SelectorError {
    std::string message;
    const std::string& description() const { return message; }
    bool operator==(const SelectorError&) const = default;
};

// A display number as a selector writes it: optional "+" or "-", then decimal digits and
// nothing else, at most 4294967295; with "-" only zero reads.
std::optional<std::uint32_t> displayNumber(std::string_view selector);

// Whether two texts are equal without regard to letter case (Unicode case folding).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// By number first, then by UUID without regard to case; names never match.
std::optional<LumarenControlDisplay> resolve(std::string_view selector, const Displays& displays);

// The display a request addresses: its selector when present (even empty), else its number.
std::optional<LumarenControlDisplay> target(const LumarenControlRequest& request,
                                            const Displays& displays);

// A preset or virtual display by id (any case) or, failing that, by a name exactly one row has.
template <class Row, class IdOf, class NameOf>
tl::expected<Row, SelectorError> resolve(std::string_view query, const std::vector<Row>& rows,
                                         IdOf id, NameOf name, std::string_view noun) {
    for (const auto& row : rows)
        if (equalsIgnoringCase(id(row), query)) return row;
    std::vector<const Row*> named;
    for (const auto& row : rows)
        if (equalsIgnoringCase(name(row), query)) named.push_back(&row);
    if (named.size() == 1) return *named.front();
    const std::string q(query), n(noun);
    std::string list;
    if (named.size() > 1) {
        for (const Row* row : named) list += (list.empty() ? "" : ", ") + std::string(id(*row));
        return tl::unexpected(SelectorError{std::to_string(named.size()) + " " + n +
                                            "s are named '" + q + "'; use an id: " + list});
    }
    for (const auto& row : rows) list += (list.empty() ? "" : ", ") + std::string(name(row));
    if (list.empty()) list = "none saved";
    return tl::unexpected(SelectorError{"no " + n + " named '" + q + "'; " + n + "s: " + list});
}

LumarenControlResult handleSetBrightness(const LumarenControlRequest& request,
                                         const Displays& displays,
                                         const BrightnessBoostLookup& brightnessBoostState);
LumarenControlResult handleBrightnessBoost(const LumarenControlRequest& request,
                                           const Displays& displays,
                                           const BrightnessBoostLookup& brightnessBoostState);
LumarenControlResult handleHDR(const LumarenControlRequest& request, const Displays& displays,
                               const HDRStateLookup& hdrState,
                               const HDRIdentityLookup& hdrMutationUUID);
LumarenControlResult handleConnection(const LumarenControlRequest& request,
                                      const Displays& displays);
LumarenControlResult handlePreset(const LumarenControlRequest& request,
                                  const std::vector<LumarenControlPreset>& presets);
LumarenControlResult handleImage(const LumarenControlRequest& request, const Displays& displays,
                                 const ImageAdjustmentLookup& imageAdjustment);
LumarenControlResult handleInput(const LumarenControlRequest& request, const Displays& displays);
LumarenControlResult handleVirtualDisplay(
    const LumarenControlRequest& request,
    const std::vector<LumarenControlVirtualDisplay>& virtualDisplays);
LumarenControlResult handleVirtualDisplayEdit(
    const LumarenControlRequest& request,
    const std::vector<LumarenControlVirtualDisplay>& virtualDisplays);
LumarenControlResult checked(const LumarenControlVirtualDisplayEdit& edit);
LumarenControlResult handleRotation(const LumarenControlRequest& request, const Displays& displays,
                                    const RotationLookup& rotation);

LumarenControlResponse brightnessBoostSetResponse(bool enabled, bool accepted);

// A double in the fewest digits that read back the same, with ".0" when it is whole
// (150 → "150.0", 187.5 → "187.5").
std::string shortestText(double value);

}  // namespace lumaren::control::LumarenControlModel
