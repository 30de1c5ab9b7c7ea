#pragma once

#include <nlohmann/json.hpp>

namespace lumaren::sim {

// What the OS keeps of the system-wide screen effects, under "effects" in world.json. A
// missing value takes its default.
struct ScreenEffectsState {
    bool nightShift = false;
    bool trueTone = true;
    bool trueToneSupported = true;  // the built-in panel carries the sensor
    bool dark = false;
    // True Tone reads on but does not act until it is switched off and on again.
    bool trueToneStale = false;
    bool operator==(const ScreenEffectsState&) const = default;
};

void to_json(nlohmann::json& j, const ScreenEffectsState& s);
void from_json(const nlohmann::json& j, ScreenEffectsState& s);

}  // namespace lumaren::sim
