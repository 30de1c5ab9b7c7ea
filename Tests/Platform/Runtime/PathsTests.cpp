#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

TEST_F(TemporaryDirectory, RefusesAFolderReachedThroughALink) {
    const auto real = lumaren::testing::sandbox() / "elsewhere";
    fs::create_directories(real);
    chmod(real.c_str(), 0700);
    fs::create_directory_symlink(real, expected());
    auto dir = Paths::userTemporaryDirectory();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, PathError::Kind::isLink);
}

TEST_F(TemporaryDirectory, RefusesAFolderOpenToOthers) {
    fs::create_directories(expected());
    chmod(expected().c_str(), 0777);
    auto dir = Paths::userTemporaryDirectory();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, PathError::Kind::unsafeMode);
}

TEST_F(TemporaryDirectory, RefusesAFolderOwnedBySomeoneElse) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    fs::create_directories(expected());
    chmod(expected().c_str(), 0700);
    ASSERT_EQ(chown(expected().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    auto dir = Paths::userTemporaryDirectory();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, PathError::Kind::notOwned);
    EXPECT_NE(dir.error().description().find("another user"), std::string::npos);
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
