/*
 * Tests the simulated colour profiles at three levels: the mapping of system paths into a root
 * folder, the reading of a profile's bytes, and the colour profile service of a whole machine. The
 * first two call SystemFolders and the byte readers directly, on strings built here or on
 * installed files. The machine tests first point the machine at a sandbox root and seed it from
 * the world. They then act through the service or through commands, and check the results in
 * files, world, events and notifications.
 */
#include <sys/stat.h>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/ProfileFiles.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::ProfileLocation;
using platform::ProfileNotification;

namespace {

// A profile's bytes with one 'desc' tag whose offset, size or content a case breaks.
std::string withDescTag(std::string tag, std::uint32_t offset = 144, std::uint32_t size = 0,
                        std::uint32_t tagCount = 1) {
    // The first 144 bytes are the 128-byte ICC header, the tag count at 128 and one 12-byte table
    // entry at 132: signature, offset, size. The signature is kept and the other numbers are
    // overwritten, so by default the tag's data starts right behind the table, at 144.
    std::string bytes = sim::makeProfileBytes({"mntr", "RGB ", "x"}).substr(0, 144);
    auto put = [&](std::size_t at, std::uint32_t v) {
        // ICC numbers are big-endian, so the shifts run 24, 16, 8, 0: 144 is stored as 00 00 00
        // 90.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put(128, tagCount);
    put(136, offset);
    // A size of 0 stands for the tag's real length, so a case cannot ask for a stored size of
    // zero.
    put(140, size ? size : static_cast<std::uint32_t>(tag.size()));
    return bytes + tag;
}

// The same big-endian form as a string, for building tag contents: be32(12) gives 00 00 00 0C.
std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

}  // namespace

TEST(SystemFolders, MapTheSystemsFoldersIntoTheRootAndNothingElse) {
    // The second argument is the user's home. Its Library lands under "home" in the root whatever
    // the user is called, and "~" leads to the same place.
    const sim::SystemFolders folders("/state/root", "/home/ann");
    const std::pair<const char*, const char*> mapped[] = {
        {"/Library/ColorSync/Profiles/a.icc", "/state/root/Library/ColorSync/Profiles/a.icc"},
        {"/System/Library/ColorSync/Profiles", "/state/root/System/Library/ColorSync/Profiles"},
        {"/usr/local/bin/lumarenctl", "/state/root/usr/local/bin/lumarenctl"},
        {"/Applications/Lumaren.app", "/state/root/Applications/Lumaren.app"},
        {"/home/ann/Library/ColorSync/Profiles/b.icc",
         "/state/root/home/Library/ColorSync/Profiles/b.icc"},
        {"~/Library/Preferences", "/state/root/home/Library/Preferences"},
        {"/Library//Displays/./x/../y", "/state/root/Library/Displays/y"},
    };
    for (const auto& [system, host] : mapped)
        EXPECT_EQ(folders.hostPath(system), std::filesystem::path(host)) << system;
    // Each path fails for its own reason: one is relative, some climb out through "..", and
    // /LibraryX only shares its first letters with /Library. Paths are therefore resolved first
    // and then compared by whole components.
    for (const char* outside : {"Library/a.icc", "/etc/passwd", "/Library/../etc/passwd",
                                "/LibraryX/a", "/home/ann/Documents/a.icc", "/usr/local/lib/x",
                                "~/Documents", "/System/Library/../../etc"})
        EXPECT_EQ(folders.hostPath(outside), std::nullopt) << outside;
    // This is the path as the system sees it, not the one inside the root.
    EXPECT_EQ(folders.userLibrary(), "/home/ann/Library");
}

TEST(ProfileDescription, ReadsDescAndMlucAndRefusesWhatPointsOutsideTheFile) {
    // The length is given because the UTF-16 text contains zero bytes, at which a plain literal
    // would end. Four letters take 8 bytes and the surrogate pair D83D DE00 another 4.
    const std::string mlucText =
        std::string("\0D\0i\0s\0p\xd8\x3d\xde\x00", 12);  // "Disp" + U+1F600
    // Offsets inside mluc count from the start of the tag: 16 bytes of type, reserved field,
    // record count and record size, then one record of 12, so the text begins at 28.
    const std::string mluc = "mluc" + be32(0) + be32(1) + be32(12) + "enUS" +
                             be32(static_cast<std::uint32_t>(mlucText.size())) + be32(28) +
                             mlucText;
    struct Case {
        const char* what;
        std::string bytes;
        // Empty when no text can be read. A description that is present but blank counts as none
        // too, not as an empty string.
        std::optional<std::string> text;
    };
    // Two rows use numbers that wrap in 32 bits: offset 144 plus size 0xFFFFFFF0 gives 128, and
    // record offset 0xFFFFFFFC plus length 8 gives 4. A bounds check that added in 32 bits would
    // let both through. An overlong count is not refused but cut to what the tag holds, so 1000
    // over "ab" still reads "ab".
    const Case cases[] = {
        {"made desc", sim::makeProfileBytes({"mntr", "RGB ", "Panel"}), "Panel"},
        {"made mluc", sim::makeProfileBytes({"mntr", "RGB ", "Panel", true}), "Panel"},
        {"mluc with a surrogate pair", withDescTag(mluc), "Disp\xF0\x9F\x98\x80"},
        {"latin-1 byte",
         withDescTag("desc" + be32(0) + be32(3) +
                     "\xE9"
                     "a" +
                     std::string(1, '\0')),
         "\xC3\xA9"
         "a"},
        {"count longer than the tag", withDescTag("desc" + be32(0) + be32(1000) + "ab"), "ab"},
        {"empty text", withDescTag("desc" + be32(0) + be32(1) + std::string(1, '\0')),
         std::nullopt},
        {"tag beyond the file", withDescTag("desc" + be32(0) + be32(2) + "a", 4000), std::nullopt},
        {"size beyond the file", withDescTag("desc" + be32(0) + be32(2) + "a", 144, 0xFFFFFFF0),
         std::nullopt},
        {"huge tag count", withDescTag("desc" + be32(0) + be32(2) + "a", 144, 0, 0xFFFFFFFF), "a"},
        {"mluc record outside",
         withDescTag("mluc" + be32(0) + be32(1) + be32(12) + "enUS" + be32(8) + be32(0xFFFFFFFC)),
         std::nullopt},
        {"mluc without records", withDescTag("mluc" + be32(0) + be32(0) + be32(12)), std::nullopt},
        {"unknown type", withDescTag("text" + be32(0) + "abc"), std::nullopt},
        {"no tags", withDescTag("", 144, 0, 0), std::nullopt},
        {"short", sim::makeProfileBytes({"mntr", "RGB ", "x"}).substr(0, 127), std::nullopt},
        {"no signature", std::string(300, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::profileDescriptionFromBytes(c.bytes), c.text) << c.what;
        // The header reader agrees on what is a profile at all.
        EXPECT_EQ(sim::profileHeaderFromBytes(c.bytes).has_value(),
                  c.bytes.size() >= 128 && c.bytes.substr(36, 4) == "acsp")
            << c.what;
    }
}

// Every profile the installed colour packages ship goes through both readers: files nobody
// here wrote, version 2 'desc' and version 4 'mluc' alike.
TEST(ProfileDescription, ReadsEveryProfileOfTheInstalledPackages) {
    std::size_t files = 0, multiLocalized = 0;
    // With an error code, a folder that cannot be opened gives an empty walk instead of an
    // exception. The loop then checks nothing, and it is the minimum counts at the end that fail.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator("/usr/share/color/icc", ec)) {
        auto ext = entry.path().extension().string();
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold.
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".icc" && ext != ".icm") continue;
        const auto bytes = platform::FileIO::read(entry.path(), sim::kProfileReadLimit);
        ASSERT_TRUE(bytes) << entry.path();
        ++files;
        const auto header = sim::profileHeaderFromBytes(*bytes);
        ASSERT_TRUE(header) << entry.path();
        // Byte 8 of the header is the major version, so this counts version 4 files without
        // looking at the type of their description tag.
        if ((*header)[8] == 4) ++multiLocalized;
        const auto text = sim::profileDescriptionFromBytes(*bytes);
        ASSERT_TRUE(text) << entry.path();
        EXPECT_FALSE(text->empty()) << entry.path();
    }
    // colord-data and icc-profiles-free: the dependency script installs both.
    EXPECT_GE(files, 30u);
    EXPECT_GE(multiLocalized, 20u);
}

