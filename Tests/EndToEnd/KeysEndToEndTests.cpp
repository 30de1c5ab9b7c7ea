#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include "EndToEnd/AppProcess.hpp"
#include "EndToEnd/WindowCapture.hpp"
#include "EndToEnd/Xvfb.hpp"
#include "Platform/Runtime/Paths.hpp"

namespace lumaren::testing::e2e {
namespace {

// The built-in panel's brightness as the system set it next after record `since`, in percent.
double panelSet(std::uint64_t since) {
    const auto set = waitEvent("brightness.native", {"display=1"}, since);
    return set.is_object() ? set.value("value", -1.0) * 100 : -1;
}

int speakerVolume(const std::string& key) {
    return worldDisplay(key).value("/i2c/monitor/vcp/0x62/current"_json_pointer, -1);
}

// The element of that name with the widest frame among one window's (a field, not its label).
std::optional<Element> widest(const std::string& window, const std::string& name) {
    std::optional<Element> found;
    for (const auto& e : elements(window))
        if (e.name == name && (!found || e.width > found->width)) found = e;
    return found;
}

TEST(KeysEndToEnd, BrightnessAndVolumeKeysDriveTheMonitorsAndPassToTheSystemWithoutTrust) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(monitorsOnDDC(app));
    ASSERT_TRUE(app.waitForLog("key tap armed")) << app.log();

    // Over the 4K the key is the app's: 70 steps to 75.
    auto since = lastEventSeq();
    sim({"mouse", "move", "2000", "500"});
    sim({"key", "144"});
    EXPECT_TRUE(monitorTook(2, 75, since));

    // Over the built-in it passes, and the system steps its panel by a sixteenth.
    sim({"mouse", "move", "700", "400"});
    const double before = brightnessOf("1");
    since = lastEventSeq();
    sim({"key", "144"});
    const double stepped = (std::floor(before / 6.25 + 0.001) + 1) * 6.25;
    EXPECT_NEAR(panelSet(since), stepped, 1e-9);

    // The sound on the 4K: the volume keys drive its speakers.
    sim({"audio", "default", "SIM-27U4K"});
    for (const auto& [key, volume] :
         std::vector<std::pair<std::string, int>>{{"volume-up", 31}, {"mute", 0}, {"mute", 31}}) {
        since = lastEventSeq();
        sim({"media", key});
        EXPECT_TRUE(waitEvent("ddc.vcp",
                              {"display=2", "op=set", "code=98", "value=" + std::to_string(volume)},
                              since)
                        .is_object())
            << key;
        EXPECT_EQ(speakerVolume("ext4k"), volume) << key;
    }

    // Without the trust the tap goes and every key reaches the system.
    sim({"trust", "off"});
    EXPECT_TRUE(app.waitForLog("tearing the key tap down")) << app.log();
    sim({"mouse", "move", "2000", "500"});
    since = lastEventSeq();
    sim({"key", "144"});
    EXPECT_NEAR(panelSet(since), stepped + 6.25, 1e-9);
    EXPECT_EQ(monitorBrightness("ext4k"), 75);
    sim({"trust", "on"});
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// Pressed four times with the pointer on the 4K, brightness up steps it four times: the app
// reports four rising levels and the monitor takes four rising values, however its whole steps
// round each level down.
TEST(KeysEndToEnd, FourPressesOfBrightnessUpOverThe4KReadFourRisingLevels) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(monitorsOnDDC(app));
    ASSERT_TRUE(app.waitForLog("key tap armed")) << app.log();
    auto since = lastEventSeq();
    ASSERT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "2", "50"}).code, 0);
    ASSERT_TRUE(monitorTook(2, 50, since));
    sim({"mouse", "move", "2000", "500"});
    ASSERT_TRUE(rest());

    // 56.25, 62.5, 68.75 and 75 % of the monitor's 100 steps.
    const int wire[] = {56, 62, 68, 75};
    std::vector<double> levels;
    std::vector<int> taken;
    for (const int value : wire) {
        since = lastEventSeq();
        sim({"media", "brightness-up"});
        // The press's value on the wire (a press that stalls writes the last one again), and the
        // app at rest behind it.
        EXPECT_TRUE(monitorTook(2, value, since, 20)) << "no write of " << value;
        ASSERT_TRUE(rest());
        levels.push_back(brightnessOf("2"));
        taken.push_back(monitorBrightness("ext4k"));
    }
    EXPECT_EQ(levels, (std::vector<double>{56.25, 62.5, 68.75, 75}));
    EXPECT_EQ(taken, (std::vector<int>{56, 62, 68, 75}));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// The system's keys reach the app's key window: escape closes the open panel. A press on the
// settings window makes the app active with that window key, as the OS does: the panel over it
// resigns and closes, and the shortcut recorder pressed records the next key with no
// activation asked for.
TEST(KeysEndToEnd, EscapeClosesThePanelAndAPressOnTheSettingsWindowGivesItTheKeyboard) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app)) << app.log();
    sim({"key", "53"});
    ASSERT_TRUE(settle("panel", {"hidden"})) << sim({"events"}) << app.log();

    // The settings window on its shortcuts page, then the panel on the 4K, clear of it.
    ASSERT_NO_FATAL_FAILURE(openSettingsPage(app, "Keyboard Shortcuts"));
    const auto page = settle("settings", {"element", "Toggle HiDPI"});
    ASSERT_TRUE(page && !page->elements.empty()) << sim({"elements", "settings"});
    const auto row = page->elements.front();
    ASSERT_TRUE(openPanel(app, "2")) << app.log();

    pressOn(row);
    EXPECT_TRUE(settle("panel", {"hidden"})) << sim({"windows"}) << app.log();
    sim({"key", "control+option+46"});
    EXPECT_TRUE(settle("settings", {"element", "Toggle HiDPI", "described", "\u2303\u2325M"}))
        << sim({"elements", "settings"}) << app.log();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// A press on a field of the settings window gives it the keyboard, as a person's click does, also
