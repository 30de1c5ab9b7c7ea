/*
 * Exercises the value types of a display preset and their JSON form in memory, with no store, file
 * or display behind them. Part of the tests pass facts such as modes, mirror sizes or online
 * displays to an entry or a preset and compare the decision it returns. The rest go through
 * encodePresetsFile and decodePresetsFile, or the per-object readers, and pin the exact text
 * written, the values read back and the reasons given for rejected input. The tests share no
 * mutable state, so they can run in any order; tables of cases use SCOPED_TRACE to name the
 * failing row.
 */
#include <gtest/gtest.h>

#include "LumarenApp/presets/DisplayPreset.hpp"

using namespace lumaren;
using Route = PresetResolutionRoute;
using nlohmann::json;

namespace {

// The id and display UUID are fixed so that cases differ in the three resolution fields alone.
// Passing nullopt leaves a field absent, which is distinct from 0 or false.
DisplayPresetEntry sized(std::optional<std::int64_t> w, std::optional<std::int64_t> h,
                         std::optional<bool> hidpi) {
    DisplayPresetEntry e;
    e.id = "11111111-1111-4111-8111-111111111111";
    e.displayUUID = "D1";
    e.width = w;
    e.height = h;
    e.isHiDPI = hidpi;
    return e;
}

}  // namespace

