#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <vector>

#include "Activity.hpp"
#include "AppDelegate.hpp"
#include "CompositionRoot.hpp"
#include "InstanceLock.hpp"
#include "ManualMainLoop.hpp"
#include "SerialQueue.hpp"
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

// The way out with background work in flight, on the virtual clock: a job that uses a service
// and ends within the wait does so before any service goes; one stuck in its call makes the
// process leave with the exit status before anything is torn down.
TEST(WayOut, BackgroundWorkInFlightFinishesBeforeTheServicesGoOrTheProcessLeaves) {
    struct Case {
        const char* name;
        double jobBlocksFor;
        bool leaves;
    };
    for (const auto& c : {Case{"a slow query", CompositionRoot::kExitWait * 0.75, false},
                          Case{"a hung call", 30, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<int> leftWith;
        std::atomic<int> displaysSeen{-1};
        {
            platform::ManualMainLoop loop;
            CompositionRoot root(loop,
                                 {.environment = {},
                                  .headless = true,
                                  .exitLoop = {},
                                  .leaveProcess = [&](int status) { leftWith.push_back(status); }});
            ASSERT_TRUE(root.openPlatform());
            auto& displays = root.displayManager();
            loop.advance(5);
            const bool leaves = c.leaves;
            platform::runInBackground([&displays, &displaysSeen, &clock = loop.clock(),
                                       blocksFor = c.jobBlocksFor, leaves] {
                clock.sleepFor(blocksFor);
                // A stuck call that comes back this late finds nothing of the app left.
                if (!leaves) displaysSeen = static_cast<int>(displays.displays.get().size());
            });
            root.exit(128 + SIGTERM);
        }
        ASSERT_TRUE(platform::Activity::waitQuiescent());
        if (c.leaves) {
            ASSERT_FALSE(leftWith.empty());
            EXPECT_EQ(leftWith.front(), 128 + SIGTERM);
        } else {
            EXPECT_TRUE(leftWith.empty());
            EXPECT_EQ(displaysSeen.load(), 3);
        }
    }
}

// The display engine is made at launch, before the overlay manager: its Extra Brightness reaches
// the manager once there is one, and nothing before.
TEST(EngineOverlays, TheEnginesExtraBrightnessReachesTheAppsOverlayManager) {
    platform::ManualMainLoop loop;
    CompositionRoot root(loop,
                         {.environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = {}});
    ASSERT_TRUE(root.openPlatform());
    ASSERT_TRUE(root.layoutJournal());
    auto& engine = *root.displayEngine();
    EXPECT_EQ(engine.enable(1.5).reason, displaykit::HiDPIError::unsupported);
    EXPECT_TRUE(engine.setExtraBrightness(false, 1).success);

    root.brightnessService();
    auto& overlays = *root.overlaysIfCreated();
    EXPECT_EQ(engine.enable(1.5).value, 1.5);
    EXPECT_EQ(overlays.factor(1), 1.5);
    EXPECT_TRUE(engine.setExtraBrightness(false, 1).success);
    EXPECT_FALSE(overlays.hasOverlay(1));
    EXPECT_EQ(engine.setExtraBrightness(true, 1).value, true);
    EXPECT_EQ(overlays.factor(1), 2.0);
    EXPECT_TRUE(engine.disable().success);
    EXPECT_FALSE(overlays.hasOverlay(1));
    root.exit(0);
}
