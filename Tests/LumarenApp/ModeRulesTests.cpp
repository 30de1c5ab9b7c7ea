// The display-mode rules as pure functions: resolution groups, switch targets, refresh labels
// and rows, slider sizes, the smooth-scaling test and the notch switch.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LumarenApp/ModesTestSupport.hpp"
#include "LumarenApp/hidpi/HiDPIOverride.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/modes/NotchViewModel.hpp"
#include "LumarenApp/views/modes/ResolutionGroup.hpp"

using namespace lumaren;
using lumaren::modestest::mode;

namespace {

// "id|label|mode ids" per group.
std::vector<std::string> describe(const std::vector<ResolutionGroup>& groups) {
    // The groups stay in the order they arrive in, and so do the modes inside each, so comparing
    // these strings checks sorting as well as content.
    std::vector<std::string> out;
    for (const auto& g : groups) {
        std::ostringstream line;
        line << g.id() << "|" << g.menuLabel() << "|";
        // The comma goes before each id except the first: modes 1, 2 and 3 give "1,2,3", and a
        // single mode gives a bare "1".
        for (std::size_t i = 0; i < g.modes.size(); ++i) line << (i ? "," : "") << g.modes[i].id;
        out.push_back(line.str());
    }
    return out;
}

// Lets a test case name its current mode by number. Returns a copy of the first mode with that id.
// An id that is not in the list gives the same empty result as no id, so a wrong number in a case
// would quietly test "no current mode".
std::optional<DisplayMode> pick(const std::vector<DisplayMode>& modes, std::optional<int> id) {
    if (!id) return std::nullopt;
    for (const auto& m : modes)
        if (m.id == *id) return m;
    return std::nullopt;
}

// Keeps order and duplicates, so comparing against a list of ids checks which modes were chosen,
// how often and in what order.
std::vector<int> ids(const std::vector<DisplayMode>& modes) {
    std::vector<int> out;
    for (const auto& m : modes) out.push_back(m.id);
    return out;
}

}  // namespace

