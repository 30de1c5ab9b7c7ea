#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace lumaren::sim {

// The machine's own facts, as world.json keeps them under "system". Every value can be
// overridden there; a missing one takes its default.
struct SystemRecord {
    std::string cpuBrand = "Apple M3 Pro";
    std::string model = "LumarenSim1,1";
    int osMajor = 26;
    int osMinor = 2;
    int osPatch = 0;
    std::string osVersionString = "Version 26.2 (Build 25C56)";
    // Seconds of user idleness after which the screens sleep.
    double displaySleepAfter = 600;
    // The compositor offers backdrop layers, filters and the glass view; off, as on a desktop
    // without them, unless the world switches them on.
    bool backdropEffects = false;
    bool operator==(const SystemRecord&) const = default;
};

void to_json(nlohmann::json& j, const SystemRecord& s);
void from_json(const nlohmann::json& j, SystemRecord& s);

}  // namespace lumaren::sim
