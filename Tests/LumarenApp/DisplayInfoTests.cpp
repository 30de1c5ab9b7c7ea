/*
 * Checks what a display in the list knows about itself and when it learns it. The tests arrange
 * the simulated machine, its faults and the stored defaults first and build the manager
 * afterwards, because a display takes its starting values when it is made. Modes and peak
 * luminance arrive later, once settle() has let the pending work run. Other tests cover the
 * demonstration list, the rule for storing brightness, the choice of native resolution, and the
 * filter that decides which screens count as real.
 */
#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/displays/ScreenCount.hpp"

using namespace lumaren;
using namespace lumaren::displaytest;

namespace {

constexpr const char* kUuid2 = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
constexpr const char* kUuid3 = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0003";

using DisplayModel = DisplayFixture;

TEST_F(DisplayModel, ALiveDisplayStartsFromTheWindowServer) {
    // Display 3 mirrors display 2, so it has no screen of its own and takes a numbered name.
    auto& server = ws();
    // Mirroring is one transaction of begin, change and complete. It has to be complete before
    // makeManager() so that the manager's first look at the displays already finds 3 mirroring 2.
    auto config = server.beginConfig();
    ASSERT_TRUE(config);
    ASSERT_TRUE(server.configMirror(*config, 3, 2));
    ASSERT_TRUE(server.completeConfig(*config, platform::ConfigScope::session));
    makeManager();

    const auto builtin = display(1);
    const auto external = display(2);
    ASSERT_TRUE(builtin && external && display(3));
    EXPECT_EQ(builtin->name.get(), "Built-in Display");
    EXPECT_TRUE(builtin->isBuiltin.get());
    EXPECT_TRUE(builtin->isMain.get());
    EXPECT_TRUE(builtin->hasNativeBrightness);

    EXPECT_EQ(external->name.get(), "SIM-27U4K");
    EXPECT_FALSE(external->isBuiltin.get());
    EXPECT_FALSE(external->isMain.get());
    EXPECT_TRUE(external->isOnline.get());
    EXPECT_EQ(external->bounds.get(), (platform::Rect{{1512, 0}, {1920, 1080}}));
    // Bounds are in points, these two in pixels: 3840 x 2160 over 1920 x 1080 is a factor of 2, in
    // line with the HiDPI mode expected below.
    EXPECT_EQ(external->pixelWidth.get(), 3840);
    EXPECT_EQ(external->pixelHeight.get(), 2160);
    EXPECT_EQ(std::tie(external->vendorNumber, external->modelNumber, external->serialNumber),
              std::make_tuple(0x31A1u, 0x4B27u, 0x3A7Fu));
    EXPECT_FALSE(external->hasNativeBrightness);
    // With nothing stored the slider starts at 50 while persistedBrightness stays empty, so a
    // starting value can be told from one the user left.
    EXPECT_EQ(external->brightness.get(), 50.0);
    EXPECT_EQ(external->persistedBrightness, std::nullopt);
    EXPECT_EQ(external->maxBrightness.get(), 100.0);
    EXPECT_EQ(external->volume.get(), 0.0);
    EXPECT_FALSE(external->volumeSupported.get());
    EXPECT_TRUE(external->availableModes->empty());  // until loadDetails
    ASSERT_TRUE(external->currentDisplayMode.get());
    EXPECT_EQ(external->currentDisplayMode.get()->width, 1920);
    EXPECT_TRUE(external->currentDisplayMode.get()->isHiDPI);
    // The peak is still unknown here; it arrives with the details, as 350 nits for this display.
    EXPECT_EQ(external->nominalMaxNits.get(), std::nullopt);

    EXPECT_EQ(display(3)->name.get(), "Display 3");
}

TEST_F(DisplayModel, TheStoredIdentityIsTheUuidElseTheEdidNumbers) {
    // Edited before the first machine() call below, so the simulated machine starts with these
    // numbers. Display 3 then has no UUID at all, while display 2 has one that the fault hides.
    auto* renamed = world.findKey("ext1080");
    renamed->identity.vendor = 4660;
    renamed->identity.model = 22136;
    renamed->identity.uuid.reset();
    ASSERT_TRUE(machine().setFault("ws.uuid@ext4k=absent"));
    makeManager();
    EXPECT_EQ(display(1)->displayUUID(), "37D8832A-2D66-4A4E-9C61-0C1F5B3E0001");
    // The same numbers as in hexadecimal above: 0x31A1 is 12705, 0x4B27 is 19239 and 0x3A7F is
    // 14975. Display 3 reports serial 0, and the key still carries it as s0.
    EXPECT_EQ(display(2)->displayUUID(), "v12705-m19239-s14975");
    EXPECT_EQ(display(3)->displayUUID(), "v4660-m22136-s0");

    ASSERT_TRUE(machine().setFault("ws.uuid@ext4k=ok"));
    // The loop doesn't run and the manager isn't rebuilt in between, so the identity has to be
    // worked out at each call; a remembered fallback would fail here.
    EXPECT_EQ(display(2)->displayUUID(), kUuid2);
}

TEST_F(DisplayModel, TheDemonstrationDisplaysComeFromTheirTable) {
    // The second argument selects the demonstration list. The recording neighbours are passed in
    // so that the end of the test can show that none of them was called.
    manager = std::make_unique<DisplayManager>(dependencies(fakes.all(&usage), true));
    const auto list = manager->displays.get();
    ASSERT_EQ(list.size(), 2u);
    const auto& builtin = list[0];
    const auto& external = list[1];
    EXPECT_EQ(builtin->displayID, 61441u);
    EXPECT_EQ(external->displayUUID(), "demo-61442");
    EXPECT_EQ(builtin->bounds.get(), (platform::Rect{{0, 0}, {1512, 982}}));
    EXPECT_EQ(external->bounds.get(), (platform::Rect{{1512, 0}, {2560, 1440}}));
    EXPECT_EQ(external->name.get(), "27-inch QHD Display");
    EXPECT_EQ(std::make_tuple(builtin->brightness.get(), external->brightness.get()),
              std::make_tuple(62.0, 74.0));
    EXPECT_TRUE(builtin->hasNativeBrightness && !external->hasNativeBrightness);
    EXPECT_TRUE(external->volumeSupported.get());
    EXPECT_EQ(external->volume.get(), 45.0);

    std::vector<std::tuple<std::int32_t, int, int, double, bool, bool>> modes;
    for (const auto& m : external->availableModes.get())
        modes.emplace_back(m.id, m.pixelWidth, m.pixelHeight, m.refreshRate, m.isHiDPI, m.isNative);
    // Native means one pixel per point at the panel's size, at either refresh rate. Mode 3 also
    // has 2560 x 1440 pixels, but it is HiDPI and so not native.
    EXPECT_EQ(modes, (std::vector<std::tuple<std::int32_t, int, int, double, bool, bool>>{
                         {1, 2560, 1440, 60.0, false, true},
                         {2, 3840, 2160, 60.0, true, false},
                         {3, 2560, 1440, 60.0, true, false},
                         {4, 2560, 1440, 144.0, false, true}}));
    EXPECT_EQ(external->currentDisplayMode.get(), external->availableModes->front());
    EXPECT_EQ(builtin->availableModes->size(), 2u);
    EXPECT_EQ(builtin->nativeResolution(), (DisplayInfo::Resolution{3024, 1964}));

    // Never rebuilt, whatever the window server does.
    manager->refreshDisplays();
    ASSERT_TRUE(machine().unplug("ext4k"));
    settle();
    // The same display objects must still be there in the same order, not merely equal values.
    EXPECT_EQ(manager->displays.get(), list);
    EXPECT_TRUE(fakes.names().empty());
}

TEST_F(DisplayModel, BrightnessIsStoredWhenItMovesByOneOrMore) {
    const std::string key3 = std::string(DisplayInfo::kBrightnessKeyPrefix) + kUuid3;
    // Stored before the manager exists, because the display picks its saved value up when it is
    // made.
    defaults.setDouble(key3, 33.0);
    makeManager();

    const auto stored = display(3);
    EXPECT_EQ(stored->brightness.get(), 33.0);
    EXPECT_EQ(stored->persistedBrightness, 33.0);
    stored->brightness = 33.5;
    EXPECT_EQ(defaults.doubleForKey(key3), 33.0);

    // Never stored before: none counts as -1, so even 0 is written.
    const auto fresh = display(2);
    const std::string key2 = std::string(DisplayInfo::kBrightnessKeyPrefix) + kUuid2;
    struct Step {
        double write;
        std::optional<double> stored;
    };
    // The distance is measured from the last stored value, not the last written one. After 70.5 is
    // skipped, 71.0 is only 0.5 away from it but 1.0 away from the stored 70, so it is saved; 71.9
    // is 0.9 from 71 and is not.
    const std::vector<Step> steps{
        {0.0, 0.0},   {150.0, 0.0},  // Extra Brightness is never stored
        {70.0, 70.0}, {70.5, 70.0}, {71.0, 71.0}, {71.9, 71.0}, {100.0, 100.0}, {100.5, 100.0},
    };
    EXPECT_FALSE(defaults.objectExists(key2));
    for (const auto& s : steps) {
        fresh->brightness = s.write;
        // The key's existence is asked for separately so that a stored 0 isn't confused with
        // nothing stored.
        EXPECT_EQ(
            defaults.objectExists(key2) ? std::optional(defaults.doubleForKey(key2)) : std::nullopt,
            s.stored)
            << "after writing " << s.write;
        EXPECT_EQ(fresh->persistedBrightness, s.stored);
    }

    // The built-in display's brightness is never stored.
    const auto builtin = display(1);
    // Both writes move by far more than 1, so the threshold can't be what keeps them out of the
    // defaults. The search below looks for the UUID anywhere in a key, whatever its prefix.
    builtin->brightness = 80.0;
    builtin->brightness = 10.0;
    for (const auto& [k, v] : defaults.dictionaryRepresentation())
        EXPECT_EQ(k.find("37D8832A-2D66-4A4E-9C61-0C1F5B3E0001"), std::string::npos) << k;
}

TEST_F(DisplayModel, DetailsBringTheModesAndThePeakLuminance) {
    makeManager();
    // The details load after the list is built; without this wait the modes would still be empty.
    settle();
    EXPECT_EQ(display(2)->availableModes.get(), DisplayMode::availableModes(ws(), 2));
    EXPECT_EQ(display(1)->nominalMaxNits.get(), 500.0);
    EXPECT_EQ(display(2)->nominalMaxNits.get(), 350.0);
    EXPECT_EQ(display(3)->nominalMaxNits.get(), 250.0);
    EXPECT_EQ(display(2)->nativeResolution(), (DisplayInfo::Resolution{3840, 2160}));

    // Without the DDC/CI matcher no registry node can be paired with an external display.
    manager.reset();
    // Lets work left over from the old manager finish before the next one starts. The built-in
    // display keeps its 500 nits below because its peak doesn't depend on the matcher.
    settle();
    makeBareManager();
    settle();
    EXPECT_EQ(display(1)->nominalMaxNits.get(), 500.0);
    EXPECT_EQ(display(2)->nominalMaxNits.get(), std::nullopt);
}

TEST_F(DisplayModel, TheNativeResolutionIsTheLargestOneToOneMode) {
    makeManager();
    const auto d = display(3);
    // Width and height are points; a HiDPI mode has twice as many pixels each way, so 960 x 540 is
    // drawn with 1920 x 1080.
    auto mode = [](int w, int h, bool hiDPI) {
        DisplayMode m;
        m.width = w;
        m.height = h;
        m.pixelWidth = hiDPI ? w * 2 : w;
        m.pixelHeight = hiDPI ? h * 2 : h;
        m.isHiDPI = hiDPI;
        return m;
    };
    // The HiDPI mode has the most pixels, 5120 x 2880, and must still be passed over. The portrait
    // mode has the same area as 1920 x 1080, so it must not displace it.
    d->availableModes = {mode(1280, 720, false), mode(2560, 1440, true), mode(1920, 1080, false),
                         mode(1080, 1920, false)};
    EXPECT_EQ(d->nativeResolution(), (DisplayInfo::Resolution{1920, 1080}));
    d->availableModes = {mode(960, 540, true)};
    EXPECT_EQ(d->nativeResolution(), (DisplayInfo::Resolution{1920, 1080}));  // its pixel size
    // The lone HiDPI mode also has 1920 x 1080 pixels, so the previous check can't tell which
    // source was used. Changing the display's own pixel size proves that the fallback reads that.
    d->pixelWidth = 1600;
    d->pixelHeight = 900;
    EXPECT_EQ(d->nativeResolution(), (DisplayInfo::Resolution{1600, 900}));
}

TEST(ScreenCountFilter, KeepsRealScreensOnly) {
    using ScreenCount::Entry;
    // The fields are the id, whether it is the app's virtual display, whether it is built in, then
    // vendor and model. A vendor must lie in 1 to 0xFFFF, but a model may be 0, as entry 7 shows.
    const std::vector<Entry> entries{
        {1, false, true, 0x0610, 0xA050},    // built-in, valid numbers: kept
        {2, false, false, 0, 0x1234},        // vendor 0
        {3, false, false, 0x10000, 0x1234},  // vendor above 0xFFFF
        {4, false, false, 0x31A1, 0x10000},  // model above 0xFFFF
        {5, true, false, 0x31A1, 0x1234},    // the app's own virtual display
        {6, false, false, 0xFFFF, 0xFFFF},   // the largest valid numbers
        {7, false, false, 1, 0},
    };
    const auto kept = ScreenCount::viewable(entries);
    std::vector<platform::DisplayID> ids;
    for (const auto& e : kept) ids.push_back(e.id);
    // The survivors keep the order in which they came in.
    EXPECT_EQ(ids, (std::vector<platform::DisplayID>{1, 6, 7}));
}

}  // namespace
