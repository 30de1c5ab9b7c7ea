/*
 * Holds the adapter bodies that look something up, turn a service's records into plain values for
 * the preset store, or choose between two services.
 */
#include "LumarenApp/presets/PresetAdapters.hpp"

#include "LumarenApp/displays/DisplayInfo.hpp"

namespace lumaren {

void PresetDisplayListAdapter::refreshDisplays() {
    // Covers both an empty function and a null answer; in either case the refresh is skipped.
    if (auto* manager = manager_ ? manager_() : nullptr) manager->refreshDisplays();
}

std::optional<GammaAdjustment> PresetGammaAdapter::loadSavedState(const DisplayInfo& display) {
    // The saved state is looked up by the display's UUID, not by its DisplayID.
    return service_.loadSavedState(display.displayUUID());
}

std::vector<std::pair<std::int64_t, std::string>> PresetReferencePresetAdapter::presets(
    platform::DisplayID display) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (auto& preset : service_.presets(display))
        out.emplace_back(preset.index, std::move(preset.name));
    return out;
}

std::optional<ICCProfile> PresetColorProfileAdapter::loadProfile(const std::string& path) {
    // A file the colour system can't read as a profile is gone for the preset's purpose.
    if (!profiles_.profileHeader(path)) return std::nullopt;
    return ICCProfile::make(profiles_, path);
}

std::vector<std::string> PresetConnectionAdapter::disconnectedUUIDs() {
    std::vector<std::string> out;
    for (const auto& record : toggle_.disconnected()) out.push_back(record.uuid);
    return out;
}

platform::Task<void> PresetConnectionAdapter::reconnect(std::string uuid) {
    // When there is an input service it takes over the whole reconnect, so only one of the two
    // calls is made. The result is dropped, as the interface returns none.
    if (input_)
        (void)co_await input_->reconnect(std::move(uuid));
    else
        (void)co_await toggle_.reconnect(std::move(uuid), true);
}

platform::Task<void> PresetConnectionAdapter::disconnect(std::shared_ptr<DisplayInfo> display) {
    (void)co_await toggle_.disconnect(std::move(display), std::nullopt, true);
}

}  // namespace lumaren