// from under the open panel: the keys typed next go into it (here the name of a stored virtual
// display, which Return stores), and Tab then moves on with the accent ring around the control it
// reaches.
TEST(KeysEndToEnd, APressOnASettingsFieldGivesItTheKeysTypedNext) {
    seedVirtualDisplayRecords(kStudioRecord);
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_NO_FATAL_FAILURE(openSettingsPage(app, "Virtual Displays"));
    const auto page = settle("settings", {"element", "Studio", "element", "Name"});
    ASSERT_TRUE(page) << sim({"elements", "settings"});
    // A field, not its label (nor the sidebar's row of that name).
    const auto field = widest("settings", "Name");
    ASSERT_TRUE(field);

    // The panel over the window takes the keyboard; the press takes it back, and the panel
    // resigns.
    ASSERT_TRUE(openPanel(app, "2")) << app.log();
    pressOn(*field);
    ASSERT_TRUE(settle("panel", {"hidden"})) << sim({"windows"}) << app.log();
    for (const char* key : {"0", "11", "8", "36"}) sim({"key", key});  // a, b, c, Return
    ASSERT_TRUE(rest());
    std::string name;
    for (const auto& v : ask({"virtual", "list"}).value("virtualDisplays", nlohmann::json::array()))
        name = v.value("name", "");
    EXPECT_EQ(name, "Studioabc") << ask({"virtual", "list"}).dump();

    // Tab: on to the next control, with the ring around it in the window's picture.
    sim({"key", "48"});
    const auto shown = settle("settings", {"shown"});
    ASSERT_TRUE(shown && shown->window);
    const auto picker = widest("settings", "Resolution");
    ASSERT_TRUE(picker) << sim({"elements", "settings"});
    const QImage picture = captureWindow("settings", "settings-tab");
    ASSERT_FALSE(picture.isNull());
    const auto& control = *picker;
    const QRect inWindow(int(control.x - shown->window->x), int(control.y - shown->window->y),
                         int(control.width), int(control.height));
    int ring = 0;
    for (int y = inWindow.top() - 3; y <= inWindow.bottom() + 3; ++y)
        for (int x = inWindow.left() - 3; x <= inWindow.right() + 3; ++x) {
            if (inWindow.adjusted(1, 1, -1, -1).contains(x, y) || !picture.valid(x, y)) continue;
            const QColor c = picture.pixelColor(x, y);
            if (c.blue() > 150 && c.blue() > c.red() + 60) ++ring;
        }
    EXPECT_GT(ring, 20) << "no ring around the control Tab reached";
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// Keys go where a person's go, in turn from one `key`: with a menu of the panel open the menu
// takes them, so escape closes the menu alone and the panel stays open; typed into a field of the
// settings window they give the characters a person's give, Shift and Space included.
// Offscreen and on an X server.
TEST(KeysEndToEnd, KeysGoWhereAPersonsGo) {
    const struct {
        const char* what;
        std::function<void(const App&)> run;
    } rows[] = {
        {"escape with a preset's menu open",
         [](const App& app) {
             ASSERT_TRUE(openPanel(app)) << app.log();
             ASSERT_TRUE(pressNamed(app, "Preset options")) << sim({"elements", "panel"});
             ASSERT_TRUE(settle("menu", {"shown"}, 20)) << sim({"windows"});
             sim({"key", "53"});
             EXPECT_TRUE(settle("menu", {"hidden"})) << sim({"windows"});
             EXPECT_TRUE(settle("panel", {"shown", "element", "Desk"})) << sim({"windows"});
             // The next one is the panel's.
             sim({"key", "53"});
             EXPECT_TRUE(settle("panel", {"hidden"})) << sim({"windows"});
         }},
        {"typing into a settings field",
         [](const App& app) {
             ASSERT_NO_FATAL_FAILURE(openSettingsPage(app, "Virtual Displays"));
             ASSERT_TRUE(settle("settings", {"element", "Studio", "element", "Name"}))
                 << sim({"elements", "settings"});
             const auto field = widest("settings", "Name");
             ASSERT_TRUE(field);
             pressOn(*field);
             // a, Space, Shift-W, Shift-2, Return (which stores the name).
             sim({"key", "0", "49", "shift+13", "shift+19", "36"});
             ASSERT_TRUE(rest());
             std::string name;
             for (const auto& v :
                  ask({"virtual", "list"}).value("virtualDisplays", nlohmann::json::array()))
                 name = v.value("name", "");
             EXPECT_EQ(name, "Studioa W@") << ask({"virtual", "list"}).dump();
         }},
    };
    for (const auto& place : placesOffscreenAndOnX()) {
        SCOPED_TRACE(place.name);
        seedVirtualDisplayRecords(kStudioRecord);
        const auto presets = lumaren::platform::Paths::dataHome() / "Lumaren" / "presets.json";
        fs::create_directories(presets.parent_path());
        lumaren::testing::writeFile(presets, R"([{"id":"AAAAAAAA-0000-4000-8000-000000000001",)"
                                             R"("name":"Desk","icon":"display","displays":[]}])");
        AppIn in(place);
        ASSERT_TRUE(in.answering()) << in.log();
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            row.run(*in.app);
        }
        EXPECT_EQ(in.app->stop(SIGTERM), 128 + SIGTERM) << in.log();
    }
}

}  // namespace
}  // namespace lumaren::testing::e2e
