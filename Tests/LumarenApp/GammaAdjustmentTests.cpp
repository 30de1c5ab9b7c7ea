// The image adjustment record: neutrality, fades between two records, one control setting at a
// time, its JSON and saved forms, and the plan for moving number-keyed saves to UUID keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "LumarenApp/color/GammaAdjustment.hpp"

using namespace lumaren;
using control::LumarenControlImageSetting;

namespace {

// Pause is the one field that differs from the default, so a comparison built on this record also
// shows whether the code under test keeps the flag.
GammaAdjustment paused() {
    GammaAdjustment a;
    a.isPaused = true;
    return a;
}

}  // namespace

// Being neutral is a matter of values: the pause flag is left out of the test, while one channel
// offset, the inversion or a lower level count each end it.
TEST(GammaAdjustment, NeutralIgnoresPauseButNotAnyValue) {
    EXPECT_TRUE(GammaAdjustment{}.isNeutral());
    EXPECT_TRUE(paused().isNeutral());
    auto posterised = paused();
    // The default is 256 levels, so 255 is the smallest step away from it, and it counts even
    // while the record is paused.
    posterised.quantizationLevels = 255;
    EXPECT_FALSE(posterised.isNeutral());
    GammaAdjustment inverted;
    inverted.isInverted = true;
    EXPECT_FALSE(inverted.isNeutral());
    GammaAdjustment blue;
    blue.bGain = -0.5;
    EXPECT_FALSE(blue.isNeutral());

    // Equality compares the doubles themselves, and NaN equals nothing, so a record holding one
    // differs even from itself.
    GammaAdjustment nan;
    nan.gain = std::nan("");
    EXPECT_NE(nan, nan);
}

TEST(GammaAdjustment, InterpolationKeepsTheStartsFlagsUntilTheEnd) {
    GammaAdjustment target;
    target.quantizationLevels = 8;
    target.contrast = 50;
    target.isPaused = true;
    const GammaAdjustment neutral;

    // Levels go from 256 to 8, so halfway is 256 - 124 = 132, and contrast goes from 0 to 50, so
    // halfway is 25. A flag has no halfway and stays as the start had it.
    const auto half = neutral.interpolated(target, 0.5);
    EXPECT_EQ(half.quantizationLevels, 132);
    EXPECT_DOUBLE_EQ(half.contrast, 25);
    EXPECT_FALSE(half.isPaused);
    // At 1 and beyond the target comes back whole, flags included, with no overshoot. A fraction
    // that is not a number also ends at the target, so it cannot spread NaN into the offsets.
    EXPECT_EQ(neutral.interpolated(target, 1), target);
    EXPECT_EQ(neutral.interpolated(target, 7), target);
    EXPECT_EQ(neutral.interpolated(target, std::nan("")), target);

    GammaAdjustment inverted;
    inverted.isInverted = true;
    EXPECT_TRUE(inverted.interpolated(GammaAdjustment{}, 0.99).isInverted);
    EXPECT_FALSE(inverted.interpolated(GammaAdjustment{}, 1).isInverted);

    // Halves of levels round away from zero.
    GammaAdjustment three;
    three.quantizationLevels = 3;
    GammaAdjustment two;
    two.quantizationLevels = 2;
    // Halfway between 2 and 3 is 2.5, which becomes 3; rounding halves to the even number would
    // give 2.
    EXPECT_EQ(two.interpolated(three, 0.5).quantizationLevels, 3);
}

TEST(GammaAdjustment, SettingReplacesExactlyOneField) {
    const auto start = paused();
    // The member pointer names the one field a setting may change, so a single loop can check
    // every offset.
    struct Case {
        LumarenControlImageSetting setting;
        double value;
        double GammaAdjustment::*field;
    };
    // The last row gives 150 and expects 150 back: an offset is stored as given, without a clamp.
    const Case offsets[] = {
        {LumarenControlImageSetting::contrast, 10, &GammaAdjustment::contrast},
        {LumarenControlImageSetting::gamma, -20, &GammaAdjustment::gammaVal},
        {LumarenControlImageSetting::gain, 30, &GammaAdjustment::gain},
        {LumarenControlImageSetting::temperature, -40, &GammaAdjustment::colorTemperature},
        {LumarenControlImageSetting::redGamma, 1, &GammaAdjustment::rGamma},
        {LumarenControlImageSetting::greenGamma, 2, &GammaAdjustment::gGamma},
        {LumarenControlImageSetting::blueGamma, 3, &GammaAdjustment::bGamma},
        {LumarenControlImageSetting::redGain, 4, &GammaAdjustment::rGain},
        {LumarenControlImageSetting::greenGain, 5, &GammaAdjustment::gGain},
        {LumarenControlImageSetting::blueGain, 150, &GammaAdjustment::bGain},
    };
    for (const auto& c : offsets) {
        // Whole records are compared, so a setting that touched a second field or dropped the
        // pause would fail here.
        auto expected = start;
        expected.*c.field = c.value;
        EXPECT_EQ(start.setting(c.setting, c.value).value(), expected)
            << control::toText(c.setting);
    }

    struct Levels {
        double value;
        std::int64_t levels;
    };
    // The fraction is cut towards zero, not rounded or floored: 16.7 gives 16 and -1.5 gives -1.
    // The 300 shows that a count above 256 is kept.
    for (const auto& c : {Levels{16.7, 16}, Levels{2.9, 2}, Levels{300, 300}, Levels{-1.5, -1}}) {
        const auto out = start.setting(LumarenControlImageSetting::quantization, c.value).value();
        EXPECT_EQ(out.quantizationLevels, c.levels) << c.value;
        EXPECT_TRUE(out.isPaused);
    }
    // None of these fits a 64-bit integer, whose limit is about 9.2e18, and converting them would
    // be undefined in C++. The result is therefore empty instead of a record.
    for (const double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 1e19, -1e19})
        EXPECT_FALSE(start.setting(LumarenControlImageSetting::quantization, bad)) << bad;

    // Exactly 1 turns inversion on. Other numbers turn it off and are not refused, so 2.0 reads as
    // off.
    for (const auto& [value, inverted] :
         {std::pair{0.5, false}, std::pair{1.0, true}, std::pair{2.0, false}}) {
        const auto out = start.setting(LumarenControlImageSetting::invert, value).value();
        EXPECT_EQ(out.isInverted, inverted) << value;
        EXPECT_TRUE(out.isPaused);
    }
}

