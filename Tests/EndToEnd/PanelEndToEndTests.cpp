// The panel a person opens: the app on a world, a click on its menu-bar item, the panel in the
// window list under the item and its capture; a second click closes it, a click on another
// display's twin opens it there.
#include <gtest/gtest.h>

#include <QImage>
#include <sstream>

#include "EndToEnd/AppProcess.hpp"
#include "EndToEnd/Xvfb.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/SimSocket.hpp"
#include "Support/GoldenImage.hpp"

namespace lumaren::testing::e2e {
namespace {

std::optional<WindowLine> panelLine() {
    return windowLine("Lumaren panel");
}

TEST(PanelEndToEnd, TheItemOpensThePanelUnderItAndClosesIt) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    // Built off screen once the start has run: listed, and transparent.
    ASSERT_TRUE(settle("panel", {"hidden"})) << app.log();
    ASSERT_TRUE(panelLine().has_value()) << sim({"windows"});

    sim({"click-item", "1"});
    ASSERT_TRUE(settle("panel", {"shown"})) << sim({"windows"}) << app.log();
    const auto shown = *panelLine();
    EXPECT_EQ(shown.width, 388);
    // Hung from the built-in's menu bar (global space, y down): just under its top edge.
    EXPECT_LT(shown.y, 60);
    EXPECT_LT(shown.x + shown.width, 1512);

    const auto file = sandbox() / "tmp" / "panel.png";
    sim({"capture", "panel", file.string()});
    const QImage captured(QString::fromStdString(file.string()));
    ASSERT_FALSE(captured.isNull());
    EXPECT_EQ(captured.width(), 388);
    // The displays' headers, every section closed, and the global rows.
    EXPECT_TRUE(GoldenImage::matches(captured, "panel-live-global-rows"));

    // A second click on the same item closes it.
    sim({"click-item", "1"});
    EXPECT_TRUE(settle("panel", {"hidden"})) << sim({"windows"});

    // A click on the 4K's twin opens it on the 4K.
    sim({"click-item", "2"});
    ASSERT_TRUE(settle("panel", {"shown"})) << sim({"windows"}) << app.log();
    EXPECT_GT(panelLine()->x, 1512);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// The system announces a switch of its look a moment after it is thrown; a wait covers that
// moment, so what is captured after it is the panel in the dark look.
TEST(PanelEndToEnd, AWaitAfterTheDarkSwitchCapturesTheDarkLook) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(settle("panel", {"hidden"})) << app.log();
    sim({"click-item", "1"});
    ASSERT_TRUE(settle("panel", {"shown"})) << sim({"windows"}) << app.log();

    // Straight to the machine, as lumaren-sim sends them, one right after the other: the wait
    // starts well within the moment before the announcement.
    const auto socket = sim::WorldFiles::resolve().socket();
    const auto ask = [&](const std::vector<std::string>& words) {
        const auto answer = sim::sendSimCommand(socket, words, 60);
        EXPECT_TRUE(answer && answer->status == 0)
            << words[0] << ": " << (answer ? answer->error : answer.error());
    };
    ask({"effects", "dark", "on"});
    ask({"wait", "--timeout", "60"});
    const auto file = sandbox() / "tmp" / "panel-dark.png";
    ask({"capture", "panel", file.string()});
    const QImage captured(QString::fromStdString(file.string()));
    ASSERT_FALSE(captured.isNull());
    EXPECT_TRUE(GoldenImage::matches(captured, "panel-live-global-rows-dark"));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// Twelve presets run the panel's column past its height cap. A monitor plugged in while the panel
// is open, and unplugged again, puts its section in and takes it out, and the column stays where
// it is: the first row in view is the same row at the same place throughout.
TEST(PanelEndToEnd, AMonitorPluggedAndUnpluggedWhileThePanelIsOpenLeavesTheColumnWhereItIs) {
    const auto folder = lumaren::platform::Paths::dataHome() / "Lumaren";
    fs::create_directories(folder);
    nlohmann::json presets = nlohmann::json::array();
    for (int i = 1; i <= 12; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "AAAAAAAA-0000-4000-8000-%012d", i);
        presets.push_back({{"id", id},
                           {"name", "Preset " + std::to_string(i)},
                           {"icon", "display"},
                           {"colorName", "blue"},
                           {"displays", nlohmann::json::array()}});
    }
    lumaren::testing::writeFile(folder / "presets.json", presets.dump());

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app)) << app.log();
    // The first row in view under the shell.
    const auto firstRow = [](const std::vector<Element>& listed) {
        for (const auto& e : listed)
            if (e.name != "Panel shell") return e;
        return Element{};
    };
    const auto before = firstRow(elements("panel"));
    ASSERT_EQ(before.name, "Display: Built-in Display, main display, collapsed")
        << sim({"elements", "panel"});
    ASSERT_TRUE(element("panel", "Preset 12") == std::nullopt) << "the column fits: no fold";

    const std::string plugged = "Display: SIM-34UW, collapsed";
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"plug", "uw34"}, {"unplug", "uw34"}, {"plug", "uw34"}}) {
        SCOPED_TRACE(step[0]);
        sim(step);
        const auto shown =
            settle("panel", {step[0] == "plug" ? "element" : "gone", plugged, "shown"});
        ASSERT_TRUE(shown) << sim({"elements", "panel"}) << app.log();
        const auto now = firstRow(elements("panel"));
        EXPECT_EQ(now.name, before.name) << sim({"elements", "panel"});
        EXPECT_EQ(now.y, before.y);
    }
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// With a display server the panel is a real X11 window: a click on the item maps it. Xvfb runs
// no compositing manager, so it is the opaque shell alone, 308 wide, with no shadow margin.
TEST(PanelEndToEnd, RealX11WindowUnderXvfb) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not come up";
    App app(server.appEnvironment());
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(settle("panel")) << app.log();
    sim({"click-item", "1"});
    // The X server is asked once the app is at rest with the panel shown.
    ASSERT_TRUE(settle("panel", {"shown"})) << app.log();
    bool mapped = false;
    for (const auto& w : server.windowsNamed("Lumaren panel"))
        mapped = mapped || (w.viewable && w.width == 308);
    EXPECT_TRUE(mapped) << app.log();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// The demonstration snapshot: one pass without the machine, a PNG of the fully expanded panel
