/*
 * Presents each display's JSON panel record as service properties, and changes its active preset
 * and HDR preference. Both preset paths store the entry's position in "presets": the app passes
 * that position, while the OS command searches for the entry's "index" field. HDR changes in two
 * stages: setPanelHDR() stores the preference at once, and a scheduled commit later brings
 * "hdrActive" in line with it.
 */
#include <limits>

#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/SimEdr.hpp"
#include "Platform/Sim/SimScreenEffects.hpp"

namespace lumaren::sim {

namespace {

using nlohmann::json;
using platform::PropertyValue;

// A value as the service answers it; null counts as missing.
std::optional<PropertyValue> toValue(const json& j) {
    switch (j.type()) {
        case json::value_t::boolean:
            return PropertyValue(j.get<bool>());
        case json::value_t::number_integer:
            return PropertyValue(j.get<std::int64_t>());
        case json::value_t::number_unsigned: {
            const auto v = j.get<std::uint64_t>();
            // Numbers above the signed 64-bit maximum do not fit the integer type and are answered
            // as a double, which may round them.
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return PropertyValue(static_cast<double>(v));
            return PropertyValue(static_cast<std::int64_t>(v));
        }
        case json::value_t::number_float:
            return PropertyValue(j.get<double>());
        case json::value_t::string:
            return PropertyValue(j.get<std::string>());
        case json::value_t::array: {
            PropertyValue::Array out;
            // Null elements are left out, so the answered array can be shorter than the recorded
            // one.
            for (const auto& e : j)
                if (auto v = toValue(e)) out.push_back(std::move(*v));
            return PropertyValue(std::move(out));
        }
        case json::value_t::object: {
            PropertyValue::Dictionary out;
            for (const auto& [key, e] : j.items())
                if (auto v = toValue(e)) out.emplace(key, std::move(*v));
            return PropertyValue(std::move(out));
        }
        // Null ends up here, which is how a caller learns that the value is missing.
        default:
            return std::nullopt;
    }
}

// The display's values: its number, and what its record holds. The active preset is kept as
// the position of its entry; any other value there is handed over as it is.
PropertyValue::Dictionary describe(const DisplayRecord& d) {
    PropertyValue::Dictionary values;
    values["displayNumber"] = PropertyValue(static_cast<std::int64_t>(d.number));
    if (!d.panel || !d.panel->is_object()) {
        values["hasPresets"] = PropertyValue(false);
        values["presets"] = PropertyValue(PropertyValue::Array{});
        return values;
    }
    const auto& record = *d.panel;
    // Defaults for a record that does not mention presets; the loop below overrides them.
    values["hasPresets"] = PropertyValue(false);
    values["presets"] = PropertyValue(PropertyValue::Array{});
    for (const char* key :
         {"displayNumber", "hasPresets", "presets", "hasHDRModes", "prefersHDR"}) {
        auto it = record.find(key);
        if (it == record.end()) continue;
        // An explicit null removes even a default: "hasPresets": null leaves the key out, while a
        // record without the key answers false.
        if (auto v = toValue(*it))
            values[key] = std::move(*v);
        else
            values.erase(key);
    }
    if (auto it = record.find("activePreset"); it != record.end()) {
        const auto presets = record.find("presets");
        // With three presets, a stored 1 is answered as the whole second entry, while 7 or a
        // string is passed on unchanged. The sign is tested before the conversion to an unsigned
        // position.
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && presets != record.end() &&
            presets->is_array() && it->get<std::size_t>() < presets->size()) {
            if (auto v = toValue((*presets)[it->get<std::size_t>()]))
                values["activePreset"] = std::move(*v);
        } else if (auto v = toValue(*it)) {
            values["activePreset"] = std::move(*v);
        }
    }
    return values;
}

bool serviceAbsent(Core& core) {
    auto hit = core.fault("panel");
    return hit && hit->value.kind == FaultValue::Kind::absent;
}

}  // namespace

bool SimPanelPrefs::available() {
    auto core = core_.lock();
    return core && !serviceAbsent(*core);
}

// No value means the service is missing; an empty list means it is there but has no display to
// show. A display without a panel record is still listed, with no presets.
std::optional<std::vector<platform::PanelDisplay>> SimPanelPrefs::panelDisplays() {
    auto core = core_.lock();
    if (!core || serviceAbsent(*core)) return std::nullopt;
    return core->read([](const World& w, const Layout&) {
        std::vector<platform::PanelDisplay> out;
        for (const auto& d : w.displays) {
            if (d.isVirtual() || !d.inLayout()) continue;
            // This fault hides a single display while the service keeps listing the others.
            if (auto hit = findFault(w, "panel.unlisted", &d); hit && hit->value.isOn()) continue;
            out.push_back({d.key, describe(d)});
        }
        return out;
    });
}

