// The settings window a person opens from the panel: a home holding one virtual-display record,
// the panel opened from the menu bar, Tools and Virtual Displays opened, and a click on "Manage
// Virtual Displays…". The panel fades out, the settings window comes up on its virtual-display
// page with the app a regular one, and its capture and named elements are the page's. Opened
// from the panel's "Settings…", it follows each switch of the system's look.
#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <fstream>

#include "EndToEnd/WindowCapture.hpp"
#include "LumarenApp/views/foundation/ApplicationAppearance.hpp"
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

// The machine announces a look switch a moment after it, and the window draws the new look only
// once the app has read it and repainted: the wait covers all of that, so the capture it takes
// shows the look just set, each time. Its background is the dark palette's window colour in the
// dark look and a light colour in the light one.
TEST(SettingsWindowEndToEnd, TheCaptureAWaitTakesShowsTheLookJustSet) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app)) << app.log();
    const auto settings = element("panel", "Settings\u2026");
    ASSERT_TRUE(settings) << sim({"elements", "panel"}) << app.log();
    click(*settings);
    ASSERT_TRUE(settle("settings", {"shown"})) << sim({"windows"}) << app.log();

    const QColor darkWindow = ApplicationAppearance::darkPalette().color(QPalette::Window);
    for (int round = 1; round <= 8; ++round)
        for (const bool dark : {true, false}) {
            const std::string look = dark ? "dark" : "light";
            sim({"effects", "dark", dark ? "on" : "off"});
            const auto file =
                sandbox() / "tmp" / ("look-" + std::to_string(round) + "-" + look + ".png");
            ASSERT_TRUE(settle("settings", {"shown", "--capture", file.string()})) << app.log();
            const QImage captured(QString::fromStdString(file.string()));
            ASSERT_FALSE(captured.isNull()) << file;
            // Below the page's last group, away from the sidebar.
            const QColor background =
                captured.pixelColor(captured.width() - 20, captured.height() - 20);
            if (dark)
                EXPECT_EQ(background.rgb(), darkWindow.rgb())
                    << "round " << round << ", dark: " << background.name().toStdString();
            else
                EXPECT_GE(background.lightness(), 128)
                    << "round " << round << ", light: " << background.name().toStdString();
        }
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
