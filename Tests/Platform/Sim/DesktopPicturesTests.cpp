// The screens' desktop pictures: seeded PNG files per display, the user's pick, and the cases
// that have none.
#include <zlib.h>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/SimDesktopPictures.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;

namespace {

// Reads four bytes at `at`, highest first, as PNG stores its integers: 00 00 00 40 gives 64. The
// cast to an unsigned byte keeps values from 0x80 up from sign-extending over the bytes already
// shifted in. Nothing checks the length, so the caller must have at + 3 inside the string.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// Each test gets a folder named after itself, emptied before the machine is pointed at it, so no
// picture from an earlier run or another test can satisfy a check.
struct DesktopPicturesFacet : MachineTest {
    std::filesystem::path root = lumaren::testing::sandbox() / "pictures-root" /
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    platform::DesktopPictures& pictures = machine.desktopPictures();
    void SetUp() override {
        std::filesystem::remove_all(root);
        machine.useSystemFolders(sim::SystemFolders(root, platform::Paths::home()));
    }
};

}  // namespace

TEST(DesktopPictureFiles, TheSeededPictureIsAValidPngOfItsSize) {
    const auto png = sim::seededPicturePng(1, 2, 64, 40);
    // 33 bytes are the 8-byte signature and the whole header chunk: 4 length, 4 type, 13 data, 4
    // checksum. The fixed offsets below rely on it.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 64u);
    EXPECT_EQ(be32(png, 20), 40u);
    // The header chunk's checksum covers its type and data.
    EXPECT_EQ(be32(png, 29), crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    // The closing chunk has no data, so its type and 4-byte checksum are the last 8 bytes.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    // Each display its own colours; the same seed, the same picture.
    EXPECT_NE(png, sim::seededPicturePng(1, 3, 64, 40));
    EXPECT_EQ(png, sim::seededPicturePng(1, 2, 64, 40));
}

TEST_F(DesktopPicturesFacet, EachScreenHasItsSeededPictureUnderTheSystemFolder) {
    const auto file = pictures.desktopPicture(2);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, root / "Library/Desktop Pictures/ext4k.png");
    const auto bytes = lumaren::testing::readFile(*file);
    EXPECT_EQ(be32(bytes, 16), 2560u);
    EXPECT_EQ(be32(bytes, 20), 1600u);
    // Asked again, the same file, not written anew.
    const auto written = std::filesystem::last_write_time(*file);
    EXPECT_EQ(pictures.desktopPicture(2), file);
    EXPECT_EQ(std::filesystem::last_write_time(*file), written);
}

TEST_F(DesktopPicturesFacet, NoPictureWithoutAScreenFoldersOrUnderTheFault) {
    EXPECT_FALSE(pictures.desktopPicture(0x77));
    // The fault names one display by key, so display 3 loses its picture while display 1 keeps its
    // own.
    ASSERT_TRUE(machine.setFault("wallpaper@ext1080=absent"));
    EXPECT_FALSE(pictures.desktopPicture(3));
    EXPECT_TRUE(pictures.desktopPicture(1));
    ASSERT_TRUE(machine.unplug("ext4k"));
    settle();
    EXPECT_FALSE(pictures.desktopPicture(2));

    // This machine is never given system folders, so even a display that is present has no
    // picture.
    sim::Machine inMemory(loop.clock());
    EXPECT_FALSE(inMemory.desktopPictures().desktopPicture(1));
}

TEST_F(DesktopPicturesFacet, ThePickedPictureIsCopiedInAndAWorldNameStaysInTheFolder) {
    const auto mine = lumaren::testing::sandbox() / "mine.jpg";
    ASSERT_TRUE(platform::FileIO::writeAtomically(mine, "jpeg bytes"));
    ASSERT_TRUE(machine.setWallpaper("ext1080", mine));
    const auto file = pictures.desktopPicture(3);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "ext1080-picked.jpg");
    EXPECT_EQ(lumaren::testing::readFile(*file), "jpeg bytes");
    // A missing source file and an unknown display key are both refused.
    EXPECT_FALSE(machine.setWallpaper("ext1080", root / "missing.png"));
    EXPECT_FALSE(machine.setWallpaper("nothing", mine));

    // A world that names a file outside the folder, or one that is gone, has no picture.
    for (const char* name : {"../../etc/passwd", "..", "gone.png"}) {
        SCOPED_TRACE(name);
        // Writing the name into a copy of the world bypasses setWallpaper and its refusals, so the
        // lookup itself has to reject it.
        auto world = machine.world();
        world.findKey("ext1080")->wallpaper = name;
        sim::Machine other(loop.clock(), world);
        other.useSystemFolders(sim::SystemFolders(root, platform::Paths::home()));
        EXPECT_FALSE(other.desktopPictures().desktopPicture(3));
    }
}
