#include <string>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/Base64.hpp"
#include "Platform/Runtime/UserDefaults.hpp"

namespace lumaren::testing::e2e {
namespace {

std::string colorModeOf(const std::string& key) {
    const auto current =
        worldDisplay(key).value("/colorModes/current"_json_pointer, nlohmann::json::object());
    return current.value("colorMode", std::string("-")) + " " +
           std::to_string(current.value("bitDepth", 0));
}

// The 4K's switch to the saved choice has taken effect after record `since`.
bool switchedToTheChoice(std::uint64_t since) {
    return waitEvent("colormode.effective",
                     {"display=2", "colorMode=YCbCr444_LimitedRange", "bitDepth=10"}, since)
        .is_object();
}

bool simSays(const std::vector<std::string>& words) {
    const auto done = run(LUMAREN_SIM_PATH, words, appEnvironment());
    EXPECT_EQ(done.code, 0) << done.err;
    return done.code == 0;
}

TEST(ColorModeEndToEnd, ASavedChoiceComesBackAtStartAndAfterAReplug) {
    // Chosen in an earlier run: YCbCr 4:4:4 at 10 bits for the 4K monitor.
    const std::string uuid = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
    const std::string saved =
        R"({"width":3840,"height":2160,"refreshRate":60,"bitDepth":10,)"
        R"("colorMode":"YCbCr444_LimitedRange","hdrMode":"SDR","timing":{"width":1920,)"
        R"("height":1080,"pixelWidth":3840,"pixelHeight":2160,"refreshRate":60}})";
    const auto defaultsFile = sandbox() / "config" / "lumaren" / "defaults.json";
    fs::create_directories(defaultsFile.parent_path());
    platform::UserDefaults::Dictionary values;
    values["lumaren.DisplayColorMode.preferred." + uuid] =
        platform::UserDefaults::encodeData(platform::Data(saved.begin(), saved.end()));
    lumaren::testing::writeFile(defaultsFile, platform::UserDefaults::serialize(values));

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    EXPECT_TRUE(switchedToTheChoice(0)) << app.log();
    EXPECT_EQ(colorModeOf("ext4k"), "YCbCr444_LimitedRange 10");
    EXPECT_EQ(colorModeOf("ext1080"), "RGB_FullRange 8");  // no choice: left alone

    const auto since = lastEventSeq();
    ASSERT_TRUE(simSays({"unplug", "ext4k"}));
    ASSERT_TRUE(simSays({"plug", "ext4k"}));
    // Back in the layout with the preferred encoding, then the app puts the choice back.
    EXPECT_TRUE(switchedToTheChoice(since)) << app.log();
    EXPECT_EQ(colorModeOf("ext4k"), "YCbCr444_LimitedRange 10");
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
