// The app's life with real processes: modes put back after a wake, a global hot key, the login
// item of a first launch, and a clean start's output.
#include <gtest/gtest.h>

#include "EndToEnd/AppProcess.hpp"
#include "LumarenApp/settings/KeyboardShortcut.hpp"
#include "Platform/Runtime/Base64.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"

namespace lumaren::testing::e2e {
namespace {

// The id of the 4K's listed mode of that size and density.
std::int32_t modeOf(const sim::World& world, std::uint32_t width, std::uint32_t height,
                    float density) {
    for (const auto& m : world.findKey("ext4k")->modes)
        if (m.listed && !m.lowResDup && m.width == width && m.height == height &&
            m.density == density && m.refresh == 60)
            return m.id;
    ADD_FAILURE() << "no mode " << width << "x" << height;
    return 0;
}

// The mode the display's configuration gives it, session before permanent.
std::optional<std::int32_t> sessionMode(const std::string& key) {
    const auto d = worldDisplay(key);
    for (const auto* scope : {"/config/session/mode", "/config/permanent/mode"}) {
        const auto p = nlohmann::json::json_pointer(scope);
        if (d.contains(p) && d[p].is_number()) return d[p].get<std::int32_t>();
    }
    return std::nullopt;
}

void writeWorld(const sim::World& world) {
    writeFile(worldFile(), sim::worldToJson(world).dump());
}

TEST(LifecycleEndToEnd, AModeResetBySleepComesBackAfterTheWake) {
    auto world = sim::defaultWorld();
    const auto mode = modeOf(world, 2560, 1440, 1.0f);
    world.findKey("ext4k")->config.session.mode = mode;
    writeWorld(world);
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_EQ(sessionMode("ext4k"), mode);
    // Give the app's first inventory time to settle: the modes are remembered at sleep.
    ASSERT_TRUE(app.waitForLog("synced:")) << app.log();
    sim({"sleep"});
    // The app has heard of the sleep, both notifications of it, before the wake: one heard late
    // would remember the mode the wake reset.
    ASSERT_TRUE(rest()) << app.log();
    sim({"wake", "--mode-reset", "ext4k"});
    EXPECT_NE(sessionMode("ext4k"), mode);
    // Pass 1 puts it back a moment after the wake.
    ASSERT_TRUE(app.waitForLog("display 2: mode restore after wake ok")) << app.log();
    EXPECT_EQ(sessionMode("ext4k"), mode) << app.log();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(LifecycleEndToEnd, TheHiDPIShortcutSwitchesTheDisplayUnderThePointerAndBack) {
    auto world = sim::defaultWorld();
    const auto hidpi = modeOf(world, 1920, 1080, 2.0f);
    const auto plain = modeOf(world, 1920, 1080, 1.0f);
    writeWorld(world);
    {
        platform::UserDefaults defaults(platform::UserDefaults::defaultFile());
        const auto text = KeyboardShortcut{4, 0x0900, "H"}.toJSON().dump();
        defaults.setData("lumaren.hidpiShortcut", platform::Data(text.begin(), text.end()));
        ASSERT_TRUE(defaults.flush());
    }
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(app.waitForLog("synced: 1 hotkey(s) registered")) << app.log();
    sim({"mouse", "move", "2000", "500"});  // over the 4K
    // Each switch is a display transaction of the app's; the mode is looked at after each.
    const auto key = [&] { sim({"key", "command+option+4"}); };
    auto since = lastEventSeq();
    key();
    EXPECT_TRUE(afterTransactions(since, [&] { return sessionMode("ext4k") == plain; }))
        << app.log();
    since = lastEventSeq();
    key();
    EXPECT_TRUE(afterTransactions(since, [&] { return sessionMode("ext4k") == hidpi; }))
        << app.log();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(LifecycleEndToEnd, AFirstLaunchMakesTheBundlesAppALoginItemUnlessRefused) {
    const auto entry = sandbox() / "config" / "autostart" / "lumaren.desktop";
    {
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        ASSERT_TRUE(whenFilesChange(entry.parent_path(), [&] { return fs::exists(entry); }));
        const auto text = readFile(entry);
        EXPECT_NE(text.find("Exec=\"" + fs::canonical(LUMAREN_APP_PATH).string() + "\""),
                  std::string::npos)
            << text;
        EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
        // A clean start prints only the app's own lines: Qt's own messages are among them
        // under their own category.
        std::istringstream lines(app.log());
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(line.find("[com.orlvane.lumaren:"), std::string::npos) << line;
    }
    // A fresh user whose system refuses the item: none, and not a word about it.
    fs::remove_all(sandbox() / "config");
    fs::remove(worldFile());
    auto world = sim::defaultWorld();
    world.faults["login.register"] = {"refuse", std::nullopt};
    writeWorld(world);
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(app.waitForLog("synced:")) << app.log();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(app.log().find("login"), std::string::npos) << app.log();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