TEST(ResolutionGroups, ListsSortsAndFlagsSizesAsTheRulesSay) {
    // One row per listing rule: the inputs of computeResolutionGroups and the groups expected
    // back, written in the format of describe.
    struct Case {
        const char* name;
        std::vector<DisplayMode> modes;
        // An id from `modes`, turned into the mode itself by pick. Several rules make an exception
        // for the current mode, so the same list can give different groups with another value
        // here.
        std::optional<int> current;
        bool builtin;
        // Its width and height decide which orientations and shapes are listed, and on an external
        // display which plain size is marked "(Default)". Rows with a zero height or zero size
        // cover displays that report none.
        DisplayInfo::Resolution native;
        std::vector<std::string> expected;
    };
    // The arguments of mode are id, width, height and rate, then the HiDPI and variable-refresh
    // flags. In the first variable-refresh row, 2560 × 1440 has variable modes at 144 and 60 Hz;
    // the 60 Hz one is dropped, and comes back in the next row, where it is current, ahead of the
    // fixed 60 Hz mode. In the row with plain sizes wider than every HiDPI size, the widest HiDPI
    // size is 2560, so plain 3008 is listed and plain 2048 is not. In the first built-in row, 1512
    // × 982 has the native ratio of about 1.54, while 1920 × 1080 at 1.78 is left out.
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt, false, {1920, 1080}, {}},
        {"all too small", {mode(1, 1024, 768, 60)}, 1, false, {1024, 768}, {}},
        {"the smallest listed size",
         {mode(1, 1920, 1080, 60), mode(2, 1280, 720, 60), mode(3, 1279, 720, 60),
          mode(4, 1280, 719, 60)},
         std::nullopt,
         false,
         {1920, 1080},
         {"1920x1080_false|1920 × 1080 (Default)|1", "1280x720_false|1280 × 720|2"}},
        {"portrait: portrait and square sizes only",
         {mode(1, 720, 1280, 60, true), mode(2, 2560, 1440, 60), mode(3, 1440, 1440, 60, true),
          mode(4, 1440, 2560, 60)},
         std::nullopt,
         false,
         {1440, 2560},
         {"1440x2560_false|1440 × 2560 (Default)|4", "1440x1440_true|1440 × 1440|3",
          "720x1280_true|720 × 1280|1"}},
        {"square native: every orientation",
         {mode(1, 1280, 720, 60, true), mode(2, 720, 1280, 60, true), mode(3, 1600, 1600, 60)},
         std::nullopt,
         false,
         {1600, 1600},
         {"1600x1600_false|1600 × 1600 (Default)|3", "1280x720_true|1280 × 720|1",
          "720x1280_true|720 × 1280|2"}},
        {"variable refresh: only the highest, unless current",
         {mode(1, 2560, 1440, 144, false, true), mode(2, 2560, 1440, 120), mode(3, 2560, 1440, 60),
          mode(4, 2560, 1440, 60, false, true), mode(5, 1280, 720, 60, true),
          mode(6, 1280, 720, 60, true, true)},
         3,
         false,
         {2560, 1440},
         {"2560x1440_false|2560 × 1440 (Default)|1,2,3", "1280x720_true|1280 × 720|6,5"}},
        {"variable refresh: the current one stays",
         {mode(1, 2560, 1440, 144, false, true), mode(2, 2560, 1440, 120), mode(3, 2560, 1440, 60),
          mode(4, 2560, 1440, 60, false, true)},
         4,
         false,
         {2560, 1440},
         {"2560x1440_false|2560 × 1440 (Default)|1,2,4,3"}},
        {"4K: default first, low resolution after its HiDPI twin",
         {mode(1, 3840, 2160, 60), mode(2, 1920, 1080, 60), mode(3, 1920, 1080, 60, true)},
         3,
         false,
         {3840, 2160},
         {"3840x2160_false|3840 × 2160 (Default)|1", "1920x1080_true|1920 × 1080|3",
          "1920x1080_false|1920 × 1080 (low resolution)|2"}},
        {"plain sizes wider than every HiDPI size",
         {mode(1, 3840, 2160, 60), mode(2, 3008, 1692, 60), mode(3, 2560, 1440, 60, true),
          mode(4, 2048, 1152, 60)},
         3,
         false,
         {3840, 2160},
         {"3840x2160_false|3840 × 2160 (Default)|1", "3008x1692_false|3008 × 1692|2",
          "2560x1440_true|2560 × 1440|3"}},
        {"a plain size that is current stays",
         {mode(1, 3840, 2160, 60), mode(3, 2560, 1440, 60, true), mode(4, 2048, 1152, 60)},
         4,
         false,
         {3840, 2160},
         {"3840x2160_false|3840 × 2160 (Default)|1", "2560x1440_true|2560 × 1440|3",
          "2048x1152_false|2048 × 1152|4"}},
        {"no HiDPI: plain sizes of the native shape",
         {mode(1, 1920, 1080, 60), mode(2, 1680, 1050, 60), mode(3, 1600, 900, 60)},
         1,
         false,
         {1920, 1080},
         {"1920x1080_false|1920 × 1080 (Default)|1", "1600x900_false|1600 × 900|3"}},
        {"no HiDPI: another shape only when current",
         {mode(1, 1920, 1080, 60), mode(2, 1680, 1050, 60)},
         2,
         false,
         {1920, 1080},
         {"1920x1080_false|1920 × 1080 (Default)|1", "1680x1050_false|1680 × 1050|2"}},
        {"built-in: its own shape, never default",
         {mode(1, 1512, 982, 120, true), mode(2, 1920, 1080, 60, true), mode(3, 3024, 1964, 60),
          mode(4, 1512, 982, 60)},
         1,
         true,
         {3024, 1964},
         {"3024x1964_false|3024 × 1964|3", "1512x982_true|1512 × 982|1",
          "1512x982_false|1512 × 982 (low resolution)|4"}},
        {"built-in: another shape when current",
         {mode(1, 1512, 982, 120, true), mode(2, 1920, 1080, 60, true)},
         2,
         true,
         {3024, 1964},
         {"1920x1080_true|1920 × 1080|2", "1512x982_true|1512 × 982|1"}},
        {"equal rates keep the list's order; a repeated mode number counts once",
         {mode(5, 1920, 1080, 60), mode(4, 1920, 1080, 60), mode(5, 1920, 1080, 60)},
         std::nullopt,
         false,
         {1920, 1080},
         {"1920x1080_false|1920 × 1080 (Default)|5,4"}},
        {"HiDPI and plain of one size never share an id",
         {mode(1, 2560, 1440, 60, true), mode(2, 2560, 1440, 60)},
         std::nullopt,
         false,
         {2560, 1440},
         {"2560x1440_true|2560 × 1440|1", "2560x1440_false|2560 × 1440 (Default)|2"}},
        // A native size without height has no shape: no division by zero, and a built-in
        // display lists only its current size.
        {"built-in without native height",
         {mode(1, 1512, 982, 120, true), mode(2, 1800, 1169, 120, true)},
         1,
         true,
         {3024, 0},
         {"1512x982_true|1512 × 982|1"}},
        {"external without native size",
         {mode(1, 1920, 1080, 60), mode(2, 1280, 720, 60), mode(3, 1600, 900, 60, true)},
         2,
         false,
         {0, 0},
         {"1600x900_true|1600 × 900|3", "1280x720_false|1280 × 720|2"}},
    };
    for (const auto& c : cases) {
        // Puts the row's name into any failure message; without it a failed comparison would not
        // tell which row it came from.
        SCOPED_TRACE(c.name);
        // The current mode is taken from the same list that is passed in, so it matches one of the
        // entries in every field.
        const auto groups =
            computeResolutionGroups(c.modes, pick(c.modes, c.current), c.builtin, c.native);
        // Compares whole lists, so a missing, extra or misplaced group fails the row, as does a
        // wrong label.
        EXPECT_EQ(describe(groups), c.expected);
    }
}

