/*
 * Reads the three displays a new machine starts with through its window server, registry,
 * brightness and screen interfaces, and pins what each one reports. Expected values are mostly
 * written out here, but the private mode records are compared with the machine's own world.
 * Displays 1, 2 and 3 are the built-in panel and two externals, and the tests have to agree about
 * them: display 2's vendor 0x31A1, for example, returns in its registry entry. The tests only
 * read, so a changed default shows up as a failed value.
 */
#include <cstring>

#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::Rect;

namespace {

struct RecordFields {
    std::int32_t id;
    std::uint32_t flags, width, height;
    std::uint16_t refresh;
    float density;
};

// The caller must leave sizeof(T) bytes from offset on, since nothing checks it, and T must be
// trivially copyable. memcpy needs no alignment of the bytes it reads.
template <class T>
T readLE(const std::vector<std::uint8_t>& b, std::size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);  // the test host is little-endian
    return v;
}

}  // namespace

using DefaultWorld = MachineTest;

TEST_F(DefaultWorld, ListsIdentityAndGeometryOfTheThreeDisplays) {
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_EQ(ws.activeDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));

    struct Expected {
        DisplayID d;
        bool builtin, main;
        Rect bounds;
        std::size_t pixelsWide, pixelsHigh;
        platform::Size mm;
        std::uint32_t vendor, model, serial;
    };
    // Bounds are in points, with y growing downwards from the main display's top left. Pixel sizes
    // are separate, so the built-in is 1512 points but 3024 pixels wide. Display 2 starts at x
    // 1512, where the built-in ends, and display 3 spans -1920 to 0 on its left.
    for (const auto& e : std::vector<Expected>{
             {1, true, true, {{0, 0}, {1512, 982}}, 3024, 1964, {302, 196}, 0x0610, 0xA050, 0},
             {2,
              false,
              false,
              {{1512, 0}, {1920, 1080}},
              3840,
              2160,
              {597, 336},
              0x31A1,
              0x4B27,
              0x3A7F},
             {3,
              false,
              false,
              {{-1920, 0}, {1920, 1080}},
              1920,
              1080,
              {527, 296},
              0x31A1,
              0x2418,
              0}}) {
        SCOPED_TRACE(e.d);
        EXPECT_EQ(ws.isBuiltin(e.d), e.builtin);
        EXPECT_EQ(ws.isMain(e.d), e.main);
        EXPECT_TRUE(ws.isOnline(e.d));
        EXPECT_TRUE(ws.isActive(e.d));
        EXPECT_FALSE(ws.isAsleep(e.d));
        EXPECT_EQ(ws.mirrorMaster(e.d), platform::kNullDisplay);
        EXPECT_EQ(ws.bounds(e.d), e.bounds);
        EXPECT_EQ(ws.pixelsWide(e.d), e.pixelsWide);
        EXPECT_EQ(ws.pixelsHigh(e.d), e.pixelsHigh);
        EXPECT_EQ(ws.sizeMillimeters(e.d), e.mm);
        EXPECT_EQ(ws.rotation(e.d), 0.0);
        EXPECT_EQ(ws.vendorNumber(e.d), e.vendor);
        EXPECT_EQ(ws.modelNumber(e.d), e.model);
        EXPECT_EQ(ws.serialNumber(e.d), e.serial);
        EXPECT_TRUE(ws.uuid(e.d).has_value());
    }
    EXPECT_NE(ws.uuid(1), ws.uuid(2));

    // A number that is not online answers nothing.
    EXPECT_FALSE(ws.isOnline(9));
    EXPECT_FALSE(ws.isMain(9));
    // Calls that return a plain value fall back to zeros or false for an unknown display, and
    // those that can return nothing do so.
    EXPECT_EQ(ws.bounds(9), Rect{});
    EXPECT_EQ(ws.vendorNumber(9), 0u);
    EXPECT_EQ(ws.pixelsWide(9), 0u);
    EXPECT_FALSE(ws.uuid(9).has_value());
    EXPECT_FALSE(ws.modes(9, true).has_value());
    EXPECT_FALSE(ws.currentMode(9).has_value());
}

