#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "LumarenApp/presets/DisplayPreset.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren {

// The ten colours a preset can wear. A preset stores its colour by name; these turn the name
// into what the views draw and read out.
struct PresetColors {
    struct Option {
        const char* name;
        Theme::Tint color;
    };

    // In the order the form offers its swatches.
    static const std::array<Option, 10>& colorOptions();
    // The option's system colour; indigo when the name is absent or names none of the ten.
    static Theme::Tint chipColor(const std::optional<std::string>& colorName);
    static Theme::Tint chipColor(const DisplayPreset& preset) {
        return chipColor(preset.colorName);
    }
    // A colour's readable name: for one of the ten, the catalogue's text under the name itself
    // (the name when there is none); any other text comes back unchanged.
    static std::string localizedColorName(
        const std::string& name, const std::function<std::string(const std::string&)>& localize);
};

}  // namespace lumaren
