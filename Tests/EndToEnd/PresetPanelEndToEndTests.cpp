// A preset applied from the panel a person opens: a home with one preset, a click on the
// menu-bar item, a click on the preset's row, and the machine showing the preset's brightness
// and mode; and the panel's menus as a person opens them, with the mouse's right button and the
// preset's "…", offscreen at scale 1 and 2 and on an X server.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <sstream>

#include "EndToEnd/WindowCapture.hpp"
#include "EndToEnd/Xvfb.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/GoldenImage.hpp"

namespace lumaren::testing::e2e {
namespace {

TEST(PresetPanelEndToEnd, AClickOnThePresetRowAppliesIt) {
    // A home holding one preset: the 1080p monitor at 30 %, the 4K at 2560 × 1440 HiDPI. The
    // 1080p monitor is at 30 % already: a glide to it would leave its slider anywhere within a
    // tenth of a point of 30 (the slider follows the display only from 0.1 off), and the
    // picture with it; what the click changes is the 4K's mode and the preset's mark.
    auto defaultWorld = lumaren::sim::defaultWorld();
    defaultWorld.findKey("ext1080")->i2c->monitor->vcp[0x10].current = 30;
    fs::create_directories(worldFile().parent_path());
    lumaren::testing::writeFile(worldFile(), lumaren::sim::worldToJson(defaultWorld).dump());
    const auto world = lumaren::sim::worldToJson(defaultWorld);
    std::string uuid4k, uuid1080;
    for (const auto& d : world["displays"]) {
        if (d["key"] == "ext4k") uuid4k = d["identity"]["uuid"];
        if (d["key"] == "ext1080") uuid1080 = d["identity"]["uuid"];
    }
    ASSERT_FALSE(uuid4k.empty() || uuid1080.empty());
    const auto folder = lumaren::platform::Paths::dataHome() / "Lumaren";
    fs::create_directories(folder);
    const nlohmann::json presets =
        nlohmann::json::array({{{"id", "AAAAAAAA-0000-4000-8000-000000000001"},
                                {"name", "Desk"},
                                {"icon", "display"},
                                {"colorName", "orange"},
                                {"displays",
                                 {{{"id", "AAAAAAAA-0000-4000-8000-000000000002"},
                                   {"displayUUID", uuid1080},
                                   {"brightness", 0.3}},
                                  {{"id", "AAAAAAAA-0000-4000-8000-000000000003"},
                                   {"displayUUID", uuid4k},
                                   {"width", 2560},
                                   {"height", 1440},
                                   {"isHiDPI", true},
                                   {"refreshRate", 60}}}}}});
    lumaren::testing::writeFile(folder / "presets.json", presets.dump());

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app)) << app.log();
    const QImage captured = captureWindow("panel", "panel-presets");
    ASSERT_FALSE(captured.isNull());
    // A click on the preset's row. The row carries the mark of the current preset once the
    // apply is over (its spinner and the mark's change have run their course by the time the app
    // is at rest).
    ASSERT_TRUE(pressNamed(app, "Desk")) << sim({"elements", "panel"}) << app.log();
    ASSERT_TRUE(settle("panel", {"element", "Desk", "described", "Currently active"})) << app.log();
    EXPECT_EQ(monitorBrightness("ext1080"), 30) << sim({"show"});
    const auto mode = effectiveMode(worldDisplay("ext4k"));
    EXPECT_EQ(mode.value("width", 0), 2560) << sim({"show"});
    EXPECT_EQ(mode.value("height", 0), 1440);
    EXPECT_EQ(mode.value("density", 0.0), 2.0);
    const QImage applied = captureWindow("panel", "panel-applied");
    EXPECT_NE(applied, captured);
    EXPECT_TRUE(GoldenImage::matches(applied, "panel-live-preset-applied"));
    closePanel();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// The home holds one preset, "Desk", that sets nothing: applying or updating it changes no
// display.
void seedDeskPreset() {
    const auto folder = lumaren::platform::Paths::dataHome() / "Lumaren";
    fs::create_directories(folder);
    lumaren::testing::writeFile(folder / "presets.json",
                                R"([{"id":"AAAAAAAA-0000-4000-8000-000000000001","name":"Desk",)"
                                R"("icon":"display","colorName":"orange","displays":[]}])");
}

// A pointer resting on a row of the panel lights the row as a person's hover does: a preset's
// row (its "…" with it) and a display's header. Once the pointer has gone, off the panel that
// stays open, the row is drawn as before. Through the machine's pointer, judged from captures.
TEST(PresetPanelEndToEnd, APointerRestingOnARowLightsItUntilItGoes) {
    seedDeskPreset();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app)) << app.log();
    const auto panel = windowLine("Lumaren panel");
    ASSERT_TRUE(panel) << sim({"windows"});
    const auto moveTo = [](double x, double y) {
        sim({"mouse", "move", std::to_string(int(x)), std::to_string(int(y))});
    };
    for (const char* row : {"Desk", "Display: Built-in Display, main display, collapsed"}) {
        SCOPED_TRACE(row);
        const auto at = element("panel", row);
        ASSERT_TRUE(at) << sim({"elements", "panel"});
        const QRect drawn(int(at->x - panel->x), int(at->y - panel->y), int(at->width),
                          int(at->height));
        const QImage before = steadyCapture("panel", "row-before");
        moveTo(at->midX(), at->midY());
        const QImage hovered = steadyCapture("panel", "row-hovered");
        moveTo(panel->x - 40, at->midY());
        const QImage left = steadyCapture("panel", "row-left");
        ASSERT_FALSE(before.isNull() || hovered.isNull() || left.isNull());
        EXPECT_NE(hovered.copy(drawn), before.copy(drawn)) << "the row shows no hover";
        EXPECT_EQ(left, before) << "the hover stayed after the pointer went";
        // Nothing but the row lit up.
        QImage outside = hovered;
        QPainter painter(&outside);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(drawn.topLeft(), before.copy(drawn));
        painter.end();
        EXPECT_EQ(outside, before);
    }
    closePanel();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// The panel's menus as a person opens them: a right press on a display's header or on a preset's