TEST_F(DefaultWorld, PublicListsHoldDuplicatesUnusableModesAndLowResolutionTwinsOnRequest) {
    auto current = ws.currentMode(1).value();
    EXPECT_EQ(current.width, 1512u);
    EXPECT_EQ(current.pixelWidth, 3024u);
    EXPECT_EQ(current.refreshRate, 120.0);
    EXPECT_EQ(ws.currentMode(2)->width, 1920u);
    EXPECT_EQ(ws.currentMode(2)->pixelWidth, 3840u);
    EXPECT_EQ(ws.currentMode(3)->pixelWidth, 1920u);

    auto plain = ws.modes(2, false).value();
    auto all = ws.modes(2, true).value();
    EXPECT_GT(all.size(), plain.size());
    auto count = [](const std::vector<WindowServerMode>& list, auto pred) {
        return std::count_if(list.begin(), list.end(), pred);
    };
    // The native 3840x2160 at 60 Hz is listed twice with one id.
    const auto native = findMode(ws, 2, 3840, 2160, false, 60);
    EXPECT_EQ(count(plain, [&](const auto& m) { return m == native; }), 2);
    EXPECT_TRUE(native.ioFlags & WindowServerMode::kNativeFlag);
    // 1024x576 is listed but not usable for the desktop.
    const auto small = findMode(ws, 2, 1024, 576, false, 60);
    EXPECT_FALSE(small.usableForDesktop);
    // Low-resolution twins of HiDPI sizes appear only with the option: 1280x720 at 1x exists as a
    // plain mode and as the twin of the HiDPI 1280x720, so two ids share that geometry.
    auto geometry = [](const WindowServerMode& m) {
        // Equal width and pixelWidth mean 1x; the HiDPI 1280x720 has more pixels than points and
        // is left out of both counts.
        return m.width == 1280 && m.height == 720 && m.pixelWidth == 1280 && m.refreshRate == 60;
    };
    EXPECT_EQ(count(plain, geometry), 1);
    EXPECT_EQ(count(all, geometry), 2);
    // The built-in's adaptive pairs: two public entries per size at 120 Hz.
    auto builtin = ws.modes(1, false).value();
    EXPECT_EQ(count(builtin,
                    [](const auto& m) {
                        return m.width == 1512 && m.height == 982 && m.pixelWidth == 3024 &&
                               m.refreshRate == 120;
                    }),
              2);
}

TEST_F(DefaultWorld, PrivateRecordsRoundTripTheModeTable) {
    const auto world = machine.world();
    for (const auto& display : world.displays) {
        SCOPED_TRACE(display.key);
        const auto count = ws.modeTableCount(display.number).value();
        ASSERT_EQ(static_cast<std::size_t>(count), display.modes.size());
        for (std::int32_t i = 0; i < count; ++i) {
            // Untouched bytes must stay as the caller left them.
            std::vector<std::uint8_t> buffer(platform::ModeRecord::kLength, 0xAB);
            ASSERT_TRUE(ws.modeTableRecord(display.number, i, buffer));
            const auto& entry = display.modes[static_cast<std::size_t>(i)];
            // Six fields are read back: four 32-bit ones in the first 16 bytes, a 16-bit refresh
            // at 190 and a float density at 208. These offsets are the layout that callers of
            // modeTableRecord depend on.
            EXPECT_EQ(readLE<std::int32_t>(buffer, 0), entry.id);
            EXPECT_EQ(readLE<std::uint32_t>(buffer, 4), entry.flags);
            EXPECT_EQ(readLE<std::uint32_t>(buffer, 8), entry.width);
            EXPECT_EQ(readLE<std::uint32_t>(buffer, 12), entry.height);
            EXPECT_EQ(readLE<std::uint16_t>(buffer, 190), entry.refresh);
            EXPECT_EQ(readLE<float>(buffer, 208), entry.density);
            // Four of the probes sit against a field's edge: 16 follows height at 12 to 15, 189
            // and 192 enclose the refresh bytes at 190 and 191, and 207 comes just before density
            // at 208. A write that spilled over one of these edges would replace the 0xAB.
            for (std::size_t at : {16u, 100u, 189u, 192u, 207u}) EXPECT_EQ(buffer[at], 0xAB);
        }
        std::vector<std::uint8_t> buffer(platform::ModeRecord::kLength);
        EXPECT_EQ(ws.modeTableRecord(display.number, count, buffer).error().code,
                  platform::WindowServerError::rangeCheck);
    }

    // The built-in's table: hidden HiDPI sizes, the three decoys, adaptive halves.
    const auto& panel = *world.findKey("int");
    auto has = [&](auto pred) { return std::any_of(panel.modes.begin(), panel.modes.end(), pred); };
    EXPECT_TRUE(
        has([](const auto& m) { return m.width == 1600 && m.height == 1039 && !m.listed; }));
    EXPECT_TRUE(has([](const auto& m) { return m.width == 1280 && m.height == 831 && !m.listed; }));
    // The f suffix matters: 1.49 has no exact binary form, so a float density would not equal the
    // double 1.49.
    EXPECT_TRUE(has([](const auto& m) { return m.density == 1.49f && !m.listed; }));
    EXPECT_TRUE(has([](const auto& m) { return m.width == 1440 && m.height == 900 && !m.listed; }));
    EXPECT_TRUE(has([](const auto& m) { return (m.flags & 0x40000000) && !m.listed; }));
    EXPECT_TRUE(has([](const auto& m) { return (m.flags & 0x4) && m.refresh == 120; }));
}

