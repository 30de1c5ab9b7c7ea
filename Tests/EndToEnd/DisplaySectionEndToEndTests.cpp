// A display's section of the panel in the real app, driven by clicks on the simulated machine:
// the section opened from the display's header, a size picked from the full resolution list, an
// input picked from the input list; the machine shows what the clicks changed.
#include <gtest/gtest.h>

#include <QImage>

#include "WindowCapture.hpp"
#include "DefaultWorld.hpp"
#include "GoldenImage.hpp"
#include "World.hpp"

namespace lumaren::testing::e2e {
namespace {

// The named elements of the panel whose name is `name`, in the order the panel lists them.
std::vector<Element> panelElementsNamed(const std::string& name) {
    std::vector<Element> out;
    for (auto& e : elements("panel"))
        if (e.name == name) out.push_back(e);
    return out;
}

TEST(DisplaySectionEndToEnd, AClickOnAHiDPISizeInTheFullListSwitchesTheMode) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app, "1")) << sim({"windows"}) << app.log();

    // The 4K's section, its resolution row, then the full list under the slider.
    ASSERT_TRUE(clickNamed(app, "Display: SIM-27U4K, collapsed"))
        << sim({"elements", "panel"}) << app.log();
    ASSERT_TRUE(clickNamed(app, "Resolution, collapsed"))
        << sim({"elements", "panel"}) << app.log();
    ASSERT_TRUE(clickNamed(app, "Show all resolutions"))
        << sim({"elements", "panel"}) << app.log();

    // The HiDPI size sits between the "HiDPI" and "Non-HiDPI" headings; its low-resolution twin
    // below the second carries the same name.
    std::optional<Element> row;
    ASSERT_TRUE(eventually(
        [&] {
            const auto hiDPI = panelElementsNamed("HiDPI");
            const auto plain = panelElementsNamed("Non-HiDPI");
            if (hiDPI.size() != 1 || plain.size() != 1) return false;
            for (const auto& e : panelElementsNamed("2560 \u00d7 1440"))
                if (e.y > hiDPI.front().y && e.y < plain.front().y) row = e;
            return row.has_value();
        },
        30))
        << sim({"elements", "panel"}) << app.log();
    click(*row);

    EXPECT_TRUE(eventually(
        [] {
            const auto mode = effectiveMode(worldDisplay("ext4k"));
            return mode.value("width", 0) == 2560 && mode.value("height", 0) == 1440 &&
                   mode.value("density", 0.0) == 2.0;
        },
        30))
        << worldDisplay("ext4k").dump() << app.log();
    // The row now carries the checkmark.
    EXPECT_TRUE(eventually([] { return panelElementsNamed("2560 \u00d7 1440, selected").size() == 1; },
                           30))
        << sim({"elements", "panel"});
    closePanel();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// A desk with the 4K alone (display 1, on this Mac's USB-C input): switched to HDMI 1 it stays
// online and dark rather than leaving, so its section stays in the panel.
void writeWorldWithThe4KAlone() {
    auto world = lumaren::sim::worldToJson(lumaren::sim::defaultWorld());
    nlohmann::json kept = nlohmann::json::array();
    for (auto& d : world["displays"])
        if (d["key"] == "ext4k") {
            d["number"] = 1;
            d["config"]["permanent"].erase("origin");
            kept.push_back(d);
        }
    ASSERT_EQ(kept.size(), 1u);
    world["displays"] = kept;
    world["mainDisplay"] = "ext4k";
    lumaren::testing::writeFile(worldFile(), world.dump());
}

bool inputWriteSeen(int display, int input) {
    for (const auto& e : eventsOf("ddc.vcp"))
        if (e.value("op", "") == "set" && e.value("code", 0) == 0x60 &&
            e.value("display", 0) == display && (e.value("value", 0) & 0xFF) == input)
            return true;
    return false;
}

TEST(DisplaySectionEndToEnd, AClickOnAnInputSwitchesTheMonitor) {
    writeWorldWithThe4KAlone();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app, "1")) << sim({"windows"}) << app.log();

    ASSERT_TRUE(clickNamed(app, "Display: SIM-27U4K, main display, collapsed"))
        << sim({"elements", "panel"}) << app.log();
    // The row comes once a read has found the monitor's input (this Mac's, USB-C).
    ASSERT_TRUE(clickNamed(app, "Input, collapsed")) << sim({"elements", "panel"}) << app.log();
    ASSERT_TRUE(clickNamed(app, "HDMI 1")) << sim({"elements", "panel"}) << app.log();

    EXPECT_TRUE(eventually([] { return inputWriteSeen(1, 0x11); }, 30)) << sim({"events"});
    // Off the panel (left of it), so no row is drawn hovered.
    if (const auto panel = windowLine("Lumaren panel"))
        sim({"mouse", "move", std::to_string(int(panel->x) - 40), std::to_string(int(panel->y) + 20)});

    // The point of the capture: the machine has looked again 3 s after the write and kept the
    // display online and dark (its only active one), the switch is over (the row's spinner,
    // named like the row, is gone), the panel is at rest and two captures in a row are the
    // same. The section then shows the list open, no spinner, the checkmark still on this
    // Mac's USB-C (a switch does not make the other input this Mac's) and the caption for the
    // only display, which stays connected while it shows the other input.
    ASSERT_TRUE(eventually([] { return !eventsOf("display.dark").empty(); }, 30))
        << sim({"events"});
    EXPECT_TRUE(eventually([] { return panelElementsNamed("HDMI 1").size() == 1; }, 30))
        << sim({"elements", "panel"});
    EXPECT_EQ(panelElementsNamed("USB-C, selected").size(), 1u) << sim({"elements", "panel"});
    EXPECT_TRUE(eventsOf("display.leave").empty());
    settledWindow("Lumaren panel", &app);
    QImage captured;
    EXPECT_TRUE(eventually(
        [&] {
            const auto before = captureWindow("panel", "input");
            captured = captureWindow("panel", "input");
            return !captured.isNull() && captured == before;
        },
        30));
    ASSERT_FALSE(captured.isNull());
    EXPECT_TRUE(GoldenImage::matches(captured, "panel-live-input-switched"));
    closePanel();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
