#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/color/DisplayPresetService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/Published.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// Where a display's colour state is read and its reference preset set.
struct DisplayProfileSources {
    platform::MainLoop& loop;
    // The profile's or colour space's name ("Unknown" when there is none).
    std::function<std::string(platform::DisplayID)> colorSpaceName;
    // The reference presets; none: the display has no presets.
    DisplayPresetService* presets = nullptr;
    vy::UsageEvents* usage = nullptr;
    // The demonstration mode: fixed sample values.
    bool demoMode = false;
};

// The colour state one display's "Color" group shows: the active reference preset when there is
// one, else the profile's or colour space's name. Shared by the group's head and body, made anew
// with the blocks. Main loop.
class DisplayProfileController {
public:
    using Preset = DisplayPresetService::Preset;
    static constexpr double kDebounce = 0.5;

    DisplayProfileController(std::shared_ptr<DisplayInfo> display, DisplayProfileSources sources);
    DisplayProfileController(const DisplayProfileController&) = delete;
    DisplayProfileController& operator=(const DisplayProfileController&) = delete;

    const std::shared_ptr<DisplayInfo> display;
    platform::Published<std::string> presetName;
    platform::Published<std::vector<Preset>> presets;
    platform::Published<std::optional<std::int64_t>> activePresetIndex;
    platform::Published<std::string> activeProfileName;

    // Reads every field again.
    void reload();
    // The screens' parameters changed: the profile's name is read again 500 ms after the last
    // of a burst; the presets stay as they are.
    void screenParametersChanged();
    // A pick in the preset list: activates it unless it is active already, reports the
    // "reference_preset" action, and on success shows it at once.
    void select(const Preset& preset);

    // The head row's icon, label and caption.
    struct Head {
        std::string icon;
        std::string label;
        std::string subtitle;
        bool operator==(const Head&) const = default;
    };
    Head head() const;
    // The body lists the presets (else the profiles).
    bool showsPresets() const { return !presetName->empty(); }

private:
    DisplayProfileSources sources_;
    // Until the name is read again after the screens changed, no rest.
    platform::AnimationTimer debounce_;
};

}  // namespace lumaren