TEST(PresetRecords, ResolutionRoutes) {
    using Stops = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // The order of modes matters, because Route::mode carries an index into that list. An empty
    // route means the entry holds no resolution at all; Route::unavailable() means it holds one
    // that neither a mode nor a mirror stop can give.
    struct Case {
        const char* what;
        DisplayPresetEntry entry;
        std::vector<PresetModeShape> modes;
        Stops stops;
        std::optional<Route> route;
    };
    // In the first row the entry has no HiDPI flag, so index 0 (HiDPI) is passed over and index 1
    // (not HiDPI) matches, giving mode(1). For a HiDPI entry the rows fix the order of preference:
    // a HiDPI mode of that size, then a mirror stop, then a 1x mode, then unavailable.
    const std::vector<Case> cases = {
        {"absent HiDPI counts as false; the exact match wins over an earlier HiDPI mode",
         sized(2560, 1440, std::nullopt),
         {{2560, 1440, true}, {2560, 1440, false}},
         {},
         Route::mode(1)},
        {"HiDPI without a HiDPI mode goes through the mirror before a 1x match",
         sized(1920, 1080, true),
         {{1920, 1080, false}},
         {{1920, 1080}},
         Route::mirror()},
        {"no mirror stop: the 1x mode of that size",
         sized(1920, 1080, true),
         {{2560, 1440, true}, {1920, 1080, false}},
         {{2560, 1440}},
         Route::mode(1)},
        {"a HiDPI mode of that size wins over the mirror",
         sized(1920, 1080, true),
         {{1920, 1080, false}, {1920, 1080, true}},
         {{1920, 1080}},
         Route::mode(1)},
        {"no mode of that size at all",
         sized(1920, 1080, true),
         {{1280, 720, true}},
         {},
         Route::unavailable()},
        {"a 1x entry never goes through the mirror",
         sized(1920, 1080, false),
         {},
         {{1920, 1080}},
         Route::unavailable()},
        {"no height: no resolution held",
         sized(1920, std::nullopt, true),
         {{1920, 1080, true}},
         {},
         std::nullopt},
        {"no width: no resolution held",
         sized(std::nullopt, 1080, false),
         {{1920, 1080, false}},
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto route = c.entry.resolutionRoute(c.modes, c.stops);
        // Must be an ASSERT: once both sides agree on holding a value, the block below can
        // dereference c.route as well as route.
        ASSERT_EQ(route.has_value(), c.route.has_value());
        if (route) {
            // The text includes the mode index, so picking the wrong mode of the right size still
            // fails here.
            EXPECT_EQ(route->text(), c.route->text());
        }
    }
    EXPECT_EQ(Route::mode(3).text(), "mode(3)");
    EXPECT_EQ(Route::mirror().text(), "mirror");
    EXPECT_EQ(Route::unavailable().text(), "unavailable");
}

TEST(PresetRecords, ResolutionLabels) {
    EXPECT_EQ(sized(1920, 1080, true).resolutionLabel(), "1920\u00D71080 HiDPI");
    EXPECT_EQ(sized(1920, 1080, false).resolutionLabel(), "1920\u00D71080");
    EXPECT_EQ(sized(1920, 1080, std::nullopt).resolutionLabel(), "1920\u00D71080");
    // One absent dimension is enough to replace the whole label by a dash; the HiDPI flag is then
    // not shown either.
    EXPECT_EQ(sized(1920, std::nullopt, true).resolutionLabel(), "\u2014");
    EXPECT_EQ(sized(std::nullopt, std::nullopt, std::nullopt).resolutionLabel(), "\u2014");
}

TEST(PresetRecords, ReferencePresetLookup) {
    // Each pair is an index and a name. Index 3 now belongs to "Other", so looking up (3, "N") has
    // to follow the name to index 0 and not trust the stored number.
    const std::vector<std::pair<std::int64_t, std::string>> renumbered = {{0, "N"}, {3, "Other"}};
    EXPECT_EQ(PresetColor::referencePresetIndex(3, "N", renumbered), 0);
    EXPECT_EQ(PresetColor::referencePresetIndex(3, "Other", renumbered), 3);
    // When two presets share the name, the stored index decides between them: 7 is returned
    // although index 1 comes first in the list.
    EXPECT_EQ(PresetColor::referencePresetIndex(7, "N", {{1, "N"}, {7, "N"}}), 7);
    // Names compare with case, and a matching index alone is not enough: index 0 exists here, but
    // as "n", so nothing is found.
    EXPECT_EQ(PresetColor::referencePresetIndex(0, "N", {{0, "n"}, {1, "Photo"}}), std::nullopt);
    EXPECT_EQ(PresetColor::referencePresetIndex(0, "N", {}), std::nullopt);
}

TEST(PresetRecords, CapturesFollowTheirMarkerFields) {
    DisplayPreset preset;
    EXPECT_TRUE(preset.includedCaptures().empty()) << "a preset without entries includes nothing";
    DisplayPresetEntry bare;
    bare.id = "A";
    bare.displayUUID = "D";
    preset.displays.push_back(bare);
    // An entry that names a display but holds no settings adds no capture, so a non-empty display
    // list does not by itself mean that something is included.
    EXPECT_TRUE(preset.includedCaptures().empty());

    struct Case {
        PresetCapture capture;
        std::function<void(DisplayPresetEntry&)> set;
    };
    // Several values are deliberately zero, false or default. What counts is that the field is
    // present, so a stored "HDR off", "disconnected" or x position of 0 must still be reported as
    // captured.
    const std::vector<Case> markers = {
        {PresetCapture::resolution, [](auto& e) { e.width = 1; }},
        {PresetCapture::brightness, [](auto& e) { e.brightness = 0.5; }},
        {PresetCapture::arrangement, [](auto& e) { e.arrangementX = 0; }},
        {PresetCapture::imageAdjustment, [](auto& e) { e.imageAdjustment = GammaAdjustment{}; }},
        {PresetCapture::hdr, [](auto& e) { e.hdr = false; }},
        {PresetCapture::connection, [](auto& e) { e.connected = false; }},
        {PresetCapture::color, [](auto& e) { e.color = PresetColor::profile("/p.icc"); }},
    };
    for (const auto& c : markers) {
        SCOPED_TRACE(std::string(rawValue(c.capture)));
        DisplayPreset p = preset;
        // The copy already holds one bare entry, so the marker sits on the second. This shows that
        // one entry carrying it is enough for the whole preset.
        p.displays.push_back(bare);
        c.set(p.displays.back());
        EXPECT_EQ(p.includedCaptures(), std::set<PresetCapture>{c.capture});
        // clear() has to remove the marker field itself; resetting it to a default would leave the
        // capture included.
        p.displays.back().clear(c.capture);
        EXPECT_TRUE(p.includedCaptures().empty());
    }
    // Fields that are not markers don't count on their own.
    DisplayPreset p = preset;
    // Width is the marker for resolution and arrangementX the one for arrangement, so a height,
    // HiDPI flag, refresh rate or y position without them leaves the set empty.
    p.displays[0].height = 1080;
    p.displays[0].isHiDPI = true;
    p.displays[0].refreshRate = 60;
    p.displays[0].arrangementY = 4;
    EXPECT_TRUE(p.includedCaptures().empty());
    EXPECT_FALSE(p.includesImageAdjustment());
}

TEST(PresetRecords, CanonicalDisplayUUIDs) {
    // The result is upper case with the last eight digits zeroed: the final group def012345678
    // keeps def0 and becomes DEF000000000. Two spellings that differ just in that tail therefore
    // compare equal.
    EXPECT_EQ(canonicalDisplayUUID("0000eeee-1234-5678-9abc-def012345678"),
              "0000EEEE-1234-5678-9ABC-DEF000000000");
    // Applying the function to its own result changes nothing, so a value that is already
    // canonical can be passed through again.
    EXPECT_EQ(canonicalDisplayUUID("0000EEEE-1234-5678-9ABC-DEF000000000"),
              "0000EEEE-1234-5678-9ABC-DEF000000000");
    // Any other display keeps its case: an ordinary UUID is compared exactly as stored.
    EXPECT_EQ(canonicalDisplayUUID("abcd1234-0000-0000-0000-000000000001"),
              "abcd1234-0000-0000-0000-000000000001");
    // The 0000EEEE prefix alone does not trigger the rewrite; text that is not a full UUID is
    // returned as it is.
    EXPECT_EQ(canonicalDisplayUUID("0000EEEE-not-a-uuid"), "0000EEEE-not-a-uuid");
    EXPECT_EQ(canonicalDisplayUUID("v1552-m40976-s0"), "v1552-m40976-s0");
}

TEST(PresetRecords, ConnectionPlan) {
    // The entries share the id "X" on purpose: the plan is worked out from the display UUID and
    // the connected flag.
    auto entry = [](std::string uuid, std::optional<bool> connected) {
        DisplayPresetEntry e;
        e.id = "X";
        e.displayUUID = std::move(uuid);
        e.connected = connected;
        return e;
    };
    const std::string virt = "0000EEEE-0001-0002-0003-000400000000";
    DisplayPreset preset;
    preset.displays = {
        entry("ON", true),                                    // already online: nothing
        entry("OFF", true),                                   // held off: connect
        entry("0000eeee-0001-0002-0003-0004aaaaaaaa", true),  // virtual, other case and tail
        entry("ON", false),                                   // online: disconnect
        entry("OFF", false),                                  // already off: nothing
        entry("GONE", false),                                 // unknown: nothing
        entry("GONE", true),
        entry("OFF", std::nullopt),
        entry("ON", false),  // not de-duplicated
    };
    // The first argument lists the displays that are online, the second those that can be
    // connected. Each entry is judged on its own, so "ON" with true adds nothing while each "ON"
    // with false adds a disconnect.
    const auto plan = preset.connectionPlan({"ON"}, {"OFF", virt});
    // The virtual display comes back in its canonical spelling, although its entry was stored in
    // lower case with another tail. The order follows the entries.
    EXPECT_EQ(plan.toConnect, (std::vector<std::string>{"OFF", virt}));
    EXPECT_EQ(plan.toDisconnect, (std::vector<std::string>{"ON", "ON"}));
    DisplayPreset flagless;
    // The display is online and another is held off, yet an entry without a connected flag asks
    // for no change, so the plan equals a default one.
    flagless.displays = {entry("ON", std::nullopt)};
    EXPECT_EQ(flagless.connectionPlan({"ON"}, {"OFF"}), PresetConnectionPlan{});
}

// One preset with every field, written compact with the keys in field order.
TEST(PresetRecords, GoldenCompactFile) {
    DisplayPreset p;
    p.id = "0A1B2C3D-0000-4000-8000-00000000000A";
    p.name = "Desk";
    p.icon = "book";
    p.colorName = "teal";
    DisplayPresetEntry full;
    full.id = "0A1B2C3D-0000-4000-8000-00000000000B";
    full.displayUUID = "D1";
    full.width = 1920;
    full.height = 1080;
    full.isHiDPI = true;
    full.refreshRate = 59.94;
    full.brightness = 1.3;
    full.arrangementX = -1920;
    full.arrangementY = 10.5;
    // A default adjustment is still written out in full, neutral values included, because the
    // field is present.
    full.imageAdjustment = GammaAdjustment{};
    full.hdr = false;
    full.connected = true;
    full.color = PresetColor::referencePreset(2, "Photo");
    DisplayPresetEntry bare;
    bare.id = "0A1B2C3D-0000-4000-8000-00000000000C";
    bare.displayUUID = "D2";
    bare.color = PresetColor::profile("/p.icc");
    p.displays = {full, bare};
    // 0x100 is written in decimal, so the golden text has 256 for carbonModifiers.
    p.shortcut = KeyboardShortcut{18, 0x100, "1"};

    // Absent fields are left out instead of being written as null, as the second entry shows.
    // Doubles keep a fraction (-1920.0) while width and height stay integers. Inside the image
    // adjustment the keys are sorted by byte, capitals first, which puts "gGain" before "gain".
    const std::string golden =
        R"([{"id":"0A1B2C3D-0000-4000-8000-00000000000A","name":"Desk","icon":"book",)"
        R"("colorName":"teal","displays":[{"id":"0A1B2C3D-0000-4000-8000-00000000000B",)"
        R"("displayUUID":"D1","width":1920,"height":1080,"isHiDPI":true,"refreshRate":59.94,)"
        R"("brightness":1.3,"arrangementX":-1920.0,"arrangementY":10.5,"imageAdjustment":)"
        R"({"bGain":0.0,"bGamma":0.0,"colorTemperature":0.0,"contrast":0.0,"gGain":0.0,)"
        R"("gGamma":0.0,"gain":0.0,"gammaVal":0.0,"isInverted":false,"isPaused":false,)"
        R"("quantizationLevels":256,"rGain":0.0,"rGamma":0.0},"hdr":false,"connected":true,)"
        R"("color":{"referencePreset":{"index":2,"name":"Photo"}}},)"
        R"({"id":"0A1B2C3D-0000-4000-8000-00000000000C","displayUUID":"D2",)"
        R"("color":{"profile":{"path":"/p.icc"}}}],)"
        R"("shortcut":{"keyCode":18,"carbonModifiers":256,"keyLabel":"1"}}])";
    // Comparing text, not parsed JSON, makes a change of key order or number format fail too.
    EXPECT_EQ(encodePresetsFile({p}), golden);
    auto back = decodePresetsFile(golden);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    // The round trip has to restore every field compared by ==, including which ones are absent.
    EXPECT_EQ(back->front(), p);
    EXPECT_EQ(encodePresetsFile({}), "[]");
}

TEST(PresetRecords, ReadingAcceptsEitherCaseNullsAndUnknownKeys) {
    const auto decoded = decodePresetsFile(
        R"([{"id":"0a1b2c3d-0000-4000-8000-00000000000a","name":"N","icon":"i","colorName":null,)"
        R"("extra":[1],"shortcut":null,"displays":[{"id":"0a1b2c3d-0000-4000-8000-0000000000bb",)"
        R"("displayUUID":"abcd","width":null,"brightness":0.5,"unknown":true}]}])");
    ASSERT_TRUE(decoded) << decoded.error();
    const auto& p = decoded->front();
    // Preset and entry ids are brought to upper case on reading, so later comparisons need not
    // care how the file spelled them.
    EXPECT_EQ(p.id, "0A1B2C3D-0000-4000-8000-00000000000A");
    EXPECT_EQ(p.displays[0].id, "0A1B2C3D-0000-4000-8000-0000000000BB");
    EXPECT_EQ(p.displays[0].displayUUID, "abcd") << "a display UUID is kept as stored";
    EXPECT_FALSE(p.colorName);
    EXPECT_FALSE(p.shortcut);
    // A null width reads the same as no width, and the unknown keys around it do not cost the
    // preset.
    EXPECT_FALSE(p.displays[0].width);
    EXPECT_EQ(p.displays[0].brightness, 0.5);

    // Only "id" and "displayUUID": every other field absent, and written back the same way.
    const auto minimal = presetEntryFromJSON(
        json::parse(R"({"id":"0A1B2C3D-0000-4000-8000-0000000000BB","displayUUID":"D"})"));
    ASSERT_TRUE(minimal);
    DisplayPresetEntry expected;
    expected.id = "0A1B2C3D-0000-4000-8000-0000000000BB";
    expected.displayUUID = "D";
    EXPECT_EQ(*minimal, expected);
    // Writing the entry again gives the input text, so reading and saving adds no keys for fields
    // that were never set.
    EXPECT_EQ(toJSON(*minimal).dump(),
              R"({"id":"0A1B2C3D-0000-4000-8000-0000000000BB","displayUUID":"D"})");
}

// A stored name is read as it was stored, however long: only names typed in are kept short.
TEST(PresetRecords, AStoredNameOfAnyLengthIsReadAsItIs) {
    for (const std::size_t length : {63u, 64u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'p');
        const auto decoded =
            decodePresetsFile(R"([{"id":"0a1b2c3d-0000-4000-8000-00000000000a","name":")" + name +
                              R"(","icon":"i","displays":[]}])");
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->front().name, name);
    }
}

