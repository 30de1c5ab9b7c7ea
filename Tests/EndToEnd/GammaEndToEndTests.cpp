// Image adjustments in the real app: a saved adjustment comes back at start, after a replug and
// after a new colour profile, the software dimmer folds into it, and the way out leaves identity
// tables behind.
#include <fstream>

#include "EndToEnd/AppProcess.hpp"

using namespace lumaren::testing;
using namespace lumaren::testing::e2e;

namespace {

std::string uuidOf(const std::string& key) {
    return worldDisplay(key)["identity"]["uuid"];
}

nlohmann::json savedAdjustment(double contrast, double gain) {
    return {{"contrast", contrast},
            {"gammaVal", 0},
            {"gain", gain},
            {"colorTemperature", 0},
            {"rGamma", 0},
            {"gGamma", 0},
            {"bGamma", 0},
            {"rGain", 0},
            {"gGain", 0},
            {"bGain", 0},
            {"quantizationLevels", 256},
            {"isInverted", false},
            {"isPaused", false}};
}

// The app's first write of display `display`'s tables after record `since` whose top is `top`
// (a fade passes through others on its way).
bool gammaTopReaches(int display, double top, std::uint64_t since) {
    return waitEventWhere("ws.gamma", {"display=" + std::to_string(display)}, since,
                          [&](const nlohmann::json& r) {
                              return r.contains("last") &&
                                     std::abs(r["last"][0].get<double>() - top) < 1e-4;
                          })
        .is_object();
}

std::vector<nlohmann::json> eventsOfKind(const std::string& kind) {
    std::vector<nlohmann::json> out;
    const auto shown = run(LUMAREN_SIM_PATH, {"events"}, appEnvironment());
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_object() && e.value("kind", "") == kind) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

TEST(GammaEndToEnd, ASavedAdjustmentComesBackAtStartAndAfterAReplug) {
    const auto k4 = uuidOf("ext4k");
    writeDefaults({{"lumaren.GammaService.savedAdjustment.uuid." + k4, savedAdjustment(0, -30)}});
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    // Gain −30 lowers the top to 0.7.
    EXPECT_TRUE(gammaTopReaches(2, 0.7, 0));
    EXPECT_NEAR(tableTop("ext4k"), 0.7, 1e-4);

    // Unplugged, the display's tables go with it.
    ASSERT_EQ(run(LUMAREN_SIM_PATH, {"unplug", "ext4k"}, appEnvironment()).code, 0);
    EXPECT_EQ(tableTop("ext4k"), 1);
    auto since = lastEventSeq();
    ASSERT_EQ(run(LUMAREN_SIM_PATH, {"plug", "ext4k"}, appEnvironment()).code, 0);
    EXPECT_TRUE(gammaTopReaches(2, 0.7, since));
    EXPECT_NEAR(tableTop("ext4k"), 0.7, 1e-4);

    // A new profile resets the display's tables; the app builds them again after it.
    since = lastEventSeq();
    const auto profile = run(
        LUMAREN_SIM_PATH, {"profile", "ext4k", "/System/Library/ColorSync/Profiles/Display P3.icc"},
        appEnvironment());
    ASSERT_EQ(profile.code, 0) << profile.err;
    // The reset is a record of its own (no tables written); the app's write follows it.
    const auto reset = waitEvent("ws.gamma", {"display=2", "reset=true"}, since);
    ASSERT_TRUE(reset.is_object());
    EXPECT_TRUE(gammaTopReaches(2, 0.7, reset["seq"]));
    EXPECT_NEAR(tableTop("ext4k"), 0.7, 1e-4);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(GammaEndToEnd, TheDimmerFoldsIntoTheAdjustmentAndQuitLeavesIdentity) {
    const auto monitor = uuidOf("ext1080");
    writeDefaults(
        {{"lumaren.brightnessForcedSoftware", {monitor}},
         {"lumaren.GammaService.savedAdjustment.uuid." + monitor, savedAdjustment(0, -20)}});
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    EXPECT_TRUE(gammaTopReaches(3, 0.8, 0));
    EXPECT_NEAR(tableTop("ext1080"), 0.8, 1e-4);

    const auto since = lastEventSeq();
    const auto set = run(LUMARENCTL_PATH, {"brightness", "set", monitor, "40"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_TRUE(gammaTopReaches(3, 0.4 * 0.8, since));
    EXPECT_NEAR(tableTop("ext1080"), 0.4 * 0.8, 1e-4);

    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    // The app's own last writes: identity on every online display.
    std::map<int, nlohmann::json> last;
    for (const auto& e : eventsOfKind("ws.gamma"))
        if (e.value("pid", 0) == app.pid() && e.contains("last")) last[e["display"]] = e["last"];
    for (const int d : {1, 2, 3}) {
        ASSERT_TRUE(last.count(d)) << d;
        EXPECT_EQ(last[d], nlohmann::json({1.0, 1.0, 1.0})) << d;
    }
}
