// The app's start-up update check against a real HTTP server on the loopback interface.
#include <gtest/gtest.h>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "VyCore/TestServer.hpp"

namespace lumaren::testing::e2e {
namespace {

// Runs the app twice against one local server and counts its version requests: a normal start must
// send exactly one, a demonstration start none. Both runs share the server's request list, so the
// count of 1 has to survive the second run.
std::vector<vy::testing::TestServer::Request> versionRequests(
    const vy::testing::TestServer& server) {
    std::vector<vy::testing::TestServer::Request> out;
    for (const auto& r : server.requests())
        if (r.path == "/lumaren/api/version") out.push_back(r);
    return out;
}

TEST(UpdateEndToEnd, StartUpAsksOnceForTheVersionAndTheDemonstrationNever) {
    writeFile(worldFile(), sim::worldToJson(sim::defaultWorld()).dump());
    vy::testing::TestServer server;
    server.setDefault({200, R"({"version":"0.0.1","download_url":"https://x/y"})"});
    {
        App app({{"LUMAREN_SERVICE_URL", server.base()}});
        ASSERT_TRUE(app.answering()) << app.log();
        // Wait before stopping, or SIGTERM could end the app before its request arrives.
        ASSERT_TRUE(server.waitForRequest("/lumaren/api/version")) << app.log();
        EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    }
    // Counted after the app has exited, so a repeat request during shutdown would show up too.
    const auto requests = versionRequests(server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].params.find("ver")->second, LUMAREN_VERSION);
    const auto device = requests[0].params.find("device_id")->second;
    EXPECT_EQ(device.size(), 16u);
    EXPECT_EQ(device.find_first_not_of("0123456789abcdef"), std::string::npos) << device;
    // Compares the unparsed target, which also fixes the parameter order and rules out extra
    // parameters.
    EXPECT_EQ(requests[0].rawTarget,
              "/lumaren/api/version?ver=" LUMAREN_VERSION "&device_id=" + device);

    App demo({{"LUMAREN_SERVICE_URL", server.base()}, {"JQV_DEMO", "1"}});
    ASSERT_TRUE(demo.waitForLog("Demonstration mode")) << demo.log();
    EXPECT_EQ(demo.stop(SIGTERM), 128 + SIGTERM) << demo.log();
    // Still 1, the first run's request; one from the demonstration would make it 2.
    EXPECT_EQ(versionRequests(server).size(), 1u);
}

}  // namespace
}  // namespace lumaren::testing::e2e