// Has no result to return: an unknown display, one out of the layout or a position past the end
// simply changes nothing.
void SimPanelPrefs::setActivePreset(const std::string& object, std::size_t position) {
    auto core = core_.lock();
    if (!core || serviceAbsent(*core)) return;
    core->commit([&](World& w, Core::Change& c) {
        c.save = false;
        auto* d = w.findKey(object);
        if (!d || !d->inLayout() || !d->panel || !d->panel->is_object()) return;
        auto presets = d->panel->find("presets");
        if (presets == d->panel->end() || !presets->is_array() || position >= presets->size())
            return;
        (*d->panel)["activePreset"] = position;
        const auto& entry = (*presets)[position];
        // The event names the preset's own "index", not its position, and null if the entry has
        // none.
        c.record("preset.activate",
                 {{"display", d->number},
                  {"index", entry.is_object() ? entry.value("index", json()) : json()},
                  {"source", "app"}});
        c.save = true;
    });
}

void SimPanelPrefs::setPrefersHDR(const std::string& object, bool on) {
    auto core = core_.lock();
    if (!core || serviceAbsent(*core)) return;
    (void)setPanelHDR(*core, object, on, "app");
}

// Fails only for a display without HDR modes. Success means the request was accepted; the
// effective state follows after the delay.
tl::expected<void, std::string> setPanelHDR(Core& core, const std::string& displayKey, bool on,
                                            const char* source) {
    tl::expected<void, std::string> result;
    std::optional<double> lag;
    core.commit([&](World& w, Core::Change& c) {
        c.save = false;
        auto* d = w.findKey(displayKey);
        const bool hasModes =
            d && d->panel && d->panel->is_object() && d->panel->value("hasHDRModes", false) == true;
        if (!hasModes) {
            result = tl::unexpected(displayKey + " has no HDR modes");
            return;
        }
        // The fault applies to requests from the app; other sources pass it by.
        if (std::string(source) == "app") {
            if (auto hit = core.fault(w, c, "panel.hdr", d)) {
                // A refusal is silent: the preference stays as it was, yet the caller sees
                // success.
                if (hit->value.kind == FaultValue::Kind::refuse) return;
                if (hit->value.kind == FaultValue::Kind::delay) lag = hit->value.seconds;
            }
        }
        (*d->panel)["prefersHDR"] = on;
        c.record("hdr.set", {{"display", d->number}, {"on", on}, {"source", source}});
        c.save = true;
    });
    if (!result) return result;
    // The scheduled task must not keep the machine alive, so it holds a weak reference and does
    // nothing if the Core is gone or closed.
    std::weak_ptr<Core> weak = core.weak_from_this();
    core.scheduler().after(lag.value_or(1.2), [weak, displayKey] {
        auto core = weak.lock();
        if (!core || core->closed()) return;
        core->commit([&](World& w, Core::Change& c) {
            c.save = false;
            auto* d = w.findKey(displayKey);
            if (!d || !d->panel || !d->panel->is_object()) return;
            // Reads the preference as it is now, not the value of the request that scheduled this.
            // If HDR is off, and is switched on and then off again within the delay, both tasks
            // find nothing to change and no "hdr.effective" is recorded.
            const bool wanted = d->panel->value("prefersHDR", false) == true;
            if (d->panel->value("hdrActive", false) == wanted) return;
            (*d->panel)["hdrActive"] = wanted;
            c.forcedFlags[d->number] |= 0x8 | 0x1000;
            c.record("hdr.effective", {{"display", d->number}, {"on", wanted}});
            c.save = true;
        });
        core->scheduleScreenParameters();
    });
    return result;
}

// Activates the first preset whose "index" field equals the given number and stores its position:
// with indexes 10, 20 and 30, asking for 20 stores 1.
tl::expected<void, std::string> selectPanelPreset(Core& core, const std::string& displayKey,
                                                  std::int64_t index) {
    tl::expected<void, std::string> result;
    core.commit([&](World& w, Core::Change& c) {
        c.save = false;
        auto* d = w.findKey(displayKey);
        const json* presets = nullptr;
        if (d && d->panel && d->panel->is_object())
            if (auto it = d->panel->find("presets"); it != d->panel->end() && it->is_array())
                presets = &*it;
        if (!presets) {
            result = tl::unexpected(displayKey + " has no reference presets");
            return;
        }
        for (std::size_t i = 0; i < presets->size(); ++i) {
            const auto& entry = (*presets)[i];
            // An entry that is not an object yields end(), the same as a missing "index", so the
            // test below skips both.
            auto it = entry.is_object() ? entry.find("index") : entry.end();
            if (it == entry.end() || !it->is_number_integer() || it->get<std::int64_t>() != index)
                continue;
            (*d->panel)["activePreset"] = i;
            c.record("preset.activate",
                     {{"display", d->number}, {"index", index}, {"source", "os"}});
            c.save = true;
            return;
        }
        // Reached only when no entry matched, as a match returns from within the loop.
        result = tl::unexpected(displayKey + " has no preset with index " + std::to_string(index));
    });
    return result;
}

}  // namespace lumaren::sim
