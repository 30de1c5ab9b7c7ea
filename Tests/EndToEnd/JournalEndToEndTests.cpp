// The way out of the real app with a display change still to be put back while the window
// server hangs: the app leaves within its bound, and the layout journal stays for the next start.
#include <gtest/gtest.h>

#include <csignal>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"

using namespace lumaren::testing::e2e;

TEST(JournalEndToEnd, AHungWindowServerHoldsUpNeitherTheWayOutNorTheJournal) {
    // A preset that gives the 4K a HiDPI size: applying it opens the journal's session.
    const auto world = lumaren::sim::defaultWorld();
    const auto* monitor = world.findKey("ext4k");
    ASSERT_TRUE(monitor && monitor->identity.uuid);
    const nlohmann::json presets =
        nlohmann::json::array({{{"id", "5A1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"},
                                {"name", "Sharp"},
                                {"icon", "star"},
                                {"displays",
                                 {{{"id", "5A1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E60"},
                                   {"displayUUID", *monitor->identity.uuid},
                                   {"width", 2560},
                                   {"height", 1440},
                                   {"isHiDPI", true},
                                   {"refreshRate", 60}}}}}});
    lumaren::testing::writeFile(lumaren::platform::Paths::dataHome() / "Lumaren" / "presets.json",
                                presets.dump());
    const auto journal =
        lumaren::platform::Paths::dataHome() / "com.orlvane.lumaren" / "DisplayKit" / "layout.json";

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto applied = run(LUMARENCTL_PATH, {"preset", "apply", "Sharp"});
    ASSERT_EQ(applied.code, 0) << applied.out << applied.err;
    ASSERT_TRUE(fs::exists(journal));

    sim({"fault", "set", "ws.config.complete=hang"});
    // The hang would last 30 s; the way out gives up on it well before.
    EXPECT_EQ(app.stop(SIGTERM, 15), 128 + SIGTERM) << app.log();
    EXPECT_NE(app.log().find("did not finish the transaction"), std::string::npos) << app.log();
    EXPECT_TRUE(fs::exists(journal));
}
