#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NativeBrightness.hpp"

// What the OS keeps of a panel's brightness: its value and, for a panel with a light sensor,
// the ambient-light compensation. It lives in the world, so it outlives app restarts.
namespace lumaren::sim {

struct AmbientSensor {
    bool enabled = true;
    double lux = 200;
    double userOffset = 0;  // where the user put the brightness against the light's own level
    bool operator==(const AmbientSensor&) const = default;

    // The light's own level: 0.05 + 0.25·log10(1 + lux/10).
    double baseLevel() const;
    // Where compensation takes the brightness: the base level plus the user's offset, 0.05…1.
    double target() const;
};

struct NativeBrightnessState {
    double value = 0.5;  // 0…1
    std::optional<AmbientSensor> ambient;
    bool operator==(const NativeBrightnessState&) const = default;
};

void to_json(nlohmann::json& j, const NativeBrightnessState& s);
void from_json(const nlohmann::json& j, NativeBrightnessState& s);

// The app's change observers and the running compensation ramps. In memory only: both die with
// the processes that made them.
class NativeBrightnessObservers {
public:
    void add(platform::DisplayID d, std::uint32_t observer,
             platform::NativeBrightnessCallback callback);
    bool remove(platform::DisplayID d, std::uint32_t observer);
    std::vector<platform::NativeBrightnessCallback> of(platform::DisplayID d) const;

    // A new ramp for the display; older ones stop at their next step.
    std::uint64_t nextRamp(const std::string& key);
    void cancelRamp(const std::string& key);
    bool isCurrentRamp(const std::string& key, std::uint64_t ramp) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<platform::DisplayID, std::uint32_t>, platform::NativeBrightnessCallback>
        callbacks_;
    std::map<std::string, std::uint64_t> ramps_;
    std::uint64_t nextRamp_ = 1;
};

}  // namespace lumaren::sim