// row asks for that row's menu, which opens at the press; a press on a preset's "…" opens its
// menu under the button. Each menu is listed where it is drawn, so a press on one of its items
// (listed as its elements) acts: the display's name goes on the pasteboard, the preset becomes
// the current one, or goes.
TEST(PresetPanelEndToEnd, APanelMenuOpensWhereItIsAskedForAndItsItemsAct) {
    const struct {
        const char* what;
        const char* element;  // pressed: with the right button at its middle, else clicked
        bool right;
        const char* item;
        std::function<bool(std::uint64_t since)> acted;
    } rows[] = {
        {"the display header's context menu", "Display: Built-in Display, main display, collapsed",
         true, "Copy Display Name",
         [](std::uint64_t since) {
             return waitEvent("pasteboard.set", {"text=Built-in Display"}, since).is_object() &&
                    sim({"pasteboard"}) == "Built-in Display";
         }},
        {"the preset row's context menu", "Desk", true, "Update to Current Settings",
         [](std::uint64_t) {
             return settle("panel", {"element", "Desk", "described", "Currently active"})
                 .has_value();
         }},
        {"the preset's options menu", "Preset options", false, "Delete",
         [](std::uint64_t) {
             return settle("panel", {"gone", "Desk"}).has_value();
         }},
    };
    std::vector<Place> places{{"offscreen"}, {"offscreen at scale 2", false, 2}};
    if (Xvfb::available()) places.push_back({"X server", true});
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        seedDeskPreset();
        AppIn in(place);
        ASSERT_TRUE(in.answering()) << in.log();
        ASSERT_TRUE(openPanel(*in.app)) << in.log();
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            const auto pressed = settle("panel", {"element", row.element});
            ASSERT_TRUE(pressed && !pressed->elements.empty()) << sim({"elements", "panel"});
            const auto& at = pressed->elements.front();
            if (row.right) {
                const auto x = std::to_string(int(at.midX())), y = std::to_string(int(at.midY()));
                sim({"mouse", "down", x, y, "--right"});
                sim({"mouse", "up", x, y, "--right"});
            } else {
                pressOn(at);
            }
            ASSERT_TRUE(settle("menu", {"shown", "element", row.item}, 20))
                << sim({"windows"}) << in.log();
            const auto menu = windowLine("Lumaren menu");
            ASSERT_TRUE(menu);
            if (row.right) {
                // At the press.
                EXPECT_NEAR(menu->x, int(at.midX()), 1) << sim({"windows"});
                EXPECT_NEAR(menu->y, int(at.midY()), 1) << sim({"windows"});
            } else {
                // Under the button, across it (kept on its screen, it may reach left of it).
                EXPECT_NEAR(menu->y, at.y + at.height, 1) << sim({"windows"});
                EXPECT_LE(menu->x, at.x) << sim({"windows"});
                EXPECT_GE(menu->x + menu->width, at.x + at.width) << sim({"windows"});
            }
            const auto item = element("menu", row.item);
            ASSERT_TRUE(item) << sim({"elements", "menu"});
            EXPECT_GE(item->x, menu->x);
            EXPECT_LE(item->x + item->width, menu->x + menu->width);
            const auto since = lastEventSeq();
            pressOn(*item);
            EXPECT_TRUE(row.acted(since)) << in.log();
            EXPECT_TRUE(settle("menu", {"hidden"})) << sim({"windows"});
        }
        closePanel();
        EXPECT_EQ(in.app->stop(SIGTERM), 128 + SIGTERM) << in.log();
    }
}

