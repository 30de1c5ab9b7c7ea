#include <gtest/gtest.h>

#include <sstream>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren::testing::e2e;

// The OS's settings give the 4K another profile while the app runs: the app's machine takes
// it, the display's gamma goes back to identity, and the choice outlives the app.
TEST(ColorProfileEndToEnd, AProfileSetWhileTheAppRunsIsTheAppsMachinesEvent) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto root = lumaren::sim::WorldFiles::stateFolder() / "root";
    EXPECT_TRUE(fs::exists(root / "System/Library/ColorSync/Profiles/sRGB Profile.icc"));
    EXPECT_TRUE(fs::exists(root / "Library/ColorSync/Profiles/Displays" /
                           "SIM-27U4K-37D8832A-2D66-4A4E-9C61-0C1F5B3E0002.icc"));

    const std::string path = "/System/Library/ColorSync/Profiles/Display P3.icc";
    const auto since = lastEventSeq();
    const auto set = run(LUMAREN_SIM_PATH, {"profile", "ext4k", path}, appEnvironment());
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(worldDisplay("ext4k")["profiles"]["custom"]["1"], path);

    EXPECT_TRUE(waitEvent("profile.set", {"display=2", "pid=" + std::to_string(app.pid())}, since)
                    .is_object());

    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    EXPECT_EQ(worldDisplay("ext4k")["profiles"]["custom"]["1"], path);
}
