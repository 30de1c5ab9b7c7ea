// The preset colours: the ten options in order, the chip colour of any stored name, and the
// readable names.
#include <gtest/gtest.h>

#include "LumarenApp/views/presets/PresetColors.hpp"

namespace lumaren {
namespace {

using T = Theme::Tint;

TEST(PresetColorsTest, TheTenOptionsInOrder) {
    const std::vector<std::pair<std::string, T>> expected = {
        {"blue", T::blue}, {"indigo", T::indigo}, {"purple", T::purple}, {"pink", T::pink},
        {"red", T::red},   {"orange", T::orange}, {"yellow", T::yellow}, {"green", T::green},
        {"teal", T::teal}, {"gray", T::gray}};
    const auto& options = PresetColors::colorOptions();
    ASSERT_EQ(options.size(), expected.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(options[i].name, expected[i].first) << i;
        EXPECT_EQ(options[i].color, expected[i].second) << i;
    }
}

TEST(PresetColorsTest, ChipColorOfStoredNames) {
    const struct {
        std::optional<std::string> colorName;
        T chip;
    } cases[] = {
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
        // Absent, unknown, another case, another spelling: the indigo chip.
        {std::nullopt, T::indigo},
        {"", T::indigo},
        {"Blue", T::indigo},
        {"grey", T::indigo},
        {"cyan", T::indigo},
        {" red", T::indigo},
    };
    for (const auto& c : cases) {
        DisplayPreset preset;
        preset.colorName = c.colorName;
        EXPECT_EQ(PresetColors::chipColor(preset), c.chip) << c.colorName.value_or("<none>");
    }
}

TEST(PresetColorsTest, LocalizedColorName) {
    // A catalogue that knows two of the ten and one name outside them.
    const auto localize = [](const std::string& key) -> std::string {
        if (key == "blue") return "Blau";
        if (key == "gray") return "Grau";
        if (key == "cyan") return "Cyan (translated)";
        return key;
    };
    const struct {
        std::string name, expected;
    } cases[] = {
        {"blue", "Blau"}, {"gray", "Grau"}, {"teal", "teal"},  // no translation: the name itself
        {"cyan", "cyan"},  // outside the ten: unchanged, never looked up
        {"Blue", "Blue"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetColors::localizedColorName(c.name, localize), c.expected) << c.name;
    // Without a catalogue every name reads as itself.
    EXPECT_EQ(PresetColors::localizedColorName("indigo", {}), "indigo");
}

}  // namespace
}  // namespace lumaren