TEST(PresetRecords, ColorObjectKeys) {
    // The error text is used just for rows without a colour; its default is the message for zero
    // or two recognised keys.
    struct Case {
        const char* json;
        std::optional<PresetColor> color;  // none: fails
        const char* error = "Invalid number of keys found, expected one.";
    };
    // Unknown keys are not counted: a profile beside "other" still counts as one key, {} and
    // {"other":{}} count as zero, and profile with referencePreset counts as two. Once the single
    // key is settled, its own fields are checked and named in the error.
    const std::vector<Case> cases = {
        {R"({"profile":{"path":"/a.icc"},"other":{"x":1}})", PresetColor::profile("/a.icc")},
        {R"({"referencePreset":{"index":4,"name":"Web","x":1}})",
         PresetColor::referencePreset(4, "Web")},
        {R"({})", std::nullopt},
        {R"({"other":{}})", std::nullopt},
        {R"({"profile":{"path":"/a"},"referencePreset":{"index":0,"name":"S"}})", std::nullopt},
        {R"({"profile":{}})", std::nullopt, "\"path\" is missing"},
        {R"({"referencePreset":{"index":1.5,"name":"S"}})", std::nullopt,
         "\"index\" is missing or not an integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto color = presetColorFromJSON(json::parse(c.json));
        if (c.color) {
            ASSERT_TRUE(color) << color.error();
            EXPECT_EQ(*color, *c.color);
        } else {
            ASSERT_FALSE(color);
            EXPECT_EQ(color.error(), c.error);
        }
    }
}

// One bad field costs its preset alone; only a file that is no list of presets fails.
TEST(PresetRecords, OneBadFieldCostsItsPresetAlone) {
    const std::string good = R"({"id":"0A1B2C3D-0000-4000-8000-00000000000A","name":"N",)"
                             R"("icon":"i","displays":[]})";
    // Left open inside the first display entry: each case adds a field and closes the entry, the
    // display list and the preset with }]}.
    const std::string entryHead =
        R"({"id":"0A1B2C3D-0000-4000-8000-00000000000B","name":"M","icon":"i","displays":[)"
        R"({"id":"0A1B2C3D-0000-4000-8000-00000000000C","displayUUID":"D",)";
    const std::vector<std::string> bad = {
        // An image adjustment without "isPaused".
        entryHead + R"("imageAdjustment":{"contrast":0,"gammaVal":0,"gain":0,"colorTemperature":0,)"
                    R"("rGamma":0,"gGamma":0,"bGamma":0,"rGain":0,"gGain":0,"bGain":0,)"
                    R"("quantizationLevels":256,"isInverted":false}}]})",
        entryHead + R"("width":"1920"}]})",
        entryHead + R"("width":1920.5}]})",
        entryHead + R"("hdr":1}]})",
        entryHead + R"("color":{}}]})",
        R"({"id":"not-a-uuid","name":"N","icon":"i","displays":[]})",
        R"({"id":"0A1B2C3D-0000-4000-8000-00000000000B","name":"N","displays":[]})",
        R"({"id":"0A1B2C3D-0000-4000-8000-00000000000B","name":"N","icon":"i"})",
        R"({"id":"0A1B2C3D-0000-4000-8000-00000000000B","name":"N","icon":"i","displays":[],)"
        R"("shortcut":{"keyCode":1,"keyLabel":"x"}})",
        entryHead + R"("arrangementX":1e999}]})",
    };
    // Shows that the good preset reads by itself, so a loss in the loop below comes from the bad
    // one beside it.
    ASSERT_TRUE(decodePresetsFile("[" + good + "]"));
    for (const auto& b : bad) {
        SCOPED_TRACE(b);
        std::vector<std::string> setAside;
        // The bad preset stands first, so the good one is reached only if decoding goes on after a
        // failure.
        const auto decoded = decodePresetsFile("[" + b + "," + good + "]", &setAside);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), 1u);
        EXPECT_EQ(decoded->at(0).name, "N");
        ASSERT_EQ(setAside.size(), 1u);
        // Positions are counted from 1 in the order of the file.
        EXPECT_TRUE(setAside[0].starts_with("preset 1")) << setAside[0];
    }
    // 1e999 is valid JSON grammar but exceeds the range of a double. The message still quotes the
    // preset's name, which shows that the rest of the preset was understood.
    std::vector<std::string> setAside;
    (void)decodePresetsFile("[" + entryHead + R"("arrangementX":1e999}]}])", &setAside);
    EXPECT_EQ(setAside,
              std::vector<std::string>{"preset 1 (\"M\"): it holds a number too large to read"});
    // A preset without the surrounding list is refused as a whole, as is empty text. A list
    // holding something that is no preset still decodes, to an empty list.
    EXPECT_FALSE(decodePresetsFile(good));
    EXPECT_FALSE(decodePresetsFile(""));
    EXPECT_TRUE(decodePresetsFile("[1]")->empty());
}
