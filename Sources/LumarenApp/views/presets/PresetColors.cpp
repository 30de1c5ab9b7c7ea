/*
 * Resolves a preset's stored colour name to a theme tint or a readable name. Both lookups walk the
 * same fixed table, so an entry changed there changes both.
 */
#include "LumarenApp/views/presets/PresetColors.hpp"

namespace lumaren {

const std::array<PresetColors::Option, 10>& PresetColors::colorOptions() {
    using T = Theme::Tint;
    // Built once on the first call, so the returned reference stays valid.
    static const std::array<Option, 10> options = {{
        {"blue", T::blue},
        {"indigo", T::indigo},
        {"purple", T::purple},
        {"pink", T::pink},
        {"red", T::red},
        {"orange", T::orange},
        {"yellow", T::yellow},
        {"green", T::green},
        {"teal", T::teal},
        {"gray", T::gray},
    }};
    return options;
}

// The comparison is exact: "teal" gives teal, while "Teal" falls through to indigo.
Theme::Tint PresetColors::chipColor(const std::optional<std::string>& colorName) {
    if (colorName)
        for (const auto& option : colorOptions())
            if (*colorName == option.name) return option.color;
    return Theme::Tint::indigo;
}

std::string PresetColors::localizedColorName(
    const std::string& name, const std::function<std::string(const std::string&)>& localize) {
    for (const auto& option : colorOptions())
        if (name == option.name) return localize ? localize(name) : name;
    return name;
}

}  // namespace lumaren
