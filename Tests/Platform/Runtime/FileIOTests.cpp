/*
 * Checks file reading, atomic writing, leftover sweeping and link resolution against real files,
 * FIFOs, links and processes. Each test builds its own folder under the sandbox, sets up the file
 * system state there and then compares the returned value or error with it. Failures are expected
 * as error values, either a `ReadError` or a `std::errc` condition, so the tests compare `error()`
 * directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Runtime/FileIO.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren::platform;
namespace fs = std::filesystem;

namespace {

// A folder that already exists keeps its contents, so each test passes a name of its own.
fs::path freshFolder(const char* name) {
    const auto dir = lumaren::testing::sandbox() / name;
    fs::create_directories(dir);
    return dir;
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

// Waiting for the child reaps it, so its pid doesn't linger as a zombie that would still count as
// existing. `_exit` keeps the child from running the test process's exit handlers or flushing its
// copied buffers.
pid_t deadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(FileIO, WritesWholeWithTheModeAndLeavesNoTemporaryFile) {
    const auto dir = freshFolder("write");
    const auto file = dir / "a.json";
    ASSERT_TRUE(FileIO::writeAtomically(file, "one", 0640));
    ASSERT_TRUE(FileIO::writeAtomically(file, "two", 0640));
    EXPECT_EQ(FileIO::read(file).value(), "two");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Directory iteration skips `.` and `..`, so a count of 1 means only `a.json` is left after
    // both writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(FileIO, SweepRemovesOnlyTheLeftoversOfWritersThatAreGone) {
    const auto dir = freshFolder("sweep");
    const auto dead = dir / (".a.json.tmp-" + std::to_string(deadPid()) + "-Ab12Cd");
    // This name carries no pid, so no running writer can be matched to it, and the sweep takes it
    // along with the dead one's.
    const auto legacy = dir / ".a.json.tmp-Ab12Cd";
    const auto live = dir / (".a.json.tmp-" + std::to_string(getpid()) + "-Ab12Cd");
    const auto other = dir / "a.json";
    for (const auto& f : {dead, legacy, live, other}) writeText(f, "x");

    EXPECT_EQ(FileIO::sweepLeftovers(dir), 2u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(FileIO::sweepLeftovers(dir / "missing"), 0u);
}

TEST(FileIO, ReadRefusesSpecialAndOversizedFilesWithoutBlocking) {
    const auto dir = freshFolder("special");
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO with no writer would block for ever without the non-blocking open.
    EXPECT_EQ(FileIO::read(fifo).error(), FileIO::ReadError::notRegularFile);

    // The link is followed and its target judged: a device that never reaches an end must be
    // refused by type, not by size.
    const auto zero = dir / "zero.json";
    fs::create_symlink("/dev/zero", zero);
    EXPECT_EQ(FileIO::read(zero).error(), FileIO::ReadError::notRegularFile);
    EXPECT_EQ(FileIO::read(dir).error(), FileIO::ReadError::notRegularFile);

    const auto big = dir / "big.json";
    writeText(big, std::string(100, 'x'));
    // The limit is inclusive: 100 bytes fail against 99 and pass against 100.
    EXPECT_EQ(FileIO::read(big, 99).error(), FileIO::ReadError::tooLarge);
    EXPECT_EQ(FileIO::read(big, 100).value().size(), 100u);

    // A link to a regular file is read through.
    fs::create_symlink(big, dir / "link.json");
    EXPECT_EQ(FileIO::read(dir / "link.json").value().size(), 100u);

    EXPECT_EQ(FileIO::read(dir / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(FileIO::isUnusableFile(FileIO::read(fifo).error()));
    EXPECT_FALSE(FileIO::isUnusableFile(FileIO::read(dir / "missing").error()));
}

TEST(FileIO, ReadTailTakesTheEndOfAFileOfAnySizeOnTheSameTerms) {
    const auto dir = freshFolder("tail");
    const auto big = dir / "big.log";
    // With the 7 bytes of "the end" added, the file is 17 bytes over the default limit of `read`.
    std::string text(FileIO::kDefaultReadLimit + 10, 'a');
    text += "the end";
    writeText(big, text);
    EXPECT_EQ(FileIO::readTail(big, 7).value(), "the end");
    EXPECT_EQ(FileIO::readTail(big, text.size() + 100).value().size(), text.size());
    EXPECT_EQ(FileIO::readTail(big, 0).value(), "");

    const auto fifo = dir / "fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(FileIO::readTail(fifo, 10).error(), FileIO::ReadError::notRegularFile);
    EXPECT_EQ(FileIO::readTail(dir / "missing", 10).error(), std::errc::no_such_file_or_directory);
}

TEST(FileIO, LinkTargetFollowsLinksToTheFileAWriteReplaces) {
    const auto dir = freshFolder("links");
    fs::create_directories(dir / "real");
    // A relative target counts from the link's own folder, not the working directory.
    // `real/file.json` is never created, so resolving must also work for a target that doesn't
    // exist yet.
    fs::create_symlink("real/file.json", dir / "relative.json");
    fs::create_symlink(dir / "relative.json", dir / "chain.json");
    EXPECT_EQ(FileIO::linkTarget(dir / "plain.json").value(), dir / "plain.json");
    EXPECT_EQ(FileIO::linkTarget(dir / "relative.json").value(), dir / "real/file.json");
    EXPECT_EQ(FileIO::linkTarget(dir / "chain.json").value(), dir / "real/file.json");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    EXPECT_EQ(FileIO::linkTarget(dir / "loop-a").error(), std::errc::too_many_symbolic_link_levels);
}
