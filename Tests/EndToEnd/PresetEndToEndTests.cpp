// The app with a presets file one of whose presets it can't read: it keeps running, keeps the
// file as it was beside it, and keeps every other preset.
#include <gtest/gtest.h>

#include <csignal>

#include "EndToEnd/AppProcess.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "Platform/Runtime/Paths.hpp"

using namespace lumaren::testing::e2e;

TEST(PresetEndToEnd, APresetThatDoesNotReadIsKeptAsideAndTheOthersStay) {
    const auto folder = lumaren::platform::Paths::dataHome() / "Lumaren";
    const auto file = folder / "presets.json";
    fs::create_directories(folder);
    // One preset whose image adjustment lacks "isPaused" (it used to fail the whole file), and
    // one that reads.
    const std::string bad =
        R"([{"id":"AAAAAAAA-0000-4000-8000-000000000001","name":"Desk","icon":"book","displays":[)"
        R"({"id":"AAAAAAAA-0000-4000-8000-000000000002","displayUUID":"X","imageAdjustment":)"
        R"({"contrast":0,"gammaVal":0,"gain":0,"colorTemperature":0,"rGamma":0,"gGamma":0,)"
        R"("bGamma":0,"rGain":0,"gGain":0,"bGain":0,"quantizationLevels":256,"isInverted":false}}]},)"
        R"({"id":"AAAAAAAA-0000-4000-8000-000000000003","name":"Reading","icon":"book",)"
        R"("displays":[]}])";
    lumaren::testing::writeFile(file, bad);

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto aside = [&]() -> std::optional<fs::path> {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("presets.json.bad-", 0) == 0)
                return entry.path();
        return std::nullopt;
    };
    ASSERT_TRUE(whenFilesChange(folder, [&] { return aside().has_value(); })) << app.log();
    EXPECT_EQ(lumaren::testing::readFile(*aside()), bad);
    EXPECT_NE(app.log().find("preset 1 (\"Desk\")"), std::string::npos) << app.log();
    // Still answering, with the preset that reads; the file holds it alone.
    const auto listed = ask({"preset", "list"});
    ASSERT_EQ(listed.value("presets", nlohmann::json::array()).size(), 1u) << listed;
    EXPECT_EQ(listed["presets"][0]["name"], "Reading");
    EXPECT_FALSE(app.exited());
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM);
    const auto kept = lumaren::decodePresetsFile(lumaren::testing::readFile(file));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->at(0).name, "Reading");
    EXPECT_EQ(lumaren::testing::readFile(*aside()), bad);
}
