#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppDelegate.hpp"
#include "InstanceLock.hpp"
#include "TestSupport.hpp"
#include "UserDefaults.hpp"

using namespace lumaren;

TEST(LegacyDefaults, OldKeysMoveOnceAndNeverOverwriteNewOnes) {
    platform::UserDefaults defaults(lumaren::testing::sandbox() / "config" / "migration.json");
    defaults.setDouble("vy.menuWidth", 400);          // moves
    defaults.setBool("vy.showVolumeSliders", false);  // the new key wins
    defaults.setBool("lumaren.showVolumeSliders", true);
    defaults.setString("vy.", "empty name");  // becomes "lumaren."
    defaults.setString("vyx.other", "kept");  // not the prefix
    defaults.setString("lumaren.vy.nested", "kept");

    EXPECT_TRUE(AppDelegate::migrateLegacyDefaultsNamespace(defaults));
    const nlohmann::json expected = {
        {"lumaren.menuWidth", 400.0},  {"lumaren.showVolumeSliders", true},
        {"lumaren.", "empty name"},    {"vyx.other", "kept"},
        {"lumaren.vy.nested", "kept"}, {"lumaren.didMigrateLegacyDefaults", true},
    };
    EXPECT_EQ(nlohmann::json(defaults.dictionaryRepresentation()), expected);

    // Once only: a legacy key that turns up later stays where it is.
    defaults.setDouble("vy.menuWidth", 500);
    EXPECT_FALSE(AppDelegate::migrateLegacyDefaultsNamespace(defaults));
    EXPECT_EQ(defaults.object("vy.menuWidth"), 500.0);
    EXPECT_EQ(defaults.object("lumaren.menuWidth"), 400.0);
}

TEST(SingleInstance, TheLockIsTakenHeldElsewhereOrUnavailable) {
    const auto file = lumaren::testing::sandbox() / "run" / InstanceLock::kFileName;
    EXPECT_EQ(InstanceLock::defaultFile(), file);
    {
        // A file left by a crashed instance blocks nothing: the lock decides.
        lumaren::testing::writeFile(file, "");
        auto lock = InstanceLock::acquire();
        ASSERT_TRUE(lock);

        // Another process finds it held.
        const pid_t child = fork();
        if (child == 0) {
            auto second = InstanceLock::acquire(file);
            _exit(!second && second.error().kind == InstanceLockError::Kind::held ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Released with its holder.
    EXPECT_TRUE(InstanceLock::acquire(file));

    // A lock file that can't be opened is an error, not another instance.
    const auto folder = lumaren::testing::sandbox() / "tmp" / "lock-folder";
    std::filesystem::create_directories(folder);
    const auto unusable = InstanceLock::acquire(folder);
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().kind, InstanceLockError::Kind::error);
    EXPECT_NE(unusable.error().description().find(folder.string()), std::string::npos);
    const auto missing =
        InstanceLock::acquire(lumaren::testing::sandbox() / "no-such-folder" / "x.lock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstanceLockError::Kind::error);
}
