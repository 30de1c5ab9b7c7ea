// The settings window a person opens from the panel: a home holding one virtual-display record,
// the panel opened from the menu bar, Tools and Virtual Displays opened, and a click on "Manage
// Virtual Displays…". The panel fades out, the settings window comes up on its virtual-display
// page with the app a regular one, and its capture and named elements are the page's. On an X
// server, the quit question asked over the settings window and the panel is a modal window of
// the app's own.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <sstream>

#include "EndToEnd/WindowCapture.hpp"
#include "EndToEnd/Xvfb.hpp"
#include "Support/GoldenImage.hpp"

namespace lumaren::testing::e2e {
namespace {

std::string activationPolicy() {
    const auto w = nlohmann::json::parse(sim({"show"}), nullptr, false);
    return w.is_object() ? w["live"].value("activationPolicy", "") : "";
}

TEST(SettingsWindowEndToEnd, ManageVirtualDisplaysOpensTheSettingsWindowOnItsPage) {
    seedVirtualDisplayRecords(kStudioRecord);

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(settle("panel")) << app.log();
    // A menu-bar app until a window of its own comes up.
    EXPECT_EQ(activationPolicy(), "accessory");
    EXPECT_FALSE(windowLine("Lumaren settings").has_value());

    ASSERT_TRUE(openPanel(app)) << app.log();
    for (const std::string name : {"Tools, collapsed", "Virtual Displays, collapsed"})
        ASSERT_TRUE(clickNamed(app, name)) << name << "\n"
                                           << sim({"elements", "panel"}) << app.log();
    // The last click closes the panel: nothing to wait on but what it opens.
    const auto manage = element("panel", "Manage Virtual Displays\u2026");
    ASSERT_TRUE(manage) << sim({"elements", "panel"}) << app.log();
    click(*manage);

    // The panel fades out and the settings window takes its place, with the app regular.
    EXPECT_TRUE(settle("panel", {"hidden"})) << sim({"windows"}) << app.log();
    // Its named elements: the sidebar's pick and the page's record.
    const auto shown =
        settle("settings", {"shown", "element", "Virtual Displays", "element", "Studio"});
    ASSERT_TRUE(shown && shown->window) << sim({"windows"}) << app.log();
    const auto window = *shown->window;
    EXPECT_EQ(window.width, 920);
    EXPECT_EQ(window.height, 640);
    EXPECT_EQ(activationPolicy(), "regular") << sim({"show"});
    for (const auto& e : elements("settings")) {
        EXPECT_GE(e.x, window.x - 1) << e.name;
        EXPECT_LE(e.x + e.width, window.x + window.width + 1) << e.name;
    }

    const QImage page = steadyCapture("settings", "settings");
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.width(), 920);
    EXPECT_TRUE(GoldenImage::matches(page, "settings-live-virtual"));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// On an X server the quit question is a real alert, and a window of the app like the others:
// listed above them all and captured as drawn, with the keyboard, and modal: a press on the
// settings window or on the panel under it goes nowhere (no page turns, no second question),
// while the alert's own buttons answer it. Cancel leaves the app running with the panel open;
// Quit ends it.
TEST(SettingsWindowEndToEnd, OnAnXServerTheQuitQuestionIsAModalWindowOfTheApp) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    AppIn in({"X server", true});
    ASSERT_TRUE(in.answering()) << in.log();
    const auto& app = *in.app;
    ASSERT_NO_FATAL_FAILURE(openSettingsPage(app, "General"));
    ASSERT_TRUE(settle("settings", {"element", "Launch at Login"}))
        << sim({"elements", "settings"});
    ASSERT_TRUE(openPanel(app)) << app.log();
    const auto quit = element("panel", "Quit Lumaren");
    const auto sidebar = element("settings", "Displays");
    ASSERT_TRUE(quit && sidebar) << sim({"elements", "panel"}) << sim({"elements", "settings"});

    const auto since = lastEventSeq();
    click(*quit);
    const auto asked =
        settle("alert", {"shown", "element", "Quit Lumaren?", "element", "Cancel"}, 20);
    ASSERT_TRUE(asked && asked->window) << sim({"windows"}) << app.log();
    for (const char* other : {"Lumaren panel", "Lumaren settings"}) {
        const auto line = windowLine(other);
        ASSERT_TRUE(line) << other;
        EXPECT_GT(asked->window->layer, line->layer) << other;
    }
    EXPECT_TRUE(waitEvent("window.key", {"window=" + std::to_string(asked->window->number)}, since)
                    .is_object());
    const QImage picture = captureWindow("alert", "quit-alert");
    EXPECT_EQ(picture.width(), int(asked->window->width));

    // Presses on the app's other windows go nowhere.
    click(*sidebar);
    click(*quit);
    ASSERT_TRUE(rest());
    EXPECT_EQ(eventsOf("mouse.blocked").size(), 4u);  // two presses, two releases
    EXPECT_TRUE(element("settings", "Launch at Login")) << "the page turned under the alert";
    std::istringstream listed(sim({"windows"}));
    int alerts = 0;
    for (std::string line; std::getline(listed, line);)
        alerts += line.find("Lumaren alert") != std::string::npos;
    EXPECT_EQ(alerts, 1) << "a second question under the first";

    // Its buttons answer it.
    const auto cancel = element("alert", "Cancel");
    ASSERT_TRUE(cancel);
    click(*cancel);
    EXPECT_TRUE(settle("alert", {"hidden"})) << sim({"windows"});
    EXPECT_TRUE(settle("panel", {"shown"})) << sim({"windows"});
    click(*quit);
    const auto again = settle("alert", {"shown", "element", "Quit"});
    ASSERT_TRUE(again && !again->elements.empty()) << sim({"windows"}) << app.log();
    click(again->elements.front());
    // No signal: the app ends of its own accord, with 0.
    EXPECT_EQ(in.app->stop(0), 0) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