struct ColorProfilesFacet : MachineTest {
    // Each test has a folder named after itself, so no test sees files another one left.
    std::filesystem::path root = lumaren::testing::sandbox() / "profiles-root" /
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    platform::ColorProfiles& profiles = machine.colorProfiles();

    void SetUp() override {
        // Clears what an earlier run left behind. The order matters: empty the root, point the
        // machine at it, then seed, so that the tests start from seeded files only.
        std::filesystem::remove_all(root);
        machine.useSystemFolders(sim::SystemFolders(root, platform::Paths::home()));
        sim::seedSystemFolders(sim::SystemFolders(root, platform::Paths::home()), machine.world());
    }
};

TEST_F(ColorProfilesFacet, ASeededMachineHasThePackagesProfilesAndOneFactoryProfilePerDisplay) {
    const auto srgb = "/System/Library/ColorSync/Profiles/sRGB Profile.icc";
    EXPECT_EQ(
        lumaren::testing::readFile(root / "System/Library/ColorSync/Profiles/sRGB Profile.icc"),
        lumaren::testing::readFile("/usr/share/color/icc/colord/sRGB.icc"));
    EXPECT_EQ(profiles.profileDescription(srgb), "sRGB");
    EXPECT_EQ(
        profiles.profileDescription("/System/Library/ColorSync/Profiles/Generic Gray Profile.icc"),
        "Gray");
    EXPECT_FALSE(profiles.profileHeader("/System/Library/ColorSync/Profiles/Damaged.icc"));
    const auto cmyk =
        profiles.profileHeader("/System/Library/ColorSync/Profiles/Generic CMYK Profile.icc");
    ASSERT_TRUE(cmyk);
    // Header bytes 12 to 15 are the device class and 16 to 19 the colour space, each a four-letter
    // code.
    EXPECT_EQ(std::string(cmyk->begin() + 12, cmyk->begin() + 20), "prtrCMYK");

    // The id is in lower case here and in upper case in the file name below, so the lookup must
    // ignore case.
    const auto info = profiles.deviceInfo("37d8832a-2d66-4a4e-9c61-0c1f5b3e0002");
    ASSERT_TRUE(info && info->factoryProfiles);
    const auto& factory = info->factoryProfiles->at("1");
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->kind, ProfileLocation::Kind::url);
    EXPECT_EQ(factory->value,
              "file:///Library/ColorSync/Profiles/Displays/"
              "SIM-27U4K-37D8832A-2D66-4A4E-9C61-0C1F5B3E0002.icc");
    EXPECT_EQ(profiles.displayProfileDescription(2), "SIM-27U4K");
    EXPECT_EQ(profiles.displayColorSpaceName(1), "kCGColorSpaceDisplayP3");
    EXPECT_EQ(profiles.displayColorSpaceName(3), "kCGColorSpaceSRGB");
    EXPECT_FALSE(profiles.deviceInfo("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "home/Library/ColorSync/Profiles"));
}

TEST_F(ColorProfilesFacet, TheWalkSkipsHiddenEntriesAndDoesNotFollowLinksToFolders) {
    const auto user = root / "home/Library/ColorSync/Profiles";
    lumaren::testing::writeFile(user / "Sub/a.icc", "x");
    lumaren::testing::writeFile(user / ".hidden.icc", "x");
    // b.icc is not hidden itself; it must be missing from the result because its folder is.
    lumaren::testing::writeFile(user / ".cache/b.icc", "x");
    lumaren::testing::writeFile(root / "elsewhere/c.icc", "x");
    std::filesystem::create_directory_symlink(root / "elsewhere", user / "Linked");
    // This link points back at a folder above it, so a walk that followed links would go round in
    // circles.
    std::filesystem::create_directory_symlink(user, user / "Sub/Loop");
    const auto folder = platform::Paths::home().string() + "/Library/ColorSync/Profiles";
    const auto entries = profiles.walkFolder(folder);
    ASSERT_TRUE(entries);
    std::map<std::string, bool> seen;
    // The walk returns system paths, not sandbox ones, so the system folder's prefix is cut off.
    // The map also sorts them, which frees the test from the order of the walk.
    for (const auto& e : *entries) seen[e.path.substr(folder.size())] = e.isRegularFile;
    // Folders and links are listed themselves, as not regular files, but nothing below a link
    // appears.
    EXPECT_EQ(
        seen,
        (std::map<std::string, bool>{
            {"/Linked", false}, {"/Sub", false}, {"/Sub/Loop", false}, {"/Sub/a.icc", true}}));
    EXPECT_FALSE(profiles.walkFolder("/Library/NoSuchFolder"));
    // /etc may well exist on the host, but it lies outside the mapped folders and so gives no
    // result, just like a missing folder.
    EXPECT_FALSE(profiles.walkFolder("/etc"));
}

TEST_F(ColorProfilesFacet, AFifoDroppedAsAProfileIsNotWaitedOn) {
    const auto fifo = root / "Library/ColorSync/Profiles/pipe.icc";
    std::filesystem::create_directories(fifo.parent_path());
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a reader that simply opened the file would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(profiles.profileHeader("/Library/ColorSync/Profiles/pipe.icc"));
    EXPECT_FALSE(profiles.profileDescription("/Library/ColorSync/Profiles/pipe.icc"));
}

TEST_F(ColorProfilesFacet, SettingAProfilePersistsResetsGammaAndSendsBothNotifications) {
    std::vector<std::string> heard;
    auto a = profiles.observe(ProfileNotification::deviceProfiles, loop,
                              [&] { heard.push_back("device"); });
    auto b = profiles.observe(ProfileNotification::displayDeviceProfiles, loop,
                              [&] { heard.push_back("display"); });
    // A flat table at 0.5, so that the last entry reads 1.0 later only if the gamma was really
    // reset.
    const std::vector<float> half(256, 0.5f);
    ASSERT_TRUE(ws.setGammaTable(2, half, half, half));

    const auto uuid = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
    const auto path = "/System/Library/ColorSync/Profiles/Display P3.icc";
    ASSERT_TRUE(profiles.setCustomProfiles(uuid, {{"1", path}}));
    settle();
    EXPECT_EQ(heard, (std::vector<std::string>{"device", "display"}));
    // A custom profile is kept as the plain path text it was set with, whereas the factory profile
    // above is a file URL.
    EXPECT_EQ(machine.world().findKey("ext4k")->profiles->custom.at("1"),
              (ProfileLocation{ProfileLocation::Kind::text, path}));
    EXPECT_EQ(ws.gammaTable(2, 256)->red.back(), 1.0f);  // identity again
    const auto set = machine.events().ofKind("profile.set");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0]["display"], 2);
    EXPECT_EQ(set[0]["profiles"]["1"], path);
    EXPECT_EQ(profiles.displayProfileDescription(2), "Display P3");

    // Refused: nothing changes, nobody hears of it.
    heard.clear();
    ASSERT_TRUE(machine.setFault("cp.set=refuse"));
    EXPECT_FALSE(profiles.setCustomProfiles(uuid, {{"1", "/Library/x.icc"}}));
    // The fault goes first, so that the next refusal can only be due to the unknown id.
    machine.clearFault("all");
    EXPECT_FALSE(profiles.setCustomProfiles("00000000-0000-0000-0000-000000000000", {{"1", path}}));
    // Settling before the check gives a late notification the chance to arrive; without it an
    // empty list would prove little.
    settle();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(machine.events().ofKind("profile.set").size(), 1u);

    // The same "1" that keys the factory and custom maps; with the constants absent there is no
    // value at all.
    EXPECT_EQ(profiles.defaultProfileID(), "1");
    ASSERT_TRUE(machine.setFault("cp.constants=absent"));
    EXPECT_EQ(profiles.defaultProfileID(), std::nullopt);
}