TEST(ResolutionGroups, NineHiDPIOnlySizesThinTheListEightDoNot) {
    // All nine have the 16:9 shape of the native size, so none can be dropped for its shape. 1920
    // × 1080 is left out on purpose: it is added below both plain and HiDPI, and so does not count
    // as a HiDPI-only size.
    const std::vector<std::pair<int, int>> sizes = {{3200, 1800}, {3008, 1692}, {2880, 1620},
                                                    {2560, 1440}, {2304, 1296}, {2048, 1152},
                                                    {1600, 900},  {1440, 810},  {1280, 720}};
    std::vector<DisplayMode> modes = {mode(1, 3840, 2160, 60), mode(2, 1920, 1080, 60),
                                      mode(3, 1920, 1080, 60, true)};
    // Adds the first eight sizes with ids 10 to 17. The ninth, 1280 × 720, is held back so that
    // the list can be checked on both sides of the limit.
    for (std::size_t i = 0; i < 8; ++i)
        modes.push_back(mode(10 + static_cast<int>(i), sizes[i].first, sizes[i].second, 60, true));
    // Id 15 is 10 + 5, the size at index 5. Making it current shows later that the current size
    // survives the thinning.
    const auto current = pick(modes, 15);  // HiDPI 2048 × 1152
    auto groups = computeResolutionGroups(modes, current, false, {3840, 2160});
    // Eleven is the plain native size, 1920 × 1080 once plain and once HiDPI, and the eight
    // HiDPI-only sizes.
    EXPECT_EQ(groups.size(), 11u);  // every HiDPI size is listed

    // The ninth HiDPI-only size is the single difference between the two calls.
    modes.push_back(mode(18, 1280, 720, 60, true));
    groups = computeResolutionGroups(modes, current, false, {3840, 2160});
    // Eight of the nine HiDPI-only sizes are gone; 2048 × 1152 stays because it is current. Both
    // 1920 × 1080 groups stay too, as that size also exists as a plain mode.
    EXPECT_EQ(describe(groups), (std::vector<std::string>{
                                    "3840x2160_false|3840 × 2160 (Default)|1",
                                    "2048x1152_true|2048 × 1152|15", "1920x1080_true|1920 × 1080|3",
                                    "1920x1080_false|1920 × 1080 (low resolution)|2"}));
}