TEST(GammaAdjustment, JSONNeedsAllThirteenKeysWithTheirTypes) {
    GammaAdjustment a;
    a.contrast = 12.5;
    a.bGain = -3;
    a.quantizationLevels = 16;
    a.isInverted = true;
    auto json = toJSON(a);
    EXPECT_EQ(json.size(), 13u);
    // An unknown key does no harm, while a missing or mistyped one makes the whole read fail.
    json["unknown"] = "ignored";
    EXPECT_EQ(gammaAdjustmentFromJSON(json), a);
    // Offsets may be written as whole numbers.
    json["gain"] = 0;
    EXPECT_EQ(gammaAdjustmentFromJSON(json), a);

    // One key of each kind is taken away in turn: a flag, an offset and the level count. No
    // default fills the gap.
    for (const char* key : {"isPaused", "contrast", "quantizationLevels"}) {
        auto missing = toJSON(a);
        missing.erase(key);
        EXPECT_FALSE(gammaAdjustmentFromJSON(missing)) << key;
    }
    // Nothing is converted: a number in a string, a fractional level count and 1 for a flag are
    // each refused.
    for (const auto& [key, value] : {std::pair{"contrast", nlohmann::json("1")},
                                     std::pair{"quantizationLevels", nlohmann::json(16.5)},
                                     std::pair{"isInverted", nlohmann::json(1)}}) {
        auto wrong = toJSON(a);
        wrong[key] = value;
        EXPECT_FALSE(gammaAdjustmentFromJSON(wrong)) << key;
    }
    EXPECT_FALSE(gammaAdjustmentFromJSON(nlohmann::json::array()));
}

TEST(GammaAdjustment, TheSavedFormReadsEntryByEntry) {
    GammaAdjustment contrastOnly;
    contrastOnly.contrast = 40;
    EXPECT_EQ(gammaAdjustmentFromSavedForm({{"contrast", 40}}), contrastOnly);
    // Unlike the strict JSON form, each bad entry falls back to its default by itself, and the
    // good contrast beside them survives.
    EXPECT_EQ(gammaAdjustmentFromSavedForm({{"contrast", 40},
                                            {"gain", "loud"},
                                            {"quantizationLevels", 8.5},
                                            {"isInverted", 1},
                                            {"isPaused", nullptr}}),
              contrastOnly);
    // An object without entries still gives a record, the default one, and not an empty result.
    EXPECT_EQ(gammaAdjustmentFromSavedForm(nlohmann::json::object()), GammaAdjustment{});

    auto full = paused();
    full.gGamma = -7;
    full.quantizationLevels = 4;
    EXPECT_EQ(gammaAdjustmentFromSavedForm(toSavedForm(full)), full);
}

TEST(GammaPersistenceKey, MigrationTargetsFollowTheLiveOrder) {
    EXPECT_EQ(GammaPersistenceKey::perDisplay("A"), "lumaren.GammaService.savedAdjustment.uuid.A");
    EXPECT_EQ(GammaPersistenceKey::legacy(17), "lumaren.GammaService.savedAdjustment.17");

    const std::vector<std::pair<platform::DisplayID, std::string>> live = {
        {1, "A"}, {2, "B"}, {3, "C"}};
    // Of the saved numbers 3, 1 and 7, the first two are live and 7 is not, so it gets no target.
    // The result follows the live list, 1 before 3, whatever order the numbers came in.
    const auto targets = GammaPersistenceKey::migrationTargets(live, {3, 1, 7});
    const std::vector<GammaPersistenceKey::MigrationTarget> expected = {
        {GammaPersistenceKey::legacy(1), GammaPersistenceKey::perDisplay("A")},
        {GammaPersistenceKey::legacy(3), GammaPersistenceKey::perDisplay("C")},
    };
    EXPECT_EQ(targets, expected);
    EXPECT_TRUE(GammaPersistenceKey::migrationTargets(live, {}).empty());
    EXPECT_TRUE(GammaPersistenceKey::migrationTargets({}, {1}).empty());

    // Targets can be hashed; both are kept and found again by value.
    const std::unordered_set<GammaPersistenceKey::MigrationTarget> set(targets.begin(),
                                                                       targets.end());
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.count(expected[1]));
}
