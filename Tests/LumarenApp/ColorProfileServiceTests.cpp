/*
 * Checks how colour profiles are found, read, applied and named, using a simulated machine whose
 * system folders are mapped into a sandbox directory. Tests write generated profile files at
 * system paths, and the service then reads them through the machine's colour system. Results are
 * checked in the service's answers and, for refused profiles, in the machine's event log and world
 * record, which must stay unchanged.
 */
#include <gtest/gtest.h>

#include "LumarenApp/color/ColorProfileService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/ProfileFiles.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using platform::ProfileLocation;

namespace {

// The UUID of display 2, which the machine's world calls ext4k.
constexpr const char* k4kUUID = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";

struct ColorProfileServiceTest : ::testing::Test {
    // Declaration order matters from here on: the machine runs on the loop's clock, and the
    // service is built from the machine's parts and the home path.
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    // One folder per test, named after it, so files put by one test never show up in another's
    // listing.
    std::filesystem::path root = lumaren::testing::sandbox() / "profile-service" /
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string home = platform::Paths::home().string();
    ColorProfileService service{machine.colorProfiles(), machine.windowServer(), home};

    void SetUp() override {
        // Clears what an earlier run may have left, as a stray profile would change the listing.
        std::filesystem::remove_all(root);
        machine.useSystemFolders(sim::SystemFolders(root, home));
    }
    // A profile file at a system path.
    void put(const std::string& systemPath, const sim::ProfileRecipe& recipe) {
        put(systemPath, sim::makeProfileBytes(recipe));
    }
    // A fatal assertion in here leaves this helper and not the calling test, so the path is
    // printed to show which file was never written.
    void put(const std::string& systemPath, const std::string& bytes) {
        const auto host = sim::SystemFolders(root, home).hostPath(systemPath);
        ASSERT_TRUE(host) << systemPath;
        lumaren::testing::writeFile(*host, bytes);
    }
};

}  // namespace

TEST_F(ColorProfileServiceTest, ListsWhatADisplayCanBeGivenInNameOrder) {
    const std::string lib = "/Library/ColorSync/Profiles/";
    const std::string sys = "/System/Library/ColorSync/Profiles/";
    const std::string user = home + "/Library/ColorSync/Profiles/";
    // Two files with one name in different folders are both kept, as the path tells them apart.
    put(lib + "Shared.icc", {"mntr", "RGB ", "Shared"});
    put(user + "Shared.icc", {"mntr", "RGB ", "Shared"});
    // The file name carries this display's UUID in lower case, so the match must ignore case.
    put(lib + "Displays/Calibrated-37d8832a-2d66-4a4e-9c61-0c1f5b3e0002.icc",
        {"mntr", "RGB ", "calibrated 4K"});
    // Named for another display's UUID, and therefore left out of this one's list.
    put(lib + "Displays/Other-37D8832A-2D66-4A4E-9C61-0C1F5B3E0003.icc",
        {"mntr", "RGB ", "Calibrated 1080"});
    // An upper-case .ICM extension is accepted, and so is the class "spac" beside "mntr".
    put(sys + "Wide.ICM", {"spac", "RGB ", "Wide Gamut", true});
    put(sys + "Broken.icc", std::string(300, 'x'));
    // This file and the next two show that class and colour space must both fit: an RGB printer
    // profile fails on its class, a CMYK monitor profile on its space.
    put(sys + "Printer.icc", {"prtr", "RGB ", "Printer"});
    put(sys + "Press.icc", {"prtr", "CMYK", "Press"});
    put(sys + "CMYK Monitor.icc", {"mntr", "CMYK", "CMYK Monitor"});
    put(sys + "Control.icc", {std::string("mn\x01r", 4), "RGB ", "Control byte"});
    // With no name inside, the listing falls back to the file name without its extension.
    put(sys + "Nameless.icc", {"mntr", "RGB ", ""});
    put(sys + "notes.txt", {"mntr", "RGB ", "Not a profile file"});
    put(sys + ".Hidden.icc", {"mntr", "RGB ", "Hidden"});

    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& p : service.enumerateProfilesNow(k4kUUID)) listed.emplace_back(p.name, p.path);
    // The order ignores case, which puts "calibrated 4K" before "Nameless". For the two called
    // "Shared", the one in /Library comes before the one in the home folder.
    EXPECT_EQ(
        listed,
        (std::vector<std::pair<std::string, std::string>>{
            {"calibrated 4K", lib + "Displays/Calibrated-37d8832a-2d66-4a4e-9c61-0c1f5b3e0002.icc"},
            {"Nameless", sys + "Nameless.icc"},
            {"Shared", lib + "Shared.icc"},
            {"Shared", user + "Shared.icc"},
            {"Wide Gamut", sys + "Wide.ICM"},
        }));

    // The same list, walked off the main loop.
    std::optional<std::vector<ICCProfile>> async;
    // The coroutine takes its references as parameters instead of captures. A lambda's captures
    // die with the temporary closure, while the coroutine still runs after this statement.
    [](ColorProfileService& s, auto& out) -> platform::Task<> {
        out = co_await s.enumerateProfiles(k4kUUID);
    }(service, async)
                                                 .detach(loop);
    // Bounded, so a walk that never answers fails at the assertion below instead of hanging the
    // test.
    for (int i = 0; i < 200 && !async; ++i) loop.runUntilIdle();
    ASSERT_TRUE(async);
    EXPECT_EQ(async->size(), listed.size());
}

