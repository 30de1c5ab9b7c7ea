// The settings window a person opens from the panel: a home holding one virtual-display record,
// the panel opened from the menu bar, Tools and Virtual Displays opened, and a click on "Manage
// Virtual Displays…". The panel fades out, the settings window comes up on its virtual-display
// page with the app a regular one, and its capture and named elements are the page's. The
// questions the app asks are windows of its own, each modal to what it asks about.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <iostream>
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
        ASSERT_TRUE(pressNamed(app, name)) << name << "\n"
                                           << sim({"elements", "panel"}) << app.log();
    // The last click closes the panel: nothing to wait on but what it opens.
    const auto manage = element("panel", "Manage Virtual Displays\u2026");
    ASSERT_TRUE(manage) << sim({"elements", "panel"}) << app.log();
    pressOn(*manage);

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

// Each question the app asks is a window of the app like the others, listed above what it asks
// about and captured as drawn, and modal to that alone, while its own buttons answer it. The
// quit question is an alert (only on an X server: without one it takes its safe answer) above
// all of the app's windows, with the keyboard, and modal to the whole app: a press on the
// settings window or on the panel under it goes nowhere (no page turns, no second question).
// Cancel leaves the app running with the panel open; Quit ends it. The reset question of the
// settings window is a sheet of that window, a layer above it and under the floating panel,
// and keeps the presses from that window alone: the menu-bar item still opens the panel.
// Cancelled, the window's sidebar turns its page again.
TEST(SettingsWindowEndToEnd, EachQuestionIsAWindowModalToWhatItAsksAbout) {
    struct Question {
        const char* what;
        bool xServer;
        // The settings page it is asked over, and an element of that page.
        const char* page;
        const char* onPage;
        // The press that asks it: the window and the element.
        const char* askIn;
        const char* ask;
        // As the machine lists it: the window's name and its question.
        const char* window;
        const char* text;
        bool wholeApp;
        const char* capture;
    };
    const std::vector<Question> questions = {
        {"the quit question", true, "General", "Launch at Login", "panel", "Quit Lumaren", "alert",
         "Quit Lumaren?", true, "quit-alert"},
        {"the reset question", false, "Advanced", "Reset Settings\u2026", "settings",
         "Reset Settings\u2026", "sheet", "Reset Settings?", false, "reset-sheet"},
    };
    // The presses kept from a window since record `since` (the rows share one event log).
    const auto blockedSince = [](std::uint64_t since) {
        std::vector<nlohmann::json> out;
        for (auto& record : eventsOf("mouse.blocked"))
            if (record.value("seq", std::uint64_t{0}) > since) out.push_back(std::move(record));
        return out;
    };
    for (const auto& q : questions) {
        SCOPED_TRACE(q.what);
        if (q.xServer && !Xvfb::available()) {
            std::cerr << "Xvfb or xwininfo is not installed: " << q.what << " not asked\n";
            continue;
        }
        AppIn in({q.xServer ? "X server" : "offscreen", q.xServer});
        ASSERT_TRUE(in.answering()) << in.log();
        const auto& app = *in.app;
        ASSERT_NO_FATAL_FAILURE(openSettingsPage(app, q.page));
        ASSERT_TRUE(settle("settings", {"element", q.onPage})) << sim({"elements", "settings"});
        ASSERT_TRUE(openPanel(app)) << app.log();
        const auto ask = element(q.askIn, q.ask);
        const auto sidebar = element("settings", "Displays");
        ASSERT_TRUE(ask && sidebar) << sim({"elements", q.askIn}) << sim({"elements", "settings"});

        const auto since = lastEventSeq();
        pressOn(*ask);
        const auto asked = settle(q.window, {"shown", "element", q.text, "element", "Cancel"}, 20);
        ASSERT_TRUE(asked && asked->window) << sim({"windows"}) << app.log();
        const auto settings = windowLine("Lumaren settings");
        const auto panel = windowLine("Lumaren panel");
        ASSERT_TRUE(settings && panel) << sim({"windows"});
        EXPECT_GT(asked->window->layer, settings->layer);
        EXPECT_EQ(asked->window->layer > panel->layer, q.wholeApp) << sim({"windows"});
        if (q.wholeApp) {
            EXPECT_TRUE(
                waitEvent("window.key", {"window=" + std::to_string(asked->window->number)}, since)
                    .is_object());
        }
        const QImage picture = captureWindow(q.window, q.capture);
        EXPECT_EQ(picture.width(), int(asked->window->width));

        // A press on the settings window goes nowhere; one on the panel too while an alert is
        // up, and the menu-bar item's opens the panel under a sheet.
        pressOn(*sidebar);
        if (q.wholeApp) {
            pressOn(*ask);
        } else {
            EXPECT_TRUE(openPanel(app)) << "the item's press was kept from the panel";
        }
        ASSERT_TRUE(rest());
        const auto blocked = blockedSince(since);
        EXPECT_EQ(blocked.size(), q.wholeApp ? 4u : 2u);  // the presses and their releases
        for (const auto& record : blocked) {
            if (!q.wholeApp) {
                EXPECT_EQ(record.value("window", 0u), settings->number) << record;
            }
        }
        EXPECT_TRUE(element("settings", q.onPage)) << "the page turned under the question";
        std::istringstream listed(sim({"windows"}));
        int shown = 0;
        for (std::string line; std::getline(listed, line);)
            shown += line.find(std::string("Lumaren ") + q.window) != std::string::npos;
        EXPECT_EQ(shown, 1) << "a second question under the first";

        // Its buttons answer it.
        const auto cancel = element(q.window, "Cancel");
        ASSERT_TRUE(cancel);
        pressOn(*cancel);
        EXPECT_TRUE(settle(q.window, {"hidden"})) << sim({"windows"});
        if (!q.wholeApp) {
            EXPECT_TRUE(pressNamed(app, "Displays", "settings"));
            EXPECT_TRUE(settle("settings", {"gone", q.onPage})) << "the page did not turn";
            EXPECT_EQ(blockedSince(since).size(), 2u);
            EXPECT_EQ(in.app->stop(SIGTERM), 128 + SIGTERM) << app.log();
            continue;
        }
        EXPECT_TRUE(settle("panel", {"shown"})) << sim({"windows"});
        pressOn(*ask);
        const auto again = settle(q.window, {"shown", "element", "Quit"});
        ASSERT_TRUE(again && !again->elements.empty()) << sim({"windows"}) << app.log();
        pressOn(again->elements.front());
        // No signal: the app ends of its own accord, with 0.
        EXPECT_EQ(in.app->stop(0), 0) << app.log();
    }
}

}  // namespace
}  // namespace lumaren::testing::e2e
