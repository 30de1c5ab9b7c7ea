// The app with a presets file it can't read: it keeps running, keeps the file aside as it was,
// and writes no new one in its place.
#include <gtest/gtest.h>

#include <csignal>

#include "AppProcess.hpp"
#include "Paths.hpp"

using namespace lumaren::testing::e2e;

TEST(PresetEndToEnd, ABadPresetsFileIsMovedAsideAndNotReplaced) {
    const auto folder = lumaren::platform::Paths::dataHome() / "Lumaren";
    const auto file = folder / "presets.json";
    fs::create_directories(folder);
    // One preset whose image adjustment lacks "isPaused": the whole file fails to decode.
    const std::string bad =
        R"([{"id":"AAAAAAAA-0000-4000-8000-000000000001","name":"Desk","icon":"book","displays":[)"
        R"({"id":"AAAAAAAA-0000-4000-8000-000000000002","displayUUID":"X","imageAdjustment":)"
        R"({"contrast":0,"gammaVal":0,"gain":0,"colorTemperature":0,"rGamma":0,"gGamma":0,)"
        R"("bGamma":0,"rGain":0,"gGain":0,"bGain":0,"quantizationLevels":256,"isInverted":false}}]}])";
    lumaren::testing::writeFile(file, bad);

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto aside = [&]() -> std::optional<fs::path> {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("presets.json.bad-", 0) == 0)
                return entry.path();
        return std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return aside().has_value(); }, 30)) << app.log();
    EXPECT_EQ(lumaren::testing::readFile(*aside()), bad);
    EXPECT_NE(app.log().find("Presets file"), std::string::npos) << app.log();
    // Still answering, and no new file took the old one's place.
    EXPECT_EQ(run(LUMARENCTL_PATH, {"display", "list"}).code, 0);
    EXPECT_FALSE(app.exited());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(lumaren::testing::readFile(*aside()), bad);
}