TEST_F(ColorProfileServiceTest, RecordsOfFilesThatCantBeGivenToADisplay) {
    const std::string sys = "/System/Library/ColorSync/Profiles/";
    put(sys + "Broken.icc", std::string(300, 'x'));
    put(sys + "Printer.icc", {"prtr", "RGB ", "Printer"});
    put(sys + "Press.icc", {"prtr", "CMYK", "Press"});
    put(sys + "Control.icc", {std::string("mn\x01r", 4), "RGB ", "Control byte"});
    auto& profiles = machine.colorProfiles();
    const auto broken = ICCProfile::make(profiles, sys + "Broken.icc");
    // Bytes that form no profile still give a record: the name comes from the file, the colour
    // space falls back to RGB and the class stays empty, which makes it unassignable.
    EXPECT_EQ(broken.name, "Broken");
    EXPECT_EQ(broken.colorSpaceType, "RGB");
    EXPECT_EQ(broken.deviceClass, "");
    const auto control = ICCProfile::make(profiles, sys + "Control.icc");
    // A control character in the class signature blanks the class alone; the name is still read
    // from the profile.
    EXPECT_EQ(control.deviceClass, "");
    EXPECT_EQ(control.name, "Control byte");
    const auto press = ICCProfile::make(profiles, sys + "Press.icc");
    EXPECT_EQ(press.colorSpaceType, "CMYK");
    EXPECT_EQ(press.deviceClass, "prtr");
    // Equal by path only.
    EXPECT_EQ(broken, ICCProfile::make(profiles, sys + "Broken.icc"));

    // Each of these is turned down before the colour system is asked to set anything, as the empty
    // event log and the untouched custom profiles show.
    for (const auto& p :
         {broken, control, press, ICCProfile::make(profiles, sys + "Printer.icc")}) {
        EXPECT_FALSE(p.isAssignable()) << p.path;
        EXPECT_FALSE(service.applyProfile(p, 2)) << p.path;
    }
    EXPECT_TRUE(machine.events().ofKind("profile.set").empty());
    EXPECT_TRUE(machine.world().findKey("ext4k")->profiles->custom.empty());

    // Signatures are four characters padded with spaces. The padding is dropped for display, and a
    // blank or unprintable signature becomes "Unknown".
    const std::pair<std::string, std::string> spaces[] = {
        {"RGB ", "RGB"}, {"CMYK", "CMYK"}, {"GRAY", "Gray"},       {"Lab ", "Lab"},
        {"XYZ ", "XYZ"}, {"HSV ", "HSV"},  {"  \x7f ", "Unknown"}, {"    ", "Unknown"}};
    for (const auto& [signature, friendly] : spaces) {
        std::array<std::uint8_t, 20> header{};
        // In an ICC header the device class fills bytes 12 to 15 and the colour space bytes 16 to
        // 19, so 20 bytes are the least that hold both.
        std::copy(signature.begin(), signature.end(), header.begin() + 16);
        EXPECT_EQ(friendlyColorSpace(headerSignatures(header).colorSpace), friendly) << signature;
    }
    // One byte short of both signatures: even the class, which would fit, is reported as empty.
    EXPECT_EQ(
        headerSignatures(std::span<const std::uint8_t>(std::array<std::uint8_t, 19>{})).deviceClass,
        "");
}

