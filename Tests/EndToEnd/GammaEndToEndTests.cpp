// Image adjustments in the real app: a saved adjustment comes back at start, after a replug and
// after a new colour profile, the software dimmer folds into it, and the way out leaves identity
// tables behind.
#include <fstream>

#include "AppProcess.hpp"

using namespace lumaren::testing;
using namespace lumaren::testing::e2e;

namespace {

std::string uuidOf(const std::string& key) {
    return worldDisplay(key)["identity"]["uuid"];
}

// Settings the app finds when it starts.
void writeDefaults(const nlohmann::json& values) {
    const auto file = sandbox() / "config" / "lumaren" / "defaults.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << values.dump();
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

// The top of the display's red table as the system shows it; 1 without a table of the app.
double tableTop(const std::string& key) {
    const auto d = worldDisplay(key);
    const auto table = d.value("/gamma/table"_json_pointer, nlohmann::json());
    if (!table.is_object() || !table.contains("red")) return 1;
    return table["red"].back().get<double>();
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
    EXPECT_TRUE(eventually([] { return std::abs(tableTop("ext4k") - 0.7) < 1e-4; }, 30))
        << tableTop("ext4k");

    ASSERT_EQ(run(LUMAREN_SIM_PATH, {"unplug", "ext4k"}, appEnvironment()).code, 0);
    EXPECT_TRUE(eventually([] { return tableTop("ext4k") == 1; }, 30));
    ASSERT_EQ(run(LUMAREN_SIM_PATH, {"plug", "ext4k"}, appEnvironment()).code, 0);
    EXPECT_TRUE(eventually([] { return std::abs(tableTop("ext4k") - 0.7) < 1e-4; }, 30))
        << tableTop("ext4k");

    // A new profile resets the display's tables; the app builds them again after it.
    const auto profile = run(
        LUMAREN_SIM_PATH, {"profile", "ext4k", "/System/Library/ColorSync/Profiles/Display P3.icc"},
        appEnvironment());
    ASSERT_EQ(profile.code, 0) << profile.err;
    const auto rebuilt = [&app] {
        const auto sets = eventsOfKind("profile.set");
        if (sets.empty()) return false;
        const auto after = sets.back()["seq"].get<long>();
        for (const auto& e : eventsOfKind("ws.gamma"))
            if (e["seq"].get<long>() > after && e.value("pid", 0) == app.pid() &&
                e.value("display", 0) == 2)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually(rebuilt, 30));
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
    EXPECT_TRUE(eventually([] { return std::abs(tableTop("ext1080") - 0.8) < 1e-4; }, 30))
        << tableTop("ext1080");

    const auto set = run(LUMARENCTL_PATH, {"brightness", "set", monitor, "40"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_TRUE(eventually([] { return std::abs(tableTop("ext1080") - 0.4 * 0.8) < 1e-4; }, 30))
        << tableTop("ext1080");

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
