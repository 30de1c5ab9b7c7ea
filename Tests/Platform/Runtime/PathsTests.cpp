/*
 * Checks which folders Paths chooses and with what permissions, using real files in a sandbox. The
 * tests steer it through environment variables, which must be set before the call they affect. For
 * temporary files the order is a fit runtime directory, then a per-user folder under TMPDIR, then
 * a private folder under the cache. Modes, owners and links are read back from the file system
 * instead of relying on the returned path alone.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Platform/Runtime/Paths.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren::platform;
namespace fs = std::filesystem;

namespace {

// Starts each test with no runtime directory and an empty claim on the per-user name: only its
// parent is created, so a test can plant something under that name first.
class TemporaryDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = lumaren::testing::sandbox() / "tmpbase";
        fs::create_directories(base_);
        setenv("TMPDIR", base_.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
    }
    // The effective user id is part of the name, so user 1000 gets lumaren-1000.
    fs::path expected() const { return base_ / ("lumaren-" + std::to_string(geteuid())); }
    static fs::path ownFallback() {
        return lumaren::testing::sandbox() / "cache" / "lumaren" / "run";
    }
    // The folder of that name is someone else's or unfit: a private folder of our own under
    // the cache instead, and what the other user made left as it was.
    void expectOwnFallback() const {
        auto dir = Paths::userTemporaryDirectory();
        ASSERT_TRUE(dir) << dir.error().description();
        EXPECT_EQ(*dir, ownFallback());
        struct stat st {};
        // lstat does not follow links, so a link to a suitable folder would fail the directory
        // check.
        ASSERT_EQ(lstat(ownFallback().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        // symlink_status looks at the entry itself, so a planted link counts as present whatever
        // it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(expected())));
    }
    fs::path base_;
};

}  // namespace

TEST_F(TemporaryDirectory, UsesAValidRuntimeDirectory) {
    const auto runtime = lumaren::testing::sandbox() / "run";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The runtime directory is returned as it is, with no subfolder added.
    EXPECT_EQ(Paths::userTemporaryDirectory().value(), runtime);
}

TEST_F(TemporaryDirectory, FallsBackToAPrivateFolderWhenTheRuntimeDirectoryIsUnfit) {
    const auto shared = lumaren::testing::sandbox() / "shared-run";
    fs::create_directories(shared);
    chmod(shared.c_str(), 0755);
    // One value is not absolute, the other is a folder that others can read. The second pass also
    // finds the per-user folder left by the first and must accept it again.
    for (const char* value : {"relative/run", shared.c_str()}) {
        setenv("XDG_RUNTIME_DIR", value, 1);
        auto dir = Paths::userTemporaryDirectory();
        ASSERT_TRUE(dir) << dir.error().description();
        EXPECT_EQ(*dir, expected());
        struct stat st {};
        ASSERT_EQ(lstat(dir->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(TemporaryDirectory, NeverUsesANameOthersTookAndFallsBackToAPrivateCacheFolder) {
    const auto elsewhere = lumaren::testing::sandbox() / "elsewhere";
    struct Case {
        const char* what;
        std::function<void()> take;
    };
    const Case cases[] = {
        {"a link to a private folder",
         [&] {
             fs::create_directories(elsewhere);
             // The target is private and our own, so being a link is the sole reason to refuse it.
             chmod(elsewhere.c_str(), 0700);
             fs::create_directory_symlink(elsewhere, expected());
         }},
        {"a folder open to others",
         [&] {
             fs::create_directories(expected());
             // Creation is subject to the umask, so chmod is what guarantees 0777.
             chmod(expected().c_str(), 0777);
         }},
        {"a file",
         [&] {
             fs::create_directories(base_);
             std::ofstream(expected()) << "";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's entry, since a link cannot be created over an existing name.
        // remove_all deletes a link without touching its target.
        fs::remove_all(expected());
        // Without this, a folder left by an earlier case could satisfy the checks.
        fs::remove_all(ownFallback());
        c.take();
        expectOwnFallback();
    }
}

TEST_F(TemporaryDirectory, NeverUsesAFolderOfAnotherUserUnderItsName) {
    const passwd* nobody = getpwnam("nobody");
    // Giving a folder to another user requires root, so ordinary runs skip this test.
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody to give a folder away";
    fs::create_directories(expected());
    // With mode 0700 the folder differs from an acceptable one only in its owner.
    chmod(expected().c_str(), 0700);
    ASSERT_EQ(chown(expected().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    expectOwnFallback();
}

TEST(Paths, XdgFoldersFollowTheEnvironmentAndIgnoreRelativeValues) {
    setenv("XDG_CONFIG_HOME", "/custom/config", 1);
    EXPECT_EQ(Paths::configHome(), fs::path("/custom/config"));
    setenv("XDG_CONFIG_HOME", "not/absolute", 1);
    // The relative value above is ignored, so the default is built from HOME; the data folder
    // below uses the same HOME.
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(Paths::configHome(), fs::path("/home/someone/.config"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Paths::dataHome(), fs::path("/home/someone/.local/share"));
}

// The log's and the simulated machine's folders on a fresh state folder: every folder made on
// the way is the user's alone, `lumaren` above them included; one that was there stays as it is.
TEST(Paths, APrivateFolderAndTheFoldersMadeAboveItAreAll0700) {
    const auto state = lumaren::testing::sandbox() / "fresh" / "state";
    // Creates only the parent, leaving the state folder itself to be made by the call under test.
    fs::create_directories(state.parent_path());
    chmod(state.parent_path().c_str(), 0755);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const auto mode = [](const fs::path& dir) {
        struct stat st {};
        // EXPECT is used because ASSERT cannot appear in a function that returns a value.
        EXPECT_EQ(lstat(dir.c_str(), &st), 0) << dir;
        return st.st_mode & 0777;
    };
    // The first pass makes state and lumaren on its way to log; the second finds both there and
    // adds only sim.
    for (const char* folder : {"log", "sim"}) {
        const auto dir = Paths::stateHome() / "lumaren" / folder;
        auto made = Paths::ensurePrivateDirectory(dir, false);
        ASSERT_TRUE(made) << made.error().description();
        EXPECT_EQ(mode(dir), 0700u) << dir;
    }
    EXPECT_EQ(mode(state / "lumaren"), 0700u);
    EXPECT_EQ(mode(state), 0700u);
    EXPECT_EQ(mode(state.parent_path()), 0755u);
}
