/*
 * Checks the parts of virtual displays that are plain calculation: a record's identity numbers,
 * its stored JSON form, its summary line, the modes offered for it, and the stops and descriptor
 * of a mirror display. Records are built in memory or written as JSON text, handed to the function
 * under test, and the result is compared with literal values. The tests share no state and need no
 * order between them, and they use neither a loop nor a window server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LumarenApp/VirtualDisplayTestSupport.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"

using namespace lumaren;
using lumaren::virtualtest::idOf;
using platform::VirtualDisplayMode;

namespace {

// The fields go in the order id, name, width, height, refresh rate, hiDPI, autoCreate,
// startsHiDPI. The last one is optional and starts absent, which the tests below distinguish from
// false.
VirtualDisplayConfig configRecord(const char* id = "12345678-9ABC-DEF0-1122-334455667788") {
    return {idOf(id), "Desk", 2560, 1440, 60, true, false, std::nullopt};
}

// Copies byte for byte with no change of encoding, as does bytes() in the other direction, so
// UTF-8 names and whole JSON texts can be compared exactly.
std::string text(const std::vector<std::uint8_t>& data) {
    return {data.begin(), data.end()};
}
std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace

// The first four bytes of the id become the product number and the next four the serial number,
// most significant byte first. The UUID is the prefix 0000EEEE, then those eight bytes, then
// zeros. Record b differs from a only in its last eight bytes and in letter case, so it yields the
// same identity: two such records cannot be told apart by their displays.
TEST(VirtualDisplayIdentity, NumbersAndUUIDFollowTheFirstEightBytesOfTheId) {
    const auto a = configRecord();
    EXPECT_EQ(a.productID(), 0x12345678u);
    EXPECT_EQ(a.serialNumber(), 0x9ABCDEF0u);
    EXPECT_EQ(a.displayUUID(), "0000EEEE-1234-5678-9ABC-DEF000000000");
    const auto b = configRecord("12345678-9abc-def0-ffff-000000000000");
    EXPECT_EQ(b.productID(), a.productID());
    EXPECT_EQ(b.serialNumber(), a.serialNumber());
    EXPECT_EQ(b.displayUUID(), a.displayUUID());
    // Small numbers are padded to eight digits: product 0 fills the second and third groups with
    // zeros, and the serial's eight digits are split between the fourth group and the start of the
    // last.
    EXPECT_EQ(LumarenVirtualDisplayIdentity::uuid(0, 0xFFFFFFFF),
              "0000EEEE-0000-0000-FFFF-FFFF00000000");
}

// Only a UUID that begins with 0000EEEE is rewritten: its letters go to upper case and its last
// eight digits become zeros, so AABBCCDD turns into 00000000. Anything else comes back unchanged,
// the lower-case UUID of another display included.
TEST(VirtualDisplayIdentity, CanonicalUUID) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases{
        {"0000eeee-1234-5678-9abc-def0aabbccdd", "0000EEEE-1234-5678-9ABC-DEF000000000"},
        {"0000EEEE-1234-5678-9ABC-DEF000000000", "0000EEEE-1234-5678-9ABC-DEF000000000"},
        {"37d8832a-2d66-4a4e-9c61-0c1f5b3e0002", "37d8832a-2d66-4a4e-9c61-0c1f5b3e0002"},
        {"not a uuid", "not a uuid"},
        {"", ""},
        // Only the 8-4-4-4-12 form is a UUID.
        {"0000EEEE12345678-9ABC-DEF0AABBCCDD", "0000EEEE12345678-9ABC-DEF0AABBCCDD"},
        {"{0000EEEE-1234-5678-9ABC-DEF0AABBCCDD}", "{0000EEEE-1234-5678-9ABC-DEF0AABBCCDD}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LumarenVirtualDisplayIdentity::canonicalUUID(c.in), c.out) << c.in;
}

// startsHiDPI has three states, so a record in which it is absent differs from one in which it is
// false. Rates are compared exactly, without the tolerance that isWantedMode allows.
TEST(VirtualDisplayConfigTest, EqualityTellsAbsentFromFalse) {
    auto a = configRecord();
    auto b = a;
    EXPECT_EQ(a, b);
    b.startsHiDPI = false;
    EXPECT_NE(a, b);
    a.startsHiDPI = false;
    EXPECT_EQ(a, b);
    b.refreshRate = 60.0000001;
    EXPECT_NE(a, b);
}

TEST(VirtualDisplayConfigTest, Summary) {
    auto a = configRecord();
    a.startsHiDPI = true;
    EXPECT_EQ(VirtualDisplayService::summary(a), "2560 × 1440 · 60Hz · HiDPI");
    // hiDPI is true here while startsHiDPI is absent, and the summary has no HiDPI suffix: the
    // suffix follows startsHiDPI. A fractional rate keeps its decimals, and further down a rate of
    // 0 is shown as 60Hz.
    VirtualDisplayConfig b{idOf("12345678-9ABC-DEF0-1122-334455667788"),
                           "",
                           1920,
                           1080,
                           59.94,
                           true,
                           false,
                           std::nullopt};
    EXPECT_EQ(VirtualDisplayService::summary(b), "1920 × 1080 · 59.94Hz");
    b.refreshRate = 0;
    b.startsHiDPI = false;
    EXPECT_EQ(VirtualDisplayService::summary(b), "1920 × 1080 · 60Hz");
}

// The comparison is on the whole text, so it fixes the key order, the lack of spaces and the rate
// written as 60.0 rather than 60. A change to any of these alters the bytes saved for existing
// records.
TEST(VirtualDisplayConfigTest, StoredFormKeepsFieldOrderAndWritesStartsHiDPIOnlyWhenPresent) {
    auto a = configRecord();
    auto b = configRecord("AAAAAAAA-0000-0000-0000-000000000001");
    b.startsHiDPI = false;
    b.refreshRate = 59.94;
    const std::string stored = text(encodeVirtualDisplayConfigs({a, b}));
    EXPECT_EQ(stored, R"([{"id":"12345678-9ABC-DEF0-1122-334455667788","name":"Desk","width":2560,)"
                      R"("height":1440,"refreshRate":60.0,"hiDPI":true,"autoCreate":false},)"
                      R"({"id":"AAAAAAAA-0000-0000-0000-000000000001","name":"Desk","width":2560,)"
                      R"("height":1440,"refreshRate":59.94,"hiDPI":true,"autoCreate":false,)"
                      R"("startsHiDPI":false}])");
    // Reading the text back must give equal records, including the difference between a, where
    // startsHiDPI was left out, and b, where it was written as false.
    const auto back = decodeVirtualDisplayConfigs(bytes(stored));
    EXPECT_TRUE(back.intact);
    EXPECT_EQ(back.configs, (std::vector<VirtualDisplayConfig>{a, b}));
}

// The lower-case id comes back in upper case, so ids can be compared as strings after loading. An
// unknown key such as "extra" is dropped without making the result less than intact, and a missing
// startsHiDPI stays absent instead of turning into false.
TEST(VirtualDisplayConfigTest, DecodingReadsEitherRateFormAndEitherCaseAndIgnoresUnknownKeys) {
    const auto decoded = decodeVirtualDisplayConfigs(bytes(
        R"([{"id":"12345678-9abc-def0-1122-334455667788","name":"A","width":1920,"height":1080,)"
        R"("refreshRate":60,"hiDPI":false,"autoCreate":true,"extra":[1]},)"
        R"({"id":"12345678-9ABC-DEF0-1122-334455667789","name":"B","width":1920,"height":1080,)"
        R"("refreshRate":60.0,"hiDPI":false,"autoCreate":true,"startsHiDPI":true}])"));
    ASSERT_TRUE(decoded.intact);
    ASSERT_EQ(decoded.configs.size(), 2u);
    EXPECT_EQ(decoded.configs[0].refreshRate, 60.0);
    EXPECT_EQ(decoded.configs[1].refreshRate, 60.0);
    EXPECT_EQ(decoded.configs[0].idString(), "12345678-9ABC-DEF0-1122-334455667788");
    EXPECT_FALSE(decoded.configs[0].startsHiDPI.has_value());
    EXPECT_EQ(decoded.configs[1].startsHiDPI, true);
}

// A stored name is read as it was stored, however long: only names typed in are kept short.
TEST(VirtualDisplayConfigTest, AStoredNameOfAnyLengthIsReadAsItIs) {
    std::string accented;
    // Each round adds three bytes, one for the letter and two for the combining accent, so the
    // name is 300 bytes, 200 code points and 100 visible characters. A cut by any of these counts
    // would show up as a difference.
    for (int i = 0; i < 100; ++i) accented += "e\u0301";  // two code points, one character
    for (const auto& stored :
         {std::string(7900, 'n'), std::string(63, 'n'), std::string(64, 'n'), accented}) {
        const auto decoded = decodeVirtualDisplayConfigs(
            bytes(R"([{"id":"12345678-9abc-def0-1122-334455667788","name":")" + stored +
                  R"(","width":1920,"height":1080,"refreshRate":60,"hiDPI":false,)"
                  R"("autoCreate":true}])"));
        ASSERT_EQ(decoded.configs.size(), 1u);
        EXPECT_EQ(decoded.configs[0].name, stored);
        EXPECT_TRUE(decoded.intact);
    }
}

// One bad record no longer costs the others.
TEST(VirtualDisplayConfigTest, BadRecordsAreLeftOutAndTheRestKept) {
    const std::string good =
        R"({"id":"12345678-9ABC-DEF0-1122-334455667788","name":"A","width":1920,"height":1080,)"
        R"("refreshRate":60,"hiDPI":false,"autoCreate":true})";
    // Each entry breaks one rule: autoCreate missing, width as text, an id without hyphens, a
    // fractional width, startsHiDPI as a number instead of a boolean, a value that is no object,
    // and a rate beyond the range of a double.
    const std::vector<std::string> bad{
        R"({"id":"12345678-9ABC-DEF0-1122-334455667789","name":"B","width":1920,"height":1080,"refreshRate":60,"hiDPI":false})",
        R"({"id":"12345678-9ABC-DEF0-1122-33445566778A","name":"B","width":"1920","height":1080,"refreshRate":60,"hiDPI":false,"autoCreate":true})",
        R"({"id":"123456789ABCDEF0112233445566778B","name":"B","width":1920,"height":1080,"refreshRate":60,"hiDPI":false,"autoCreate":true})",
        R"({"id":"12345678-9ABC-DEF0-1122-33445566778C","name":"B","width":1920.5,"height":1080,"refreshRate":60,"hiDPI":false,"autoCreate":true})",
        R"({"id":"12345678-9ABC-DEF0-1122-33445566778D","name":"B","width":1920,"height":1080,"refreshRate":60,"hiDPI":false,"autoCreate":true,"startsHiDPI":1})",
        R"(42)",
        // A number too large for a double used to make the whole value unreadable.
        R"({"id":"12345678-9ABC-DEF0-1122-33445566778E","name":"B","width":1920,"height":1080,"refreshRate":1e999,"hiDPI":false,"autoCreate":true})",
    };
    // The good record stands before the bad one in the same array. It has to survive, exactly one
    // problem is noted, and intact turns false so that the caller can tell that something was left
    // out.
    for (const auto& b : bad) {
        const auto decoded = decodeVirtualDisplayConfigs(bytes("[" + good + "," + b + "]"));
        EXPECT_FALSE(decoded.intact) << b;
        ASSERT_EQ(decoded.configs.size(), 1u) << b;
        EXPECT_EQ(decoded.configs[0].name, "A");
        EXPECT_EQ(decoded.problems.size(), 1u);
    }
    // When the value as a whole is not a complete JSON array there is nothing to rescue: the list
    // is empty and intact is false. That flag is what separates this from a stored list that
    // really has no records.
    for (const auto* whole : {"", "{}", "[", "null"}) {
        const auto decoded = decodeVirtualDisplayConfigs(bytes(whole));
        EXPECT_FALSE(decoded.intact) << whole;
        EXPECT_TRUE(decoded.configs.empty());
    }
}

// A stored refresh rate the create commands would refuse used to be created at launch, the
// display then shown at "0Hz", "-60Hz" or "1e+308Hz".
TEST(VirtualDisplayConfigTest, StoredRefreshRatesOutsideWhatTheCreateCommandsTakeAreRefused) {
    struct Case {
        std::string rate;
        std::string shown;  // in the problem; empty: accepted
    };
    // Both limits are included: 50 and 144 are accepted, while 49.99 and 144.01 are refused. The
    // second column is the rate as the message prints it, which need not match the stored
    // spelling: 1e308 appears as 1e+308.
    const Case cases[] = {
        {"0", "0"},          {"-60", "-60"},     {"1000", "1000"},
        {"1e308", "1e+308"}, {"49.99", "49.99"}, {"144.01", "144.01"},
        {"50", ""},          {"59.94", ""},      {"144", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto decoded = decodeVirtualDisplayConfigs(
            bytes(R"([{"id":"12345678-9ABC-DEF0-1122-334455667788","name":"A","width":1920,)"
                  R"("height":1080,"refreshRate":)" +
                  c.rate + R"(,"hiDPI":false,"autoCreate":true}])"));
        const bool accepted = c.shown.empty();
        EXPECT_EQ(decoded.intact, accepted);
        EXPECT_EQ(decoded.configs.size(), accepted ? 1u : 0u);
        if (!accepted) {
            ASSERT_EQ(decoded.problems.size(), 1u);
            // Records are numbered from 0 in the message, by their place in the stored array.
            EXPECT_EQ(decoded.problems[0],
                      "record 0: its refresh rate " + c.shown + " Hz is outside 50\u2026144 Hz");
        }
    }
}

// A stored size the create commands would refuse used to be created at launch (2^31 - 1 wide,
// and a later monitor landed at the far end of the coordinate space).
TEST(VirtualDisplayConfigTest, StoredSizesOutsideWhatTheCreateCommandsTakeAreRefused) {
    struct Case {
        std::string width, height;
        bool accepted;
    };
    // Width and height are checked separately and their limits are included: 639 × 1080 fails by
    // its width alone, 1920 × 479 by its height alone, while 640 × 480 and 8192 × 8192 pass. The
    // sizes are strings so that the same text can go into the JSON and into the expected message.
    const Case cases[] = {
        {"2147483647", "2147483647", false},
        {"0", "0", false},
        {"-1920", "-1080", false},
        {"639", "1080", false},
        {"8193", "1080", false},
        {"1920", "479", false},
        {"1920", "8193", false},
        {"640", "480", true},
        {"8192", "8192", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width + " x " + c.height);
        const auto decoded = decodeVirtualDisplayConfigs(bytes(
            R"([{"id":"12345678-9ABC-DEF0-1122-334455667788","name":"A","width":)" + c.width +
            R"(,"height":)" + c.height + R"(,"refreshRate":60,"hiDPI":false,"autoCreate":true}])"));
        EXPECT_EQ(decoded.intact, c.accepted);
        EXPECT_EQ(decoded.configs.size(), c.accepted ? 1u : 0u);
        if (!c.accepted) {
            ASSERT_EQ(decoded.problems.size(), 1u);
            EXPECT_EQ(decoded.problems[0], "record 0: its size " + c.width + " \u00D7 " + c.height +
                                               " is outside 640\u20268192 \u00D7 480\u20268192");
        }
    }
}

TEST(VirtualDisplayConfigTest, ModeLists) {
    // Prints each rate times 100 as a whole number, so 75 Hz reads 7500, and the order of the
    // modes can be compared as one string.
    auto sizes = [](const std::vector<VirtualDisplayMode>& modes) {
        std::string out;
        for (const auto& m : modes)
            out += std::to_string(m.width) + "x" + std::to_string(m.height) + "@" +
                   std::to_string(static_cast<int>(m.refreshRate * 100)) + " ";
        return out;
    };
    VirtualDisplayConfig c{idOf("12345678-9ABC-DEF0-1122-334455667788"),
                           "",
                           1920,
                           1080,
                           75,
                           false,
                           false,
                           std::nullopt};
    // The record's own rate comes first, followed by the rest of 50, 60, 75, 120 and 144 in rising
    // order. 75 is already in that set and is not repeated, which gives five modes.
    EXPECT_EQ(sizes(virtualDisplayModes(c, false)),
              "1920x1080@7500 1920x1080@5000 1920x1080@6000 1920x1080@12000 1920x1080@14400 ");
    c.refreshRate = 100;
    EXPECT_EQ(virtualDisplayModes(c, false).size(), 6u);
    EXPECT_EQ(virtualDisplayModes(c, false)[0].refreshRate, 100);
    // 59.94 does not count as 60, so like 100 before it this rate is added to the five standard
    // ones and makes six.
    c.refreshRate = 59.94;
    EXPECT_EQ(virtualDisplayModes(c, false).size(), 6u);
    // With HiDPI the full, half and quarter sizes are listed, each at five rates, which makes 15.
    // So index 5 is the first mode at 1920 × 1080 and index 10 the first at 960 × 540, both at the
    // record's own 60 Hz.
    c = {c.id, "", 3840, 2160, 60, true, false, std::nullopt};
    const auto hidpi = virtualDisplayModes(c, true);
    ASSERT_EQ(hidpi.size(), 15u);
    EXPECT_EQ(sizes({hidpi[5]}), "1920x1080@6000 ");
    EXPECT_EQ(sizes({hidpi[6]}), "1920x1080@5000 ");
    EXPECT_EQ(sizes({hidpi[10]}), "960x540@6000 ");
    // Halving rounds down and a size that reaches 0 is left out. From 3 the sizes are 3 and 1,
    // since a quarter gives 0, so there are ten modes; from 1 only the full size remains, with
    // five.
    c.width = c.height = 3;
    EXPECT_EQ(sizes(virtualDisplayModes(c, true)),
              "3x3@6000 3x3@5000 3x3@7500 3x3@12000 3x3@14400 "
              "1x1@6000 1x1@5000 1x1@7500 1x1@12000 1x1@14400 ");
    c.width = c.height = 1;
    EXPECT_EQ(virtualDisplayModes(c, true).size(), 5u);
}

TEST(VirtualDisplayConfigTest, WantedMode) {
    VirtualDisplayConfig c{idOf("12345678-9ABC-DEF0-1122-334455667788"),
                           "",
                           2560,
                           1440,
                           60,
                           true,
                           false,
                           std::nullopt};
    // The arguments are the size the mode looks like, then its size in pixels, then its rate. A
    // HiDPI mode has twice as many pixels per side as its apparent size.
    auto mode = [](std::uint32_t w, std::uint32_t h, std::uint32_t pw, std::uint32_t ph, double r) {
        platform::WindowServerMode m;
        m.width = w;
        m.height = h;
        m.pixelWidth = pw;
        m.pixelHeight = ph;
        m.refreshRate = r;
        return m;
    };
    // A rate matches when it is less than half a hertz away: 60.4 passes and 60.5 does not. With
    // startsHiDPI absent the record wants its size one to one, just as with false, so the 1280 ×
    // 720 look on 2560 × 1440 pixels is refused.
    EXPECT_TRUE(isWantedMode(mode(2560, 1440, 2560, 1440, 60.4), c));
    EXPECT_FALSE(isWantedMode(mode(2560, 1440, 2560, 1440, 60.5), c));
    EXPECT_FALSE(isWantedMode(mode(1280, 720, 2560, 1440, 60), c));
    c.startsHiDPI = false;
    EXPECT_TRUE(isWantedMode(mode(2560, 1440, 2560, 1440, 59.6), c));
    c.startsHiDPI = true;
    // With startsHiDPI true the pixels must equal the record's size and the look must be half of
    // it. The full-size look fails, and so does 1280 × 720 on only 1280 × 720 pixels.
    EXPECT_TRUE(isWantedMode(mode(1280, 720, 2560, 1440, 60), c));
    EXPECT_FALSE(isWantedMode(mode(2560, 1440, 2560, 1440, 60), c));
    EXPECT_FALSE(isWantedMode(mode(1280, 720, 1280, 720, 60), c));
}

// ---- Mirrored HiDPI: stops and the mirror display ----

namespace {

// Gives a display whose widest HiDPI mode looks cap points wide, plus an ordinary 1280 × 720 mode.
// For 1720 the first mode is 1720 × 737 on 3440 × 1474 pixels. A cap of 0 leaves the HiDPI mode
// out.
std::vector<DisplayMode> modesWithCap(int cap) {
    std::vector<DisplayMode> modes;
    if (cap > 0) modes.push_back({1, cap, cap * 9 / 21, cap * 2, cap * 18 / 21, 60, true});
    modes.push_back({2, 1280, 720, 1280, 720, 60, false});
    return modes;
}

}  // namespace

TEST(MirroredModeStops, BeyondTheCap) {
    auto stops = MirroredModeService::beyondCapStops(false, 3440, 1440, modesWithCap(1720));
    // Widths go down in steps of 16 from just below the panel's own to just above the cap: 3424 to
    // 1728 is 1696, or 106 steps, hence 107 stops. Heights keep the panel's shape and are rounded:
    // 3424 × 1440 / 3440 is 1433.3, so 1433.
    ASSERT_EQ(stops.size(), 107u);
    EXPECT_EQ(stops.front(), (LogicalSize{3424, 1433}));
    EXPECT_EQ(stops.back(), (LogicalSize{1728, 723}));
    stops = MirroredModeService::beyondCapStops(false, 5120, 1440, modesWithCap(2560));
    ASSERT_EQ(stops.size(), 159u);
    // The exact height is 5104 × 1440 / 5120 = 1435.5, which is rounded up to 1436. The cap of
    // 2560 is itself a multiple of 16 and is not a stop, so the list ends at 2576.
    EXPECT_EQ(stops.front(), (LogicalSize{5104, 1436}));
    EXPECT_EQ(stops.back(), (LogicalSize{2576, 725}));

    struct None {
        const char* what;
        bool builtin;
        int w, h, cap;
    };
    for (const auto& c : std::vector<None>{{"16:9", false, 3840, 2160, 1920},
                                           {"built-in", true, 3440, 1440, 1720},
                                           {"no HiDPI mode", false, 3440, 1440, 0},
                                           {"no size", false, 0, 1440, 1720}})
        EXPECT_TRUE(
            MirroredModeService::beyondCapStops(c.builtin, c.w, c.h, modesWithCap(c.cap)).empty())
            << c.what;
}

TEST(MirroredModeStops, TheMirrorDisplay) {
    MirroredModeService::Physical p{"SIM-34UW", 0x31A1, 0x3422, {797, 333}, 3440, 1440, 144.0};
    auto d = MirroredModeService::mirrorDescriptor(p, "%s (Lumaren)");
    EXPECT_EQ(d.name, "SIM-34UW (Lumaren)");
    EXPECT_EQ(d.vendorID, 0xEEEEu);
    EXPECT_EQ(d.serialNumber, 0x4D495252u);
    // The product number mixes the physical display's vendor and model by exclusive or, and the
    // largest pixel size is twice the panel's, 2 × 3440 = 6880, to hold the doubled modes.
    EXPECT_EQ(d.productID, 0x31A1u ^ 0x3422u);
    EXPECT_EQ(d.sizeInMillimeters, (platform::Size{797, 333}));
    EXPECT_EQ(d.maxPixelsWide, 6880u);
    EXPECT_EQ(d.maxPixelsHigh, 2880u);

    // Equal vendor and model cancel out to 0, and a fixed product number is used instead. Without
    // a physical size one is worked out at 110 pixels per inch: 3440 / 110 × 25.4 is about 794 mm.
    p.vendor = p.model = 0x1234;
    p.millimetres = {};
    d = MirroredModeService::mirrorDescriptor(p, "%s (Lumaren)");
    EXPECT_EQ(d.productID, 0x4D52u);
    EXPECT_DOUBLE_EQ(d.sizeInMillimeters.width, 3440 / 110.0 * 25.4);
    EXPECT_DOUBLE_EQ(d.sizeInMillimeters.height, 1440 / 110.0 * 25.4);

    // Every stop twice as large first, then as is; a size that is no stop is declared last.
    const auto modes =
        MirroredModeService::mirrorModes({{3424, 1433}, {3408, 1427}}, {3000, 1256}, 144.0);
    // Three sizes with two modes each: indexes 0 and 1 belong to 3424 × 1433, 2 and 3 to 3408 ×
    // 1427, 4 and 5 to the extra 3000 × 1256. When the wanted size is already a stop it is not
    // added again, so a single stop gives two modes.
    ASSERT_EQ(modes.size(), 6u);
    EXPECT_EQ(modes[0].width, 6848u);
    EXPECT_EQ(modes[0].height, 2866u);
    EXPECT_EQ(modes[1].width, 3424u);
    EXPECT_EQ(modes[4].width, 6000u);
    EXPECT_EQ(modes[5].height, 1256u);
    for (const auto& m : modes) EXPECT_EQ(m.refreshRate, 144.0);
    EXPECT_EQ(MirroredModeService::mirrorModes({{3424, 1433}}, {3424, 1433}, 60).size(), 2u);
    EXPECT_TRUE(MirroredModeService::mirrorModes({}, {0, 0}, 60).empty());
}