TEST(DisplayModeRules, APickSwitchesToTheModeNearestTheCurrentRate) {
    // Builds a group straight from a mode list, taking its size from the first mode, so the list
    // must not be empty. Fields not set here keep their defaults.
    auto group = [](std::vector<DisplayMode> modes) {
        ResolutionGroup g;
        g.width = modes.front().width;
        g.height = modes.front().height;
        // The move has to come after the two reads of front(), since the parameter can no longer
        // be relied on to hold its modes afterwards.
        g.modes = std::move(modes);
        return g;
    };
    // Neither its id nor its size occurs in the groups below, so a match can come from the refresh
    // rate alone.
    const auto at5994 = mode(99, 2560, 1440, 59.94);
    struct Case {
        ResolutionGroup group;
        std::optional<DisplayMode> current;
        int expected;
    };
    // At 59.94 Hz the 60 Hz mode wins over 120 and 50. Nearness has a limit: with 144 and 100 on
    // offer the first, 144, is expected although 100 is closer. A candidate with rate 0 is
    // preferred both to one 0.06 Hz away and to one 15 Hz away. When the current rate is 0, or
    // there is no current mode, the group's first mode is taken.
    const std::vector<Case> cases = {
        {group({mode(1, 1920, 1080, 120), mode(2, 1920, 1080, 60), mode(3, 1920, 1080, 50)}),
         at5994, 2},
        {group({mode(1, 1920, 1080, 144), mode(2, 1920, 1080, 100)}), at5994, 1},
        {group({mode(1, 1920, 1080, 0), mode(2, 1920, 1080, 60)}), at5994, 1},
        {group({mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 0)}), mode(99, 2560, 1440, 75), 2},
        {group({mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 50)}), mode(99, 2560, 1440, 0), 1},
        {group({mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 50)}), std::nullopt, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DisplayModeController::targetMode(cases[i].group, cases[i].current).id,
                  cases[i].expected);
    }
}

