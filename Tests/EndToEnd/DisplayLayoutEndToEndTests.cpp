#include <gtest/gtest.h>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/UserDefaults.hpp"

// The app with the simulated machine's own disconnect and the cursor crossing, driven by the
// real lumaren-sim and lumarenctl.
namespace lumaren::testing::e2e {
namespace {

const std::string kUuid1080 = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0003";

// The rows of `display list` for a display, by uuid (a held-off display has only that).
std::vector<nlohmann::json> rows(const std::string& uuid) {
    std::vector<nlohmann::json> out;
    const auto listed = ask({"display", "list"});
    if (listed.is_object() && listed.contains("displays"))
        for (const auto& d : listed["displays"])
            if (d.value("uuid", "") == uuid) out.push_back(d);
    return out;
}

std::optional<nlohmann::json> storedData(const std::string& key) {
    platform::UserDefaults defaults(defaultsFile());
    const auto data = defaults.dataForKey(key);
    if (!data) return std::nullopt;
    return nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
}

bool heldOut(const std::string& key) {
    return worldDisplay(key).value("heldOut", false);
}

TEST(DisplayLayoutEndToEnd, TheCursorCrossesBelowTheBuiltinPanelAndComesBack) {
    fs::create_directories(defaultsFile().parent_path());
    writeFile(defaultsFile(), nlohmann::json{{"lumaren.crossDisplayGaps", true}}.dump());
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(waitEvents("monitor.add", {}, 2).is_object()) << app.log();

    // Onto the 4K below the panel's bottom, then left: the window server stops the pointer at
    // the 4K's edge, and the app puts it on the panel's last row.
    auto since = lastEventSeq();
    sim({"mouse", "move", "1600", "1000"});
    sim({"mouse", "move", "1400", "1000"});
    const auto warped = waitEvent("pointer.warp", {}, since);
    ASSERT_TRUE(warped.is_object()) << app.log();
    EXPECT_EQ(warped["to"], nlohmann::json({1511, 981}));

    // Pushing back returns it where it left.
    sim({"mouse", "move", "1560", "981"});
    const auto back = waitEvent("pointer.warp", {}, warped["seq"]);
    ASSERT_TRUE(back.is_object()) << app.log();
    EXPECT_EQ(back["to"], nlohmann::json({1512, 1000}));
    EXPECT_EQ(eventsOf("pointer.warp").size(), 2u);
    const auto shown = run(LUMAREN_SIM_PATH, {"show"}, appEnvironment());
    EXPECT_EQ(nlohmann::json::parse(shown.out)["input"]["pointer"], nlohmann::json({1512, 1000}));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(DisplayLayoutEndToEnd, TheBuiltinIsParkedWhileDockedAcrossACrashAndBackWhenUndocked) {
    fs::create_directories(defaultsFile().parent_path());
    writeFile(defaultsFile(), nlohmann::json{{"lumaren.disconnectBuiltinWhenDocked", true}}.dump());
    std::string builtinUuid;
    {
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        ASSERT_TRUE(app.waitForLog("the built-in display is parked while docked")) << app.log();
        EXPECT_TRUE(heldOut("int"));
        ASSERT_TRUE(whenFilesChange(defaultsFile().parent_path(), [] {
            return storedData("lumaren.PhysicalParkedDisconnect").has_value();
        }));
        builtinUuid = storedData("lumaren.PhysicalParkedDisconnect")->value("uuid", "");
        ASSERT_FALSE(builtinUuid.empty());
        ASSERT_TRUE(rest());
        const auto r = rows(builtinUuid);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].value("connected", true), false);
        // A crash while it is out.
        EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
    }
    // The window server keeps it out; the restarted app lists it held off.
    EXPECT_TRUE(heldOut("int"));
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    // Adopted as it starts.
    auto r = rows(builtinUuid);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value("connected", true), false);
    EXPECT_TRUE(heldOut("int"));

    // Undocked: it comes back.
    sim({"unplug", "ext4k"});
    sim({"unplug", "ext1080"});
    ASSERT_TRUE(app.waitForLog("the parked built-in display is back")) << app.log();
    EXPECT_FALSE(heldOut("int"));
    ASSERT_TRUE(rest());
    r = rows(builtinUuid);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value("connected", false), true);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(DisplayLayoutEndToEnd, AStoredRecordOfAnUnpluggedDisplayLeavesOnceItIsBack) {
    sim({"unplug", "ext1080"});
    {
        platform::UserDefaults defaults(defaultsFile());
        const auto text = nlohmann::json::array({{{"uuid", kUuid1080},
                                                  {"displayID", 3},
                                                  {"name", "SIM-24FHD"},
                                                  {"width", 1920},
                                                  {"height", 1080},
                                                  {"returnInput", 17}}})
                              .dump();
        defaults.setData("lumaren.PhysicalDisconnectedUUIDs",
                         platform::Data(text.begin(), text.end()));
    }
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    // Listed held off from the start.
    ASSERT_EQ(rows(kUuid1080).size(), 1u) << app.log();
    EXPECT_EQ(rows(kUuid1080)[0].value("connected", true), false);

    sim({"plug", "ext1080"});
    // The app has heard of the display and come to rest behind it.
    ASSERT_TRUE(rest());
    const auto r = rows(kUuid1080);
    ASSERT_EQ(r.size(), 1u) << app.log();
    EXPECT_EQ(r[0].value("connected", false), true) << app.log();
    EXPECT_TRUE(whenFilesChange(defaultsFile().parent_path(), [] {
        return storedData("lumaren.PhysicalDisconnectedUUIDs") == nlohmann::json::array();
    }));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
