/*
 * Reads and switches a display's reference presets through the dictionaries the monitor-panel
 * service returns. Queries and activation start in mpDisplay, which fetches the display list and
 * picks the entry with the wanted number; the presets are then read from that entry with type
 * checks on the way. setActivePreset wraps the activation with a usage report.
 */
#include "LumarenApp/color/DisplayPresetService.hpp"
#include "VyApp/UsageNames.hpp"

#include <cmath>
#include <limits>

namespace lumaren {

using platform::PropertyValue;

namespace {

const PropertyValue* value(const PropertyValue::Dictionary& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// The service's number as a display number: a whole number within 32 bits.
std::optional<platform::DisplayID> displayNumber(const PropertyValue* v) {
    if (!v) return std::nullopt;
    auto n = v->number();
    // The range test must come before the cast, since converting a double that 32 bits can't hold
    // is undefined; 3.5 is refused, not cut to 3.
    if (!n || !std::isfinite(*n) || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max() ||
        std::trunc(*n) != *n)
        return std::nullopt;
    return static_cast<platform::DisplayID>(*n);
}

bool isTrue(const PropertyValue* v) {
    return v && v->isBool() && *v->boolean();
}

std::optional<std::int64_t> presetIndex(const PropertyValue& preset) {
    const auto* index = preset.find("index");
    return index ? index->integer() : std::nullopt;
}

}  // namespace

// manager_ is set once here, so a service unavailable at this point counts as absent for the
// object's whole life.
DisplayPresetService::DisplayPresetService(Dependencies d)
    : panel_(d.panel), clock_(d.clock), usage_(d.usage), manager_(d.panel.available()) {}

std::optional<platform::PanelDisplay> DisplayPresetService::mpDisplay(
    platform::DisplayID display) const {
    if (!manager_) return std::nullopt;
    auto displays = panel_.panelDisplays();
    if (!displays) return std::nullopt;
    // An entry with an unusable number gives an empty optional, which equals no display number,
    // not even 0.
    for (auto& d : *displays)
        if (displayNumber(value(d.values, "displayNumber")) == display) return std::move(d);
    return std::nullopt;
}

std::vector<DisplayPresetService::Preset> DisplayPresetService::presets(
    platform::DisplayID display) const {
    std::vector<Preset> out;
    auto d = mpDisplay(display);
    if (!d || !isTrue(value(d->values, "hasPresets"))) return out;
    const auto* list = value(d->values, "presets");
    if (!list || !list->array()) return out;
    for (const auto& preset : *list->array()) {
        if (!preset.dictionary() || !isTrue(preset.find("valid"))) continue;
        const auto* name = preset.find("name");
        auto index = presetIndex(preset);
        if (!name || !name->string() || !index) continue;
        out.push_back({*index, *name->string()});
    }
    return out;
}

std::optional<std::int64_t> DisplayPresetService::activePresetIndex(
    platform::DisplayID display) const {
    auto d = mpDisplay(display);
    if (!d) return std::nullopt;
    const auto* active = value(d->values, "activePreset");
    // Neither "hasPresets" nor "valid" is checked, so this index may be one that presets() leaves
    // out.
    if (!active || !active->dictionary()) return std::nullopt;
    return presetIndex(*active);
}

bool DisplayPresetService::setActivePreset(std::int64_t index, platform::DisplayID display) {
    const double since = clock_.uptime();
    const bool ok = performSetActivePresetAction(index, display);
    if (usage_) usage_->action(vy::ActionName::referencePreset, ok, since);
    return ok;
}

bool DisplayPresetService::performSetActivePresetAction(std::int64_t index,
                                                        platform::DisplayID display) {
    auto d = mpDisplay(display);
    if (!d) return false;
    const auto* list = value(d->values, "presets");
    if (!list || !list->array()) return false;
    const auto& presets = *list->array();
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].dictionary() && presetIndex(presets[i]) == index) {
            // The service gets the position in its own unfiltered array, not the preset's index:
            // with indexes 5 and 9, asking for 9 passes 1. A position in the list from presets()
            // could differ, because that list skips entries.
            panel_.setActivePreset(d->object, i);
            return true;
        }
    return false;
}

}  // namespace lumaren
