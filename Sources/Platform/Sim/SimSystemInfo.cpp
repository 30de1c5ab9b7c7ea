/*
 * Answers questions about the machine's processor, model and system version out of the world's
 * system record, and turns that record to and from JSON. The queries hold the core weakly: each
 * locks it first, and with the core gone the answer is empty. The values are copied out inside a
 * read of the world, so a caller keeps nothing that points into it.
 */
#include "Platform/Sim/SimSystemInfo.hpp"

#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/WorldInteger.hpp"

namespace lumaren::sim {

void to_json(nlohmann::json& j, const SystemRecord& s) {
    j = {{"cpuBrand", s.cpuBrand},
         {"model", s.model},
         {"osVersion", {s.osMajor, s.osMinor, s.osPatch}},
         {"osVersionString", s.osVersionString},
         {"displaySleepAfter", s.displaySleepAfter},
         {"backdropEffects", s.backdropEffects}};
}

// A missing key takes the value of a freshly made record, not what `s` held before.
void from_json(const nlohmann::json& j, SystemRecord& s) {
    const SystemRecord defaults;
    s.cpuBrand = j.value("cpuBrand", defaults.cpuBrand);
    s.model = j.value("model", defaults.model);
    s.displaySleepAfter = readReal(j, "displaySleepAfter", defaults.displaySleepAfter);
    // The version counts only as an array of exactly three: [15, 1] is ignored whole, and the
    // three numbers stay as `s` came with them.
    if (auto it = j.find("osVersion"); it != j.end() && it->is_array() && it->size() == 3) {
        s.osMajor = readInteger<int>((*it)[0]);
        s.osMinor = readInteger<int>((*it)[1]);
        s.osPatch = readInteger<int>((*it)[2]);
    }
    s.osVersionString = j.value("osVersionString", defaults.osVersionString);
    s.backdropEffects = j.value("backdropEffects", defaults.backdropEffects);
}

std::optional<std::string> SimSystemInfo::controlString(std::string_view name) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    // Just these two kinds make a control unreadable; with a fault of another kind the record
    // still answers.
    if (auto hit = core->fault("sys.control")) {
        if (hit->value.kind == FaultValue::Kind::absent ||
            hit->value.kind == FaultValue::Kind::fail)
            return std::nullopt;
    }
    return core->read([&](const World& w, const Layout&) -> std::optional<std::string> {
        if (name == "machdep.cpu.brand_string") return w.system.cpuBrand;
        if (name == "hw.model") return w.system.model;
        return std::nullopt;
    });
}

std::string SimSystemInfo::operatingSystemVersionString() {
    auto core = core_.lock();
    if (!core) return {};
    return core->read([](const World& w, const Layout&) { return w.system.osVersionString; });
}

platform::OSVersion SimSystemInfo::operatingSystemVersion() {
    auto core = core_.lock();
    if (!core) return {};
    return core->read([](const World& w, const Layout&) {
        return platform::OSVersion{w.system.osMajor, w.system.osMinor, w.system.osPatch};
    });
}

}  // namespace lumaren::sim
