#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Paths.hpp"
#include "TestSupport.hpp"

using namespace lumaren::platform;
namespace fs = std::filesystem;

namespace {

class TemporaryDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = lumaren::testing::sandbox() / "tmpbase";
        fs::create_directories(base_);
        setenv("TMPDIR", base_.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
    }
    fs::path expected() const { return base_ / ("lumaren-" + std::to_string(geteuid())); }
    fs::path base_;
};

}  // namespace

TEST_F(TemporaryDirectory, UsesAValidRuntimeDirectory) {
    const auto runtime = lumaren::testing::sandbox() / "run";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(Paths::userTemporaryDirectory().value(), runtime);
}

TEST_F(TemporaryDirectory, FallsBackToAPrivateFolderWhenTheRuntimeDirectoryIsUnfit) {
    const auto shared = lumaren::testing::sandbox() / "shared-run";
    fs::create_directories(shared);
    chmod(shared.c_str(), 0755);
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
    const auto own = lumaren::testing::sandbox() / "cache" / "lumaren" / "run";
    const auto elsewhere = lumaren::testing::sandbox() / "elsewhere";
    struct Case {
        const char* what;
        std::function<bool()> take;  // false: can't be staged here
    };
    const Case cases[] = {
        {"a link to a private folder",
         [&] {
             fs::create_directories(elsewhere);
             chmod(elsewhere.c_str(), 0700);
             fs::create_directory_symlink(elsewhere, expected());
             return true;
         }},
        {"a folder open to others",
         [&] {
             fs::create_directories(expected());
             chmod(expected().c_str(), 0777);
             return true;
         }},
        {"a file", [&] { return fs::create_directories(base_), std::ofstream(expected()).good(); }},
        {"another user's folder",
         [&] {
             const passwd* nobody = getpwnam("nobody");
             if (geteuid() != 0 || !nobody) return false;  // needs root to give a folder away
             fs::create_directories(expected());
             chmod(expected().c_str(), 0700);
             return chown(expected().c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(expected());
        fs::remove_all(own);
        if (!c.take()) continue;
        auto dir = Paths::userTemporaryDirectory();
        ASSERT_TRUE(dir) << dir.error().description();
        EXPECT_EQ(*dir, own);
        struct stat st {};
        ASSERT_EQ(lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        // What the other user made is left as it was.
        EXPECT_TRUE(fs::exists(fs::symlink_status(expected())));
    }
}

TEST(Paths, XdgFoldersFollowTheEnvironmentAndIgnoreRelativeValues) {
    setenv("XDG_CONFIG_HOME", "/custom/config", 1);
    EXPECT_EQ(Paths::configHome(), fs::path("/custom/config"));
    setenv("XDG_CONFIG_HOME", "not/absolute", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(Paths::configHome(), fs::path("/home/someone/.config"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Paths::dataHome(), fs::path("/home/someone/.local/share"));
}
