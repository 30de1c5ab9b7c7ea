/*
 * Compares, blends, edits and stores image adjustments as plain values. One table of keys and
 * member pointers drives the neutral test, the blend, the encoder and both decoders, so the ten
 * offsets are treated alike everywhere except in setting(), which has its own switch. Presets and
 * the user defaults share one encoder but differ in reading: the first decoder refuses the whole
 * record on a bad entry, the second keeps the neutral value for it. The last function plans the
 * move of saved state to UUID keys.
 */
#include "LumarenApp/color/GammaAdjustment.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace lumaren {

namespace {

using control::LumarenControlImageSetting;

// Ties a stored key to its field. An offset missing from the table below would be neither saved
// nor blended, and isNeutral() would overlook it.
struct Offset {
    const char* key;
    double GammaAdjustment::*field;
};

// The ten offsets in the record's order, which is also the order of the control settings.
constexpr std::array<Offset, 10> kOffsets = {{
    {"contrast", &GammaAdjustment::contrast},
    {"gammaVal", &GammaAdjustment::gammaVal},
    {"gain", &GammaAdjustment::gain},
    {"colorTemperature", &GammaAdjustment::colorTemperature},
    {"rGamma", &GammaAdjustment::rGamma},
    {"gGamma", &GammaAdjustment::gGamma},
    {"bGamma", &GammaAdjustment::bGamma},
    {"rGain", &GammaAdjustment::rGain},
    {"gGain", &GammaAdjustment::gGain},
    {"bGain", &GammaAdjustment::bGain},
}};

// The encoder and both decoders share these keys; renaming one makes records already stored under
// the old name unreadable to the strict decoder.
constexpr const char* kLevels = "quantizationLevels";
constexpr const char* kInverted = "isInverted";
constexpr const char* kPaused = "isPaused";

// 2^63 as a double: the first value outside the signed 64-bit range.
constexpr double kInt64Bound = 9223372036854775808.0;

// Rounds to the nearest whole number, halves away from zero (127.5 gives 128), and clamps first
// because llround has no defined result outside 64 bits. The negated first test also catches NaN,
// which becomes the minimum.
std::int64_t roundedLevels(double value) {
    if (!(value > -kInt64Bound)) return std::numeric_limits<std::int64_t>::min();
    if (!(value < kInt64Bound)) return std::numeric_limits<std::int64_t>::max();
    return std::llround(value);
}

nlohmann::json encode(const GammaAdjustment& a) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& o : kOffsets) j[o.key] = a.*o.field;
    j[kLevels] = a.quantizationLevels;
    j[kInverted] = a.isInverted;
    j[kPaused] = a.isPaused;
    return j;
}

}  // namespace

// A NaN offset differs from 0, so it counts as an adjustment.
bool GammaAdjustment::isNeutral() const {
    for (const auto& o : kOffsets)
        if (this->*o.field != 0) return false;
    return quantizationLevels == kUnquantized && !isInverted;
}

GammaAdjustment GammaAdjustment::interpolated(const GammaAdjustment& target,
                                              double fraction) const {
    // Written as a negation so that NaN also ends here. Returning the target itself brings over
    // its flags and avoids a rounding error at the end of a blend. There is no lower bound: a
    // negative fraction moves away from the target.
    if (!(fraction < 1)) return target;
    GammaAdjustment out = *this;
    for (const auto& o : kOffsets)
        out.*o.field = this->*o.field + (target.*o.field - this->*o.field) * fraction;
    const auto from = static_cast<double>(quantizationLevels);
    // Going from 256 to 16 levels at fraction 0.5 gives 256 + (16 - 256) * 0.5 = 136.
    out.quantizationLevels =
        roundedLevels(from + (static_cast<double>(target.quantizationLevels) - from) * fraction);
    return out;
}