TEST_F(DefaultWorld, RegistryShimsCarryEdidUuidTimingAndLuminance) {
    auto& reg = machine.registry();
    const auto all = reg.walk(reg.root(), "IOService").value();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(reg.className(all.front()), "IOPlatformExpertDevice");

    const auto shims = reg.matching("IOMobileFramebufferShim").value();
    ASSERT_EQ(shims.size(), 3u);
    // Each prefix is the vendor number followed by the model with its two bytes swapped, the order
    // an EDID stores: 0x0610 and 0xA050 give 061050A0, 0x31A1 and 0x4B27 give 31A1274B, and 0x2418
    // ends as 1824. The list also fixes the order of the shims as that of displays 1, 2 and 3.
    const std::vector<std::string> prefixes{"061050A0", "31A1274B", "31A11824"};
    for (std::size_t i = 0; i < shims.size(); ++i)
        EXPECT_TRUE(reg.property(shims[i], "EDID UUID")->string()->starts_with(prefixes[i]));

    // The built-in's adaptive range, in 16.16 fixed point, followed by an all-zero element.
    const auto timing = reg.property(shims[0], "TimingElements").value();
    ASSERT_EQ(timing.array()->size(), 2u);
    // 24 Hz is held as 24 * 65536 = 1572864, so a reader has to divide by 65536. Taking the last
    // element instead of the first would give a maximum of 0 Hz.
    EXPECT_EQ(timing.array()->at(0).find("MinimumVariableRefreshRate")->integer(), 24 << 16);
    EXPECT_EQ(timing.array()->at(0).find("MaximumVariableRefreshRate")->integer(), 120 << 16);
    EXPECT_EQ(timing.array()->at(1).find("MaximumVariableRefreshRate")->integer(), 0);
    EXPECT_FALSE(reg.property(shims[1], "TimingElements").has_value());

    auto luminance = [&](platform::RegistryEntry shim) -> std::optional<std::int64_t> {
        // lum points into attributes, which is why the property is kept in a local. Missing
        // attributes and a missing Luminance both give nullopt, the answer expected for the
        // built-in.
        auto attributes = reg.property(shim, "DisplayAttributes");
        const auto* lum = attributes ? attributes->find("Luminance") : nullptr;
        if (!lum) return std::nullopt;
        return lum->find("Max")->integer();
    };
    EXPECT_EQ(luminance(shims[0]), std::nullopt);
    // The same field comes in two encodings: display 2 stores 350 in 16.16 fixed point, which is
    // 22937600, and display 3 a plain 250. Code that reads it has to tell them apart.
    EXPECT_EQ(luminance(shims[1]), 350 * 65536);
    EXPECT_EQ(luminance(shims[2]), 250);
    const auto attributes = reg.property(shims[1], "DisplayAttributes").value();
    const auto* product = attributes.find("ProductAttributes");
    ASSERT_TRUE(product);
    EXPECT_EQ(product->find("LegacyManufacturerID")->integer(), 0x31A1);
    EXPECT_EQ(product->find("ProductID")->integer(), 0x4B27);
    EXPECT_EQ(*product->find("ProductName")->string(), "SIM-27U4K");

    // The built-in's peak luminance comes from the display information dictionary.
    auto& nb = machine.nativeBrightness();
    ASSERT_TRUE(nb.hasInfoDictionary());
    EXPECT_EQ(nb.infoDictionary(1)->at("NonReferencePeakSDRLuminance").number(), 500);
    EXPECT_EQ(nb.infoDictionary(1)->at("ReferencePeakSDRLuminance").number(), 100);
    EXPECT_FALSE(nb.infoDictionary(2)->count("NonReferencePeakSDRLuminance"));
}

TEST_F(DefaultWorld, ScreensGiveFramesVisibleFramesNamesAndScales) {
    const auto screens = machine.screens().screens();
    ASSERT_EQ(screens.size(), 3u);
    struct Expected {
        DisplayID d;
        Rect frame, visible;
        const char* name;
        double scale, edr;
    };
    // Screen space: y up from the first screen's bottom; the built-in's notch gives it a 37 pt
    // menu bar, the main screen carries the 64 pt Dock.
    const std::vector<Expected> expected{
        {1, {{0, 0}, {1512, 982}}, {{0, 64}, {1512, 982 - 37 - 64}}, "Built-in Display", 2, 3.2},
        {2, {{1512, -98}, {1920, 1080}}, {{1512, -98}, {1920, 1080 - 24}}, "SIM-27U4K", 2, 1},
        {3, {{-1920, -98}, {1920, 1080}}, {{-1920, -98}, {1920, 1080 - 24}}, "SIM-24FHD", 1, 1}};
    // The display bounds line up all three tops. With y upwards from the built-in's bottom, a
    // 1080-point screen beside the 982-point one starts at 982 - 1080 = -98. On the built-in the
    // Dock raises the visible origin to 64 and the height left is 982 - 37 - 64 = 881; the
    // externals lose 24 at the top, so they keep their origin and have 1056.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(screens[i].displayNumber, expected[i].d);
        EXPECT_EQ(screens[i].frame, expected[i].frame);
        EXPECT_EQ(screens[i].visibleFrame, expected[i].visible);
        EXPECT_EQ(screens[i].localizedName, expected[i].name);
        // The scale is pixels over points: 3840 / 1920 = 2 for display 2, 1920 / 1920 = 1 for
        // display 3.
        EXPECT_EQ(screens[i].backingScale, expected[i].scale);
        EXPECT_EQ(screens[i].edrPotential, expected[i].edr);
        // Potential and current are separate values: the built-in could reach 3.2, but it too
        // reports 1.0 as its current one.
        EXPECT_EQ(screens[i].edrCurrent, 1.0);
    }
}