TEST(DisplayModeRules, RefreshLabels) {
    struct Case {
        DisplayMode mode;
        bool builtin;
        // The lower end of a variable range. With 48 a 144 Hz mode reads "48-144Hz"; without a
        // value it reads "up to 144Hz".
        std::optional<int> minimum;
        const char* expected;
    };
    // On the built-in display 119.88 still reads as ProMotion, but 119.4 does not and shows its
    // number. Whole rates have no decimals and others have two, as in "119.40Hz". A rate of 0 is
    // shown as 60Hz. The same 120 Hz that is ProMotion on the built-in display is plain "120Hz" on
    // an external one.
    const std::vector<Case> cases = {
        {mode(1, 1512, 982, 120, true, true), true, std::nullopt, "ProMotion"},
        {mode(1, 1512, 982, 119.88, true), true, std::nullopt, "ProMotion"},
        {mode(1, 1512, 982, 119.4, true), true, std::nullopt, "119.40Hz"},
        {mode(1, 1512, 982, 60, true), true, std::nullopt, "60Hz"},
        {mode(1, 2560, 1440, 120), false, std::nullopt, "120Hz"},
        {mode(1, 2560, 1440, 59.94), false, std::nullopt, "59.94Hz"},
        {mode(1, 2560, 1440, 0), false, std::nullopt, "60Hz"},
        {mode(1, 2560, 1440, 144, false, true), false, std::nullopt, "Variable (up to 144Hz)"},
        {mode(1, 2560, 1440, 144, false, true), false, 48, "Variable (48-144Hz)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayModeController::refreshLabel(c.mode, c.builtin, c.minimum, {}), c.expected)
            << c.mode.refreshRate;
}

// Rows that would read alike show once: the current mode's where it has that label.
TEST(DisplayModeRules, RefreshRowsShowEachLabelOnce) {
    // Returns a labelling function bound to one kind of display. The inner lambda must capture
    // `builtin` by value, because it is still used after the outer call has returned.
    auto labelOn = [](bool builtin) {
        return [builtin](const DisplayMode& m) {
            return DisplayModeController::refreshLabel(m, builtin, std::nullopt, {});
        };
    };
    // Modes 1 and 2 differ in their variable flag but both read "ProMotion" on the built-in
    // display, so they compete for one row.
    const std::vector<DisplayMode> promotion = {
        mode(1, 1512, 982, 120, true, true), mode(2, 1512, 982, 120, true),
        mode(3, 1512, 982, 60, true), mode(4, 1512, 982, 50, true)};
    EXPECT_EQ(ids(DisplayModeController::refreshRows(promotion, promotion[0], labelOn(true))),
              (std::vector<int>{1, 3, 4}));
    // With mode 2 current, the shared row is given to it instead of mode 1, at the same place in
    // the list.
    EXPECT_EQ(ids(DisplayModeController::refreshRows(promotion, promotion[1], labelOn(true))),
              (std::vector<int>{2, 3, 4}));

    // Three of the four entries read "60Hz": mode 7, its repeat, and mode 8, whose rate of 0 gets
    // that label as well.
    const std::vector<DisplayMode> sixty = {mode(7, 1920, 1080, 60), mode(8, 1920, 1080, 0),
                                            mode(7, 1920, 1080, 60), mode(9, 1920, 1080, 50)};
    // Mode 8 is current and takes the 60Hz row, although mode 7 comes first in the list.
    EXPECT_EQ(ids(DisplayModeController::refreshRows(sixty, sixty[1], labelOn(false))),
              (std::vector<int>{8, 9}));
    // With no current mode the first entry with a label keeps the row, here mode 7.
    EXPECT_EQ(ids(DisplayModeController::refreshRows(sixty, std::nullopt, labelOn(false))),
              (std::vector<int>{7, 9}));
}

TEST(DisplayModeRules, SliderSizes) {
    // Built-in: HiDPI sizes of its own shape, the fastest of each, narrowest first.
    const std::vector<DisplayMode> builtin = {
        mode(1, 1800, 1169, 60, true), mode(2, 1512, 982, 60, true),  mode(3, 1512, 982, 120, true),
        mode(4, 1147, 745, 60, true),  mode(5, 1920, 1080, 60, true), mode(6, 3024, 1964, 60)};
    // Shapes need not match to the last digit: 1800/1169 is about 1.5398 and 1147/745 about
    // 1.5396, against 1.5397 for the native size. Mode 5 has another shape, mode 6 is not HiDPI,
    // and mode 2 at 60 Hz loses to mode 3 at 120 Hz.
    EXPECT_EQ(ids(DisplayModeController::builtinLooksLikeModes(builtin, {3024, 1964})),
              (std::vector<int>{4, 3, 1}));

    // External: HiDPI from half the native width, the plain native size, no HiDPI twin of it.
    const std::vector<DisplayMode> external = {
        mode(1, 3840, 2160, 60),      mode(2, 2560, 1440, 60, true), mode(3, 1920, 1080, 60, true),
        mode(4, 1600, 900, 60, true), mode(5, 3840, 2160, 60, true), mode(6, 2560, 1440, 30, true),
        mode(7, 1920, 1080, 60)};
    // Half the native width is 1920, and that bound is included, so mode 3 stays and the 1600-wide
    // mode 4 goes. Mode 6 at 30 Hz loses to mode 2 at 60 Hz. Mode 7 is plain but not the native
    // size, so it is left out.
    EXPECT_EQ(ids(DisplayModeController::smoothModes(external, {3840, 2160}, {})),
              (std::vector<int>{3, 2, 1}));
    // Without the plain native mode its HiDPI twin stays.
    const std::vector<DisplayMode> noPlain = {mode(2, 2560, 1440, 60, true),
                                              mode(5, 3840, 2160, 60, true)};
    EXPECT_EQ(ids(DisplayModeController::smoothModes(noPlain, {3840, 2160}, {})),
              (std::vector<int>{2, 5}));

    // Mirrored sizes: negative numbers, sorted in by width.
    const std::vector<DisplayMode> ultraWide = {
        mode(1, 3440, 1440, 100), mode(2, 1720, 720, 100, true), mode(3, 2560, 1072, 100, true)};
    // The mirrored sizes are passed widest first to show that the result does not depend on their
    // order.
    const auto withMirrors =
        DisplayModeController::smoothModes(ultraWide, {3440, 1440}, {{3008, 1259}, {2880, 1206}});
    // An inserted entry has its width negated as its id, so 3008 becomes -3008. This sets it apart
    // from the display's own modes here, whose ids are positive.
    EXPECT_EQ(ids(withMirrors), (std::vector<int>{2, 3, -2880, -3008, 1}));
    const auto& entry = withMirrors[3];
    // The inserted entry equals what mirroredSizeEntry builds for the same size, so a slider entry
    // can be compared directly with one built from the size.
    EXPECT_EQ(entry, DisplayModeController::mirroredSizeEntry({3008, 1259}));
    EXPECT_TRUE(entry.isHiDPI && !entry.isNative && !entry.isVariableRefresh);
    // A mirrored size is HiDPI, with two pixels per point each way: 3008 × 2 = 6016 and 1259 × 2 =
    // 2518.
    EXPECT_EQ(entry.pixelWidth, 6016);
    EXPECT_EQ(entry.pixelHeight, 2518);
    EXPECT_EQ(entry.refreshRate, 0);
}

TEST(DisplayModeRules, SmoothScalingIsPresentWithEightHiDPIOnlyInBetweenSizes) {
    const DisplayInfo::Resolution native{3840, 2160};
    // Derives the sizes from the same function that the HiDPI code provides, so the test carries
    // no size table of its own to keep in step.
    auto inBetween = [](int w, int h) {
        auto sizes = smoothScaledLogicalSizes(w, h, 0.5);
        // Erasing begin() needs a non-empty list, so smoothScaledLogicalSizes has to return at
        // least the native width, and has to return it first.
        sizes.erase(sizes.begin());  // the native width itself
        return sizes;
    };
    const auto landscape = inBetween(3840, 2160);
    const auto portrait = inBetween(2160, 3840);
    // Builds a display's mode list: the plain native mode, then the first `n` sizes as HiDPI modes
    // with ids from 100. `n` must not exceed the number of sizes. `swap` exchanges width and
    // height in the modes, leaving the sizes themselves alone.
    auto hidpiModes = [](const std::vector<LogicalSize>& sizes, std::size_t n, bool swap) {
        std::vector<DisplayMode> out = {mode(1, 3840, 2160, 60)};
        for (std::size_t i = 0; i < n; ++i) {
            const auto& s = sizes[i];
            out.push_back(mode(100 + static_cast<int>(i), swap ? s.height : s.width,
                               swap ? s.width : s.height, 60, true));
        }
        return out;
    };
    // Seven matching sizes are one short of the limit; the next check adds the eighth and nothing
    // else.
    EXPECT_FALSE(
        DisplayModeController::smoothModesPresent(hidpiModes(landscape, 7, false), native, 0));
    EXPECT_TRUE(
        DisplayModeController::smoothModesPresent(hidpiModes(landscape, 8, false), native, 0));
    // A half turn leaves width and height as they are, so the same list still counts.
    EXPECT_TRUE(
        DisplayModeController::smoothModesPresent(hidpiModes(landscape, 8, false), native, 180));
    // One of the eight also a plain size: it does not count.
    auto twin = hidpiModes(landscape, 8, false);
    // Gives one of the eight a plain mode of the same size, which leaves seven HiDPI-only sizes,
    // below the limit again.
    twin.push_back(mode(2, landscape[0].width, landscape[0].height, 60));
    EXPECT_FALSE(DisplayModeController::smoothModesPresent(twin, native, 0));
    // At 90 degrees the sizes are those of the turned panel, looked up with width and height
    // swapped back.
    EXPECT_TRUE(
        DisplayModeController::smoothModesPresent(hidpiModes(portrait, 8, true), native, 90));
    // The same list at 0 degrees is compared with the sizes of the unturned panel, and fewer than
    // eight of them match.
    EXPECT_FALSE(
        DisplayModeController::smoothModesPresent(hidpiModes(portrait, 8, true), native, 0));
    EXPECT_FALSE(
        DisplayModeController::smoothModesPresent(hidpiModes(landscape, 8, false), native, 90));
    // No native size: nothing to look for.
    EXPECT_FALSE(
        DisplayModeController::smoothModesPresent(hidpiModes(landscape, 8, false), {0, 0}, 0));

    // The angle is taken to the nearest quarter turn: 90.4 acts as 90 and swaps the sides, 179.6
    // acts as 180 and keeps them. A negative angle is accepted too, and -90 swaps the sides just
    // as 90 does.
    EXPECT_EQ(DisplayModeController::orientedNativeSize(native, 90.4), (LogicalSize{2160, 3840}));
    EXPECT_EQ(DisplayModeController::orientedNativeSize(native, 179.6), (LogicalSize{3840, 2160}));
    EXPECT_EQ(DisplayModeController::orientedNativeSize(native, -90), (LogicalSize{2160, 3840}));
}

TEST(NotchRules, HasNotch) {
    struct Case {
        bool builtin;
        DisplayInfo::Resolution native;
        bool expected;
    };
    // 1.568 × 1000 = 1568: exactly at the bound, which is included.
    const std::vector<Case> cases = {
        {true, {3024, 1964}, true},   {true, {2560, 1600}, false}, {true, {1568, 1000}, true},
        {true, {1569, 1000}, false},  {true, {1000, 1000}, false}, {true, {3024, 0}, false},
        {false, {3024, 1964}, false}, {true, {2880, 1800}, false},
    };
    // 3024/1964 is about 1.54 and passes, while 2560/1600 is 1.6 and does not. A low ratio is not
    // enough by itself: the square 1000 × 1000 is rejected, as are a zero height and an external
    // display with the very size that passes on a built-in one.
    for (const auto& c : cases)
        EXPECT_EQ(NotchViewModel::hasNotch(c.builtin, c.native), c.expected)
            << c.builtin << " " << c.native.width << "x" << c.native.height;

    const DisplayInfo::Resolution native{3024, 1964};
    EXPECT_FALSE(NotchViewModel::isNotchHidden(std::nullopt, native));
    // 1512/982 has the native ratio of about 1.54, so the notch shows. 1512/945 in the next check
    // is 1.6, a shape that leaves the notch area out.
    EXPECT_FALSE(NotchViewModel::isNotchHidden(mode(1, 1512, 982, 120, true), native));
    EXPECT_TRUE(NotchViewModel::isNotchHidden(mode(1, 1512, 945, 120, true), native));
    // Without a native height no mode can have the native shape, so the answer is "hidden",
    // although hasNotch is false for that same native size.
    EXPECT_TRUE(NotchViewModel::isNotchHidden(mode(1, 1512, 982, 120, true), {3024, 0}));
}

TEST(NotchRules, TheTargetIsTheNearestOfTheSameKind) {
    const DisplayInfo::Resolution native{3024, 1964};
    // HiDPI and variable at 120 Hz, so the rows can tell apart the HiDPI kind, the rate and the
    // variable kind as grounds for a choice.
    const auto current = mode(1, 1512, 982, 120, true, true);
    struct Case {
        const char* name;
        // True looks for the 1.6 shape that hides the notch, such as 1512 × 945; false looks for
        // the native shape, such as 1512 × 982.
        bool hide;
        DisplayMode from;
        std::vector<DisplayMode> modes;
        std::optional<int> expected;
    };
    // The rules apply in order: the wanted shape and the same HiDPI kind are required, then come
    // nearest width, nearest rate, matching variable kind and list order. In the first row mode 2
    // matches width and rate exactly but is plain, so the narrower HiDPI mode 3 is chosen. In the
    // last row 1800 × 1169 has the native shape, so nothing can hide the notch and the result is
    // empty.
    const std::vector<Case> cases = {
        {"same kind only",
         true,
         current,
         {mode(2, 1512, 945, 120), mode(3, 1352, 845, 60, true)},
         3},
        {"plain from plain",
         true,
         mode(1, 3024, 1964, 60),
         {mode(2, 1512, 945, 60, true), mode(3, 3024, 1890, 60)},
         3},
        {"nearer rate wins at equal width",
         true,
         current,
         {mode(2, 1512, 945, 60, true), mode(3, 1512, 945, 120, true)},
         3},
        {"then the matching variable kind",
         true,
         current,
         {mode(2, 1512, 945, 120, true), mode(3, 1512, 945, 120, true, true)},
         3},
        {"full tie: the earlier",
         true,
         current,
         {mode(2, 1512, 945, 120, true, true), mode(3, 1512, 945, 120, true, true)},
         2},
        {"showing picks the native shape",
         false,
         mode(9, 1512, 945, 60, true),
         {mode(1, 1512, 945, 120, true), mode(2, 1352, 878, 60, true),
          mode(3, 1512, 982, 60, true)},
         3},
        {"no mode of the wanted shape",
         true,
         current,
         {mode(2, 1800, 1169, 60, true)},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = NotchViewModel::target(c.hide, c.from, c.modes, native);
        // Turns the chosen mode into its id, keeping "no mode" as an empty value, so one
        // comparison covers both outcomes.
        EXPECT_EQ(chosen ? std::optional<int>(chosen->id) : std::nullopt, c.expected);
    }
}

TEST(ModeTextsCatalogue, TheEnglishCatalogueHoldsEveryTextAndTheFormatsFill) {
    // The catalogue is found relative to the directory in LUMAREN_MODES_WORLDS, three levels up
    // and then into the sources, so moving either directory breaks this path.
    const auto file = std::filesystem::path(LUMAREN_MODES_WORLDS) / "../../../Sources/LumarenApp" /
                      "Resources/i18n/en.json";
    const auto words = nlohmann::json::parse(lumaren::testing::readFile(file));
    // The lookup hands back the key itself when the catalogue has no entry for it, and
    // fromCatalogue takes a returned key as "no text here".
    const auto texts =
        ModeTexts::fromCatalogue([&](const std::string& key) { return words.value(key, key); });
    // Ties the English texts in the code to those in en.json: a wording changed in one has to be
    // changed in the other.
    EXPECT_EQ(texts, ModeTexts{});
    // A key the catalogue lacks keeps the English text.
    EXPECT_EQ(ModeTexts::fromCatalogue([](const std::string& key) { return key; }), ModeTexts{});

    // Each %s takes the next value in order.
    EXPECT_EQ(ModeTexts::fill("Variable (%s-%s)", {"48", "144Hz"}), "Variable (48-144Hz)");
    // With fewer values than placeholders, the remaining %s stays in the text as it is.
    EXPECT_EQ(ModeTexts::fill("%s and %s", {"one"}), "one and %s");
    // A percent sign that does not start a %s is kept, and a value without a placeholder is
    // ignored.
    EXPECT_EQ(ModeTexts::fill("100%", {"x"}), "100%");
}