TEST_F(ColorProfileServiceTest, TheCurrentProfileIsTheCustomOneElseTheFactoryOne) {
    const std::string factory =
        "/Library/ColorSync/Profiles/Displays/"
        "SIM-27U4K-37D8832A-2D66-4A4E-9C61-0C1F5B3E0002.icc";
    struct Case {
        const char* what;
        std::optional<ProfileLocation> custom;
        std::optional<std::string> url;
    };
    // A custom entry wins over the factory profile, as a plain path or as a file URL with its
    // escapes decoded. A custom entry that can't be read gives no profile at all; it does not fall
    // back to the factory one.
    const Case cases[] = {
        {"factory", std::nullopt, factory},
        {"custom path", ProfileLocation{ProfileLocation::Kind::text, "/Library/My Panel.icc"},
         "/Library/My Panel.icc"},
        {"custom text URL",
         ProfileLocation{ProfileLocation::Kind::text, "file:///Library/A%20B.icc"},
         "/Library/A B.icc"},
        {"custom URL", ProfileLocation{ProfileLocation::Kind::url, "file:///Library/C%2BD.icc"},
         "/Library/C+D.icc"},
        {"custom text that is no URL", ProfileLocation{ProfileLocation::Kind::text, "a.icc"},
         std::nullopt},
        {"custom text with a broken escape",
         ProfileLocation{ProfileLocation::Kind::text, "file:///Library/%G1.icc"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The world's record, as the OS keeps it.
        sim::World w = machine.world();
        // The edit is made on a copy of the world and a new machine is started from it, so no case
        // sees another's custom profile.
        w.findKey("ext4k")->profiles->custom.clear();
        if (c.custom) w.findKey("ext4k")->profiles->custom["1"] = *c.custom;
        sim::Machine edited(loop.clock(), w);
        ColorProfileService s(edited.colorProfiles(), edited.windowServer(), home);
        EXPECT_EQ(s.currentProfileURL(2), c.url) << c.what;
    }
    // Without the colour system's constants, neither reading the current profile nor applying one
    // can work, and both must say so instead of failing harder.
    ASSERT_TRUE(machine.setFault("cp.constants=absent"));
    EXPECT_EQ(service.currentProfileURL(2), std::nullopt);
    EXPECT_FALSE(service.applyProfile(ICCProfile{"", "x", "/Library/x.icc", "RGB", "mntr"}, 2));
    // Cleared first, so that the missing UUID alone accounts for the next result.
    machine.clearFault("all");
    ASSERT_TRUE(machine.setFault("ws.uuid@ext4k=absent"));
    EXPECT_EQ(service.currentProfileURL(2), std::nullopt);
    // No display has this number.
    EXPECT_EQ(service.currentProfileURL(77), std::nullopt);
}

TEST_F(ColorProfileServiceTest, ApplyingAProfileMakesItCurrentAndNamesTheColourSpace) {
    const std::string path = "/System/Library/ColorSync/Profiles/Wide.icc";
    put(path, {"spac", "RGB ", "Wide Gamut"});
    // No profile file of the display's own to name: the colour space speaks.
    EXPECT_EQ(service.currentColorSpaceName(1), "Display P3");
    EXPECT_EQ(service.currentColorSpaceName(2), "sRGB IEC61966-2.1");
    // A display that does not exist gets a name to show as well, not an error.
    EXPECT_EQ(service.currentColorSpaceName(99), "Unknown");

    ASSERT_TRUE(service.applyProfile(ICCProfile::make(machine.colorProfiles(), path), 2));
    EXPECT_EQ(service.currentProfileURL(2), path);
    // The name now comes from the profile's own description, because the current path leads to a
    // file that exists.
    EXPECT_EQ(service.currentColorSpaceName(2), "Wide Gamut");

    // Here the refusal comes from the system and not from the service's own check, and it has to
    // reach the caller as false.
    ASSERT_TRUE(machine.setFault("cp.set=refuse"));
    EXPECT_FALSE(service.applyProfile(ICCProfile::make(machine.colorProfiles(), path), 3));
}

TEST(ColorProfileNames, HumanReadable) {
    // Known names have a fixed wording. Others lose the kCGColorSpace prefix and keep the rest as
    // it is, so the bare prefix leaves an empty string and a name without the prefix is unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"kCGColorSpaceDisplayP3", "Display P3"},
        {"kCGColorSpaceSRGB", "sRGB IEC61966-2.1"},
        {"kCGColorSpaceAdobeRGB1998", "Adobe RGB (1998)"},
        {"kCGColorSpaceGenericRGBLinear", "Generic RGB Linear"},
        {"kCGColorSpaceExtendedSRGB", "Extended sRGB"},
        {"kCGColorSpaceLinearSRGB", "Linear sRGB"},
        {"kCGColorSpaceExtendedLinearSRGB", "Extended Linear sRGB"},
        {"kCGColorSpaceGenericGrayGamma2_2", "Generic Gray Gamma 2.2"},
        {"kCGColorSpaceITUR_2020", "ITUR_2020"},
        {"kCGColorSpace", ""},
        {"My Space", "My Space"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(ColorProfileService::humanReadable(name), shown) << name;
}
