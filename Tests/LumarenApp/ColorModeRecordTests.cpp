/*
 * Checks how colour modes are named, ordered, picked and saved. Most cases build a mode with a
 * small helper that fixes the resolution, refresh rate and "SDR" and varies the colour mode, depth
 * and id. The ordering test instead gathers the simulated machine's modes and compares them in
 * pairs and triples. The saved-record tests cover matching against the current timing and the
 * round trip through JSON, including input that must be rejected.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LumarenApp/color/DisplayColorMode.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"

namespace lumaren {
namespace {

// Modes made without an id all share id 1, so a test that must tell which entry was picked has to
// pass its own.
DisplayColorMode mode(std::string colorMode, int depth, std::uint64_t id = 1) {
    return DisplayColorMode{id, 3840, 2160, 60, depth, std::move(colorMode), "SDR", false};
}

TEST(ColorModeLabels, EncodingRangeTitleAndSummary) {
    const ColorModeTexts texts;
    struct Case {
        std::string colorMode;
        int depth;
        std::string encoding, title, summary;
    };
    // The summary joins depth, encoding, range and HDR mode with spaces, leaving out what is
    // missing. "ycbcr422" shows that the encoding is found whatever the letter case. An unknown
    // colour mode is shown as it stands, so "X_FullRange_LimitedRange" keeps its range words and
    // still gets "Full Range" added. With an empty colour mode the title falls back to the depth,
    // "10-bit".
    const std::vector<Case> cases = {
        {"RGB_FullRange", 8, "RGB", "RGB, Full Range", "8-bit RGB Full Range SDR"},
        {"RGB_LimitedRange", 8, "RGB", "RGB, Limited Range", "8-bit RGB Limited Range SDR"},
        {"YCbCr444_LimitedRange", 10, "YCbCr 4:4:4", "YCbCr 4:4:4, Limited Range",
         "10-bit YCbCr 4:4:4 Limited Range SDR"},
        {"ycbcr422", 10, "YCbCr 4:2:2", "YCbCr 4:2:2", "10-bit YCbCr 4:2:2 SDR"},
        {"YCbCr420_LimitedRange", 8, "YCbCr 4:2:0", "YCbCr 4:2:0, Limited Range",
         "8-bit YCbCr 4:2:0 Limited Range SDR"},
        {"YCbCr_Other", 8, "YCbCr", "YCbCr", "8-bit YCbCr SDR"},
        // The YCbCr tests come first; both ranges named: full.
        {"RGB_YCbCr444", 8, "YCbCr 4:4:4", "YCbCr 4:4:4", "8-bit YCbCr 4:4:4 SDR"},
        {"X_FullRange_LimitedRange", 8, "X_FullRange_LimitedRange",
         "X_FullRange_LimitedRange, Full Range", "8-bit X_FullRange_LimitedRange Full Range SDR"},
        {"Mystery", 12, "Mystery", "Mystery", "12-bit Mystery SDR"},
        {"", 10, "", "10-bit", "10-bit SDR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colorMode);
        const auto m = mode(c.colorMode, c.depth);
        EXPECT_EQ(m.colorEncoding(), c.encoding);
        EXPECT_EQ(m.title(texts), c.title);
        EXPECT_EQ(m.summary(texts), c.summary);
    }
    // No HDR mode: no trailing space.
    auto plain = mode("RGB_FullRange", 8);
    plain.hdrMode = "";
    EXPECT_EQ(plain.summary(texts), "8-bit RGB Full Range");
    // The catalogue's words.
    const ColorModeTexts german{"Voller Bereich", "Begrenzter Bereich", "%d Bit"};
    EXPECT_EQ(mode("RGB_FullRange", 8).title(german), "RGB, Voller Bereich");
    EXPECT_EQ(mode("", 10).title(german), "10 Bit");
}

// Every mode the default world offers on its external displays, at every timing.
std::vector<DisplayColorMode> defaultWorldModes() {
    // Declared before the machine, so the loop whose clock the machine is given is destroyed after
    // it.
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock());
    std::vector<DisplayColorMode> out;
    const auto displays = machine.colorModes().displays();
    for (const auto& display : *displays) {
        // A display that gives no mode list is skipped and adds nothing to the result.
        const auto modes = display->availableModes();
        if (!modes) continue;
        // The values are listed in the order of DisplayColorMode's fields, since the braces
        // initialise by position.
        for (const auto& m : *modes)
            out.push_back(
                {static_cast<std::uint64_t>(*m.at("internalRepresentation").integer()),
                 static_cast<int>(*m.at("width").integer()),
                 static_cast<int>(*m.at("height").integer()), *m.at("refreshRate").number(),
                 static_cast<int>(*m.at("bitDepth").integer()), *m.at("colorMode").string(),
                 *m.at("hdrMode").string(), *m.at("isVRR").boolean()});
    }
    return out;
}

TEST(ColorModeLabels, MenuOrderIsAStrictWeakOrderOverTheDefaultWorld) {
    const auto modes = defaultWorldModes();
    // Without a minimum, an empty or short list would let the loops below pass while checking
    // little or nothing.
    ASSERT_GE(modes.size(), 75u + 24u);  // every timing of both external monitors
    const std::size_t n = modes.size();
    // The n² comparisons are stored once, so the n³ loop below only reads the table; 99 modes
    // already make 970,299 triples.
    std::vector<std::vector<bool>> less(n, std::vector<bool>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            less[i][j] = DisplayColorMode::menuOrder(modes[i], modes[j]);
    // Two modes are equivalent when neither sorts before the other.
    auto equivalent = [&](std::size_t i, std::size_t j) { return !less[i][j] && !less[j][i]; };
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_FALSE(less[i][i]);
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_FALSE(less[i][j] && less[j][i]) << i << " " << j;
            for (std::size_t k = 0; k < n; ++k) {
                if (less[i][j] && less[j][k]) {
                    ASSERT_TRUE(less[i][k]);
                }
                // Equivalence must carry over too. This is what a strict weak order, which
                // std::sort requires, adds to a strict partial order.
                if (equivalent(i, j) && equivalent(j, k)) {
                    ASSERT_TRUE(equivalent(i, k));
                }
            }
        }
    }
    // RGB before 4:4:4 whatever the depth; full before limited at equal depth.
    EXPECT_TRUE(DisplayColorMode::menuOrder(mode("RGB_LimitedRange", 8),
                                            mode("YCbCr444_LimitedRange", 10)));
    EXPECT_TRUE(DisplayColorMode::menuOrder(mode("RGB_FullRange", 8), mode("RGB_LimitedRange", 8)));
    // Within RGB the depth outranks the range: 10-bit limited comes before 8-bit full.
    EXPECT_TRUE(
        DisplayColorMode::menuOrder(mode("RGB_LimitedRange", 10), mode("RGB_FullRange", 8)));
}

TEST(ColorModeLabels, AutomaticTakesTheFirstWithThePreferredDepthAndColourMode) {
    // Id 99 is in none of the lists, so a match cannot come from the id.
    const auto preferred = mode("RGB_FullRange", 10, 99);
    EXPECT_FALSE(DisplayColorMode::automatic({}, preferred));
    EXPECT_FALSE(DisplayColorMode::automatic({mode("RGB_FullRange", 8, 1)}, preferred));
    // Entry 1 fails on depth. Entry 2 matches because letter case is ignored, and it wins over the
    // exact spelling in entry 3 because it comes first.
    const auto picked = DisplayColorMode::automatic(
        {mode("RGB_FullRange", 8, 1), mode("rgb_fullrange", 10, 2), mode("RGB_FullRange", 10, 3)},
        preferred);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->id, 2u);
}

TEST(SavedColorModeRecord, TimingsMatch) {
    SavedColorMode saved{3840,
                         2160,
                         60,
                         10,
                         "YCbCr444_LimitedRange",
                         "SDR",
                         DisplayTiming{1920, 1080, 3840, 2160, 60}};
    struct Case {
        std::optional<DisplayTiming> current;
        bool matches;
    };
    // Against a saved 60, a rate of 59.5 still matches and 59 does not. A rate of 0 matches any
    // saved rate here, but a different second size or no current timing fails.
    const std::vector<Case> cases = {
        {DisplayTiming{1920, 1080, 3840, 2160, 60}, true},
        {DisplayTiming{1920, 1080, 3840, 2160, 59.5}, true},
        {DisplayTiming{1920, 1080, 3840, 2160, 59}, false},
        {DisplayTiming{1920, 1080, 3840, 2160, 0}, true},
        {DisplayTiming{1920, 1080, 1920, 1080, 60}, false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(saved.matchesCurrentTiming(c.current), c.matches);
    // A zero rate on the saved side is just as lenient: 30 now matches, though the sizes still
    // agree.
    saved.timing->refreshRate = 0;
    EXPECT_TRUE(saved.matchesCurrentTiming(DisplayTiming{1920, 1080, 3840, 2160, 30}));
    // A record saved without a timing matches even when the current one is unknown.
    saved.timing.reset();
    EXPECT_TRUE(saved.matchesCurrentTiming(std::nullopt));
}

TEST(SavedColorModeRecord, JSON) {
    const SavedColorMode saved{3840,
                               2160,
                               60,
                               10,
                               "YCbCr444_LimitedRange",
                               "SDR",
                               DisplayTiming{1920, 1080, 3840, 2160, 60}};
    // decode() returns an optional, so a failed decode would compare unequal here as well.
    EXPECT_EQ(SavedColorMode::decode(saved.encode()), saved);
    auto untimed = saved;
    untimed.timing.reset();
    // A missing timing leaves the key out instead of writing null.
    EXPECT_FALSE(untimed.toJson().contains("timing"));

    // Has neither braces nor hdrMode, so each case can add its own ending.
    const std::string base =
        R"("width":3840,"height":2160,"refreshRate":60,"bitDepth":10,"colorMode":"RGB_FullRange")";
    struct Case {
        std::string json;
        bool decodes;
    };
    // A null timing and an unknown key are accepted. A timing that is present but incomplete, or
    // not an object, rejects the whole record instead of being dropped.
    const std::vector<Case> cases = {
        {"{" + base + R"(,"hdrMode":"SDR"})", true},
        {"{" + base + R"(,"hdrMode":"SDR","timing":null,"extra":1})", true},
        {"{" + base + "}", false},  // no hdrMode
        {"{" + base + R"(,"hdrMode":7})", false},
        {"{" + base + R"(,"hdrMode":"SDR","timing":{"width":1920}})", false},
        {"{" + base + R"(,"hdrMode":"SDR","timing":"60Hz"})", false},
        {R"({"width":"3840"})", false},
        {"not json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SavedColorMode::decode(c.json).has_value(), c.decodes) << c.json;
}

}  // namespace
}  // namespace lumaren
