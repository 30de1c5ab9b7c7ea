#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DisplayTypes.hpp"
#include "Platform/PanelPrefs.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The reference presets some displays carry: lists a display's valid presets, tells which one
// is active and activates another, through the system's monitor-panel service. Keeps nothing of
// its own: every call reads the service afresh. Every failure is silent (an empty list, no
// index, false). Main loop.
class DisplayPresetService {
public:
    struct Preset {
        std::int64_t index = 0;  // its identity
        std::string name;        // shown as the service names it
        bool operator==(const Preset&) const = default;
    };

    struct Dependencies {
        platform::PanelPrefs& panel;
        platform::Clock& clock;
        // Usage statistics: the "reference_preset" action.
        vy::UsageEvents* usage = nullptr;
    };

    explicit DisplayPresetService(Dependencies dependencies);

    // The display's valid presets in the service's order, neither sorted nor de-duplicated.
    std::vector<Preset> presets(platform::DisplayID display) const;
    std::optional<std::int64_t> activePresetIndex(platform::DisplayID display) const;
    // Activates the preset and reports the "reference_preset" action with the outcome.
    bool setActivePreset(std::int64_t index, platform::DisplayID display);
    // The activation alone, for callers that report the action themselves: the first preset
    // with that index, valid or not; not read back.
    bool performSetActivePresetAction(std::int64_t index, platform::DisplayID display);

private:
    std::optional<platform::PanelDisplay> mpDisplay(platform::DisplayID display) const;

    platform::PanelPrefs& panel_;
    platform::Clock& clock_;
    vy::UsageEvents* const usage_;
    // Whether the service was there when this one was made.
    const bool manager_;
};

}  // namespace lumaren