tl::expected<GammaAdjustment, std::string> GammaAdjustment::setting(
    LumarenControlImageSetting setting, double value) const {
    GammaAdjustment out = *this;
    switch (setting) {
        case LumarenControlImageSetting::contrast:
            out.contrast = value;
            break;
        case LumarenControlImageSetting::gamma:
            out.gammaVal = value;
            break;
        case LumarenControlImageSetting::gain:
            out.gain = value;
            break;
        case LumarenControlImageSetting::temperature:
            out.colorTemperature = value;
            break;
        case LumarenControlImageSetting::redGamma:
            out.rGamma = value;
            break;
        case LumarenControlImageSetting::greenGamma:
            out.gGamma = value;
            break;
        case LumarenControlImageSetting::blueGamma:
            out.bGamma = value;
            break;
        case LumarenControlImageSetting::redGain:
            out.rGain = value;
            break;
        case LumarenControlImageSetting::greenGain:
            out.gGain = value;
            break;
        case LumarenControlImageSetting::blueGain:
            out.bGain = value;
            break;
        case LumarenControlImageSetting::quantization: {
            // The fraction is dropped, not rounded: 7.9 becomes 7. The bounds are uneven because
            // -2^63 fits in the signed type while 2^63 does not, and casting a value outside them
            // is undefined.
            const double whole = std::trunc(value);
            if (!std::isfinite(whole) || whole < -kInt64Bound || whole >= kInt64Bound)
                return tl::unexpected(
                    std::string("quantization levels must be a finite whole "
                                "number in the 64-bit range"));
            out.quantizationLevels = static_cast<std::int64_t>(whole);
            break;
        }
        case LumarenControlImageSetting::invert:
            // Exactly 1 switches inversion on; any other value, such as 0.5 or 2, switches it off.
            out.isInverted = value == 1;
            break;
    }
    return out;
}

nlohmann::json toJSON(const GammaAdjustment& adjustment) {
    return encode(adjustment);
}

std::optional<GammaAdjustment> gammaAdjustmentFromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    GammaAdjustment a;
    for (const auto& o : kOffsets) {
        auto it = json.find(o.key);
        if (it == json.end() || !it->is_number()) return std::nullopt;
        a.*o.field = it->get<double>();
    }
    auto levels = json.find(kLevels);
    // A level written as 256.0 is a floating-point number to the JSON library and is refused.
    if (levels == json.end() || !levels->is_number_integer()) return std::nullopt;
    // The library keeps large positive integers as unsigned, and reading one above the signed
    // maximum as int64 would wrap to a negative level, so it is refused first.
    if (levels->is_number_unsigned() &&
        levels->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    a.quantizationLevels = levels->get<std::int64_t>();
    auto inverted = json.find(kInverted);
    auto paused = json.find(kPaused);
    if (inverted == json.end() || !inverted->is_boolean()) return std::nullopt;
    if (paused == json.end() || !paused->is_boolean()) return std::nullopt;
    a.isInverted = inverted->get<bool>();
    a.isPaused = paused->get<bool>();
    return a;
}

nlohmann::json toSavedForm(const GammaAdjustment& adjustment) {
    return encode(adjustment);
}

GammaAdjustment gammaAdjustmentFromSavedForm(const nlohmann::json& dictionary) {
    // Starts out neutral, so each entry skipped below simply leaves its default in place, and a
    // value that is no object reads as no adjustment.
    GammaAdjustment a;
    if (!dictionary.is_object()) return a;
    for (const auto& o : kOffsets)
        if (auto it = dictionary.find(o.key); it != dictionary.end() && it->is_number())
            a.*o.field = it->get<double>();
    // Same type and overflow tests as in the strict decoder, but a failure here keeps 256 levels
    // and the rest of the record still counts.
    if (auto it = dictionary.find(kLevels);
        it != dictionary.end() && it->is_number_integer() &&
        !(it->is_number_unsigned() &&
          it->get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        a.quantizationLevels = it->get<std::int64_t>();
    if (auto it = dictionary.find(kInverted); it != dictionary.end() && it->is_boolean())
        a.isInverted = it->get<bool>();
    if (auto it = dictionary.find(kPaused); it != dictionary.end() && it->is_boolean())
        a.isPaused = it->get<bool>();
    return a;
}

// Only plans; nothing is read or moved here. With live displays 3 and 5 and saved state for 5 and
// 8, the one target is for 5: number 8 has no live display to supply a UUID.
std::vector<GammaPersistenceKey::MigrationTarget> GammaPersistenceKey::migrationTargets(
    const std::vector<std::pair<platform::DisplayID, std::string>>& liveDisplays,
    const std::set<platform::DisplayID>& legacyDisplayIDsWithSavedState) {
    std::vector<MigrationTarget> out;
    for (const auto& [id, uuid] : liveDisplays)
        if (legacyDisplayIDsWithSavedState.count(id)) out.push_back({legacy(id), perDisplay(uuid)});
    return out;
}

}  // namespace lumaren