// over the sample displays (each display's section and the global rows), or of a settings page,
// or status 2 and no file.
TEST(PanelEndToEnd, TheDemonstrationSnapshotWritesThePanelOrNothing) {
    const auto dir = sandbox() / "tmp" / "snapshots";
    fs::create_directories(dir);
    const bool world = fs::exists(worldFile()), socket = fs::exists(socketFile());
    const struct {
        const char* what;
        std::optional<std::string> state;
        fs::path file;
        int status;
    } cases[] = {
        {"the panel", std::nullopt, dir / "p.png", 0},
        {"\"settings\" without the dash is the panel", "settings", dir / "s.png", 0},
        {"a missing folder", std::nullopt, dir / "missing" / "p.png", 2},
        {"the settings sidebar at full height", "settings-general", dir / "g.png", 0},
        // The pages agree with the app: the bundle's version on About, the editor and the
        // edge-crossing row on Arrangement (made before any panel was).
        {"the about page", "settings-about", dir / "a.png", 0},
        {"the arrangement page", "settings-arrangement", dir / "r.png", 0},
        // The external display's profile picker on the profile its colour group names, though
        // the page is drawn without being shown.
        {"the colors page", "settings-colors", dir / "c.png", 0},
    };
    for (const auto& c : cases) {
        auto environment = appEnvironment();
        environment["JQV_DEMO"] = "1";
        environment["JQV_SNAPSHOT"] = c.file.string();
        environment["JQV_DEMO_STATE"] = c.state;
        const auto done = run(LUMAREN_APP_PATH, {}, environment);
        EXPECT_EQ(done.code, c.status) << c.what << "\n" << done.err;
        EXPECT_EQ(fs::exists(c.file), c.status == 0) << c.what;
        if (c.status != 0) continue;
        const QImage image(QString::fromStdString(c.file.string()));
        ASSERT_FALSE(image.isNull()) << c.what;
        const bool settings = c.state && c.state->starts_with("settings-");
        EXPECT_EQ(image.width(), settings ? 920 : 308) << c.what;
        EXPECT_TRUE(GoldenImage::matches(
            image, settings ? "settings-demo-" + c.state->substr(9) : "panel-demo-snapshot"))
            << c.what;
    }
    // Nothing of the machine: no world, no socket.
    EXPECT_EQ(fs::exists(worldFile()), world);
    EXPECT_EQ(fs::exists(socketFile()), socket);
}

// Without a snapshot the demonstration keeps running with the panel shown.
TEST(PanelEndToEnd, TheInteractiveDemonstrationKeepsThePanelOpen) {
    App demo(std::map<std::string, std::optional<std::string>>{{"JQV_DEMO", "1"}});
    ASSERT_TRUE(demo.waitForLog("Demonstration mode")) << demo.log();
    EXPECT_FALSE(demo.exited()) << demo.log();
    EXPECT_EQ(demo.stop(SIGTERM), 128 + SIGTERM) << demo.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
