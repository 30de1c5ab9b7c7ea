// The settings window a person opens from the panel: a home holding one virtual-display record,
// the panel opened from the menu bar, Tools and Virtual Displays opened, and a click on "Manage
// Virtual Displays…". The panel fades out, the settings window comes up on its virtual-display
// page with the app a regular one, and its capture and named elements are the page's.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "EndToEnd/WindowCapture.hpp"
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

}  // namespace
}  // namespace lumaren::testing::e2e