TEST_F(ColorProfilesFacet, TheProfileCommandActsAsTheUserInTheSystemsSettings) {
    const auto ok = machine.run({"profile", "ext1080", "/Library/ColorSync/Profiles/Mine.icc"});
    EXPECT_EQ(ok.status, 0) << ok.error;
    EXPECT_EQ(machine.world().findKey("ext1080")->profiles->custom.at("1").value,
              "/Library/ColorSync/Profiles/Mine.icc");
    // Status 1 is for arguments that are present but unusable, such as an unknown display or a
    // relative path. A missing argument gives 2.
    EXPECT_EQ(machine.run({"profile", "nosuch", "/Library/a.icc"}).status, 1);
    EXPECT_EQ(machine.run({"profile", "ext1080", "relative.icc"}).status, 1);
    // The world file could not hold it.
    EXPECT_EQ(machine.run({"profile", "ext1080", "/Library/\xff.icc"}).status, 1);
    // The path from the first command is still there, so none of the refused ones got as far as
    // the world.
    EXPECT_EQ(machine.world().findKey("ext1080")->profiles->custom.at("1").value,
              "/Library/ColorSync/Profiles/Mine.icc");
    EXPECT_EQ(machine.run({"profile", "ext1080"}).status, 2);
}

// A display plugged in from a template brings its factory profile, as the world's own displays
// have theirs: the file is there once the plug answers, the walk of the profile folders finds
// it, and the colour system names the display's profile after it. Unplugged and plugged in
// again, or the machine opened again (which seeds what is missing), it keeps the same file.
TEST_F(ColorProfilesFacet, ADisplayPluggedFromATemplateHasItsFactoryProfileFromThePlug) {
    ASSERT_EQ(machine.run({"plug", "uw34"}).status, 0);
    // A copy, so that plugged keeps pointing at valid data whatever the machine's own world goes
    // through afterwards.
    const auto world = machine.world();
    const auto* plugged = world.findKey("uw34");
    // The profiles and the uuid are both optional and are dereferenced right below.
    ASSERT_TRUE(plugged && plugged->profiles && plugged->identity.uuid);
    const auto path = plugged->profiles->factory.at("1");
    EXPECT_EQ(path,
              "/Library/ColorSync/Profiles/Displays/SIM-34UW-" + *plugged->identity.uuid + ".icc");
    // The leading slash has to go: joining an absolute path with / would discard root and point at
    // the host's real /Library.
    const auto file = root / path.substr(1);
    const auto bytes = lumaren::testing::readFile(file);
    EXPECT_EQ(sim::profileDescriptionFromBytes(bytes), "SIM-34UW");
    const auto header = profiles.profileHeader(path);
    ASSERT_TRUE(header);
    // Each code fills four bytes, hence the space after RGB.
    EXPECT_EQ(std::string(header->begin() + 12, header->begin() + 20), "mntrRGB ");
    EXPECT_EQ(profiles.displayProfileDescription(plugged->number), "SIM-34UW");
    const auto walked = profiles.walkFolder("/Library/ColorSync/Profiles");
    ASSERT_TRUE(walked);
    EXPECT_TRUE(std::any_of(walked->begin(), walked->end(),
                            [&](const auto& e) { return e.path == path && e.isRegularFile; }));

    ASSERT_EQ(machine.run({"unplug", "uw34"}).status, 0);
    ASSERT_EQ(machine.run({"plug", "uw34"}).status, 0);
    EXPECT_EQ(lumaren::testing::readFile(file), bytes);
    EXPECT_EQ(machine.world().findKey("uw34")->profiles->factory.at("1"), path);
    // Seeds directly, as opening the machine again would, and must leave the existing file's
    // content as it was.
    sim::seedFactoryProfiles(sim::SystemFolders(root, platform::Paths::home()), machine.world());
    EXPECT_EQ(lumaren::testing::readFile(file), bytes);
}
