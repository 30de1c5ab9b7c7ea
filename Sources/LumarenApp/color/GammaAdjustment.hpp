#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "ControlProtocol/LumarenControlRequest.hpp"
#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The image adjustment of one display: ten signed offsets, a posterisation level, an inversion
// switch and a paused flag. A plain value; the gamma service gives the numbers their meaning.
// Nothing is clamped here: any finite offset is valid.
struct GammaAdjustment {
    static constexpr std::int64_t kUnquantized = 256;

    double contrast = 0;
    double gammaVal = 0;
    double gain = 0;
    double colorTemperature = 0;
    double rGamma = 0;
    double gGamma = 0;
    double bGamma = 0;
    double rGain = 0;
    double gGain = 0;
    double bGain = 0;
    // 256 and above: off; up to 255 each channel is posterised to min(max(levels, 2), 255).
    std::int64_t quantizationLevels = kUnquantized;
    bool isInverted = false;
    // Kept stored while the display shows what it shows without an adjustment.
    bool isPaused = false;

    // Field by field; a NaN offset is unequal to everything.
    bool operator==(const GammaAdjustment&) const = default;

    // All offsets 0, levels 256, not inverted; the paused flag does not count.
    bool isNeutral() const;
    // Below 1 the offsets and levels move by `fraction` and the flags stay the start's; at 1 or
    // more (or NaN) the target itself.
    GammaAdjustment interpolated(const GammaAdjustment& target, double fraction) const;
    // A copy with the one field of `setting` replaced; the paused flag never changes. A
    // posterisation value that is not finite or outside the 64-bit range is refused.
    tl::expected<GammaAdjustment, std::string> setting(control::LumarenControlImageSetting setting,
                                                       double value) const;
};

// The JSON form used inside presets: exactly the thirteen keys. Decoding needs all of them with
// their types; unknown keys are ignored.
nlohmann::json toJSON(const GammaAdjustment& adjustment);
std::optional<GammaAdjustment> gammaAdjustmentFromJSON(const nlohmann::json& json);

// The saved form in the user defaults: the same thirteen keys. Read leniently, entry by entry:
// a missing or mistyped entry reads as its neutral value.
nlohmann::json toSavedForm(const GammaAdjustment& adjustment);
GammaAdjustment gammaAdjustmentFromSavedForm(const nlohmann::json& dictionary);

// The user-defaults keys adjustments are saved under.
struct GammaPersistenceKey {
    static constexpr const char* kUUIDPrefix = "lumaren.GammaService.savedAdjustment.uuid.";
    // Older versions keyed by the window server's display number.
    static constexpr const char* kLegacyPrefix = "lumaren.GammaService.savedAdjustment.";

    static std::string perDisplay(const std::string& uuid) { return kUUIDPrefix + uuid; }
    static std::string legacy(platform::DisplayID display) {
        return kLegacyPrefix + std::to_string(display);
    }

    // One planned move from the number key to the UUID key.
    struct MigrationTarget {
        std::string legacyKey;
        std::string uuidKey;
        auto operator<=>(const MigrationTarget&) const = default;
    };

    // One target per live display whose number still has legacy state, in live order.
    static std::vector<MigrationTarget> migrationTargets(
        const std::vector<std::pair<platform::DisplayID, std::string>>& liveDisplays,
        const std::set<platform::DisplayID>& legacyDisplayIDsWithSavedState);
};

}  // namespace lumaren

template <>
struct std::hash<lumaren::GammaPersistenceKey::MigrationTarget> {
    std::size_t operator()(const lumaren::GammaPersistenceKey::MigrationTarget& t) const noexcept {
        const std::size_t a = std::hash<std::string>{}(t.legacyKey);
        return a ^
               (std::hash<std::string>{}(t.uuidKey) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