// A menu stays on the display it opens on, as the toolkit keeps it on its screen: a display's
// header menu asked for at the header's right end, where the menu would reach past its display's
// right edge, on the main display (onto the 4K beside it) and on the last of six (past the
// desktop), opens flowing left from the press, at its height, and is listed there.
TEST(PresetPanelEndToEnd, APanelMenuStaysOnTheDisplayItOpensOn) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    for (const char* display : {"uw34", "4k", "1080"}) sim({"plug", display});
    const struct {
        const char* what;
        const char* display;
        const char* key;
    } rows[] = {
        {"the main display", "1", "int"},
        {"the last of six, at the desktop's right edge", "6", "1080"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(openPanel(app, row.display)) << app.log();
        const auto shown = worldDisplay(row.key);
        const double right = shown["config"]["permanent"]["origin"][0].get<double>() +
                             effectiveMode(shown).value("width", 0.0);
        std::optional<Element> header;
        for (const auto& e : elements("panel"))
            if (!header && e.name.starts_with("Display: ")) header = e;
        ASSERT_TRUE(header) << sim({"elements", "panel"});
        const int x = int(header->x + header->width) - 6, y = int(header->midY());
        ASSERT_GT(x + 200, right) << "a menu at the press would fit";
        sim({"mouse", "down", std::to_string(x), std::to_string(y), "--right"});
        sim({"mouse", "up", std::to_string(x), std::to_string(y), "--right"});
        ASSERT_TRUE(settle("menu", {"shown", "element", "Copy Display Name"}, 20))
            << sim({"windows"}) << app.log();
        const auto menu = windowLine("Lumaren menu");
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->x + menu->width, right) << sim({"windows"});
        EXPECT_EQ(menu->y, y) << sim({"windows"});
        const auto item = element("menu", "Copy Display Name");
        ASSERT_TRUE(item) << sim({"elements", "menu"});
        EXPECT_GE(item->x, menu->x);
        EXPECT_LE(item->x + item->width, right);
        sim({"key", "53"});
        EXPECT_TRUE(settle("menu", {"hidden"})) << sim({"windows"});
        closePanel(row.display);
    }
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
