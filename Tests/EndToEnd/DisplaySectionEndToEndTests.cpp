// A display's section of the panel in the real app, driven by clicks on the simulated machine:
// the section opened from the display's header, a size picked from the full resolution list, an
// input picked from the input list; the machine shows what the clicks changed.
#include <gtest/gtest.h>

#include <QImage>

#include "EndToEnd/WindowCapture.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/GoldenImage.hpp"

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
    ASSERT_TRUE(pressNamed(app, "Display: SIM-27U4K, collapsed"))
        << sim({"elements", "panel"}) << app.log();
    ASSERT_TRUE(pressNamed(app, "Resolution, collapsed"))
        << sim({"elements", "panel"}) << app.log();
    ASSERT_TRUE(pressNamed(app, "Show all resolutions")) << sim({"elements", "panel"}) << app.log();

    // The HiDPI size sits between the "HiDPI" and "Non-HiDPI" headings; its low-resolution twin
    // below the second carries the same name.
    const auto hiDPI = panelElementsNamed("HiDPI");
    const auto plain = panelElementsNamed("Non-HiDPI");
    ASSERT_EQ(hiDPI.size(), 1u) << sim({"elements", "panel"});
    ASSERT_EQ(plain.size(), 1u) << sim({"elements", "panel"});
    std::optional<Element> row;
    for (const auto& e : panelElementsNamed("2560 \u00d7 1440"))
        if (e.y > hiDPI.front().y && e.y < plain.front().y) row = e;
    ASSERT_TRUE(row) << sim({"elements", "panel"}) << app.log();
    pressOn(*row);

    // The row carries the checkmark once the app has seen the switch, and the machine shows it.
    EXPECT_TRUE(settle("panel", {"element", "2560 \u00d7 1440, selected"}))
        << sim({"elements", "panel"});
    const auto mode = effectiveMode(worldDisplay("ext4k"));
    EXPECT_EQ(mode.value("width", 0), 2560) << worldDisplay("ext4k").dump();
    EXPECT_EQ(mode.value("height", 0), 1440);
    EXPECT_EQ(mode.value("density", 0.0), 2.0);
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

TEST(DisplaySectionEndToEnd, AClickOnAnInputSwitchesTheMonitor) {
    writeWorldWithThe4KAlone();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app, "1")) << sim({"windows"}) << app.log();

    ASSERT_TRUE(pressNamed(app, "Display: SIM-27U4K, main display, collapsed"))
        << sim({"elements", "panel"}) << app.log();
    // The row comes once a read has found the monitor's input (this Mac's, USB-C).
    ASSERT_TRUE(pressNamed(app, "Input, collapsed")) << sim({"elements", "panel"}) << app.log();
    // Opening the list reads the monitor's own inputs: the 4K has no second DisplayPort. The
    // rows are rebuilt once it has answered, so the click waits for that.
    ASSERT_TRUE(settle("panel", {"gone", "Reading the inputs from the monitor\u2026", "gone",
                                 "DisplayPort 2", "element", "DisplayPort 1", "element", "HDMI 1"}))
        << sim({"elements", "panel"}) << app.log();
    const auto before = lastEventSeq();
    ASSERT_TRUE(pressNamed(app, "HDMI 1")) << sim({"elements", "panel"}) << app.log();

    const auto written = waitEvent("ddc.vcp", {"op=set", "code=96", "display=1"}, before);
    ASSERT_TRUE(written.is_object()) << sim({"events"});
    EXPECT_EQ(written.value("value", 0) & 0xFF, 0x11) << written.dump();
    // Off the panel (left of it), so no row is drawn hovered.
    if (const auto panel = windowLine("Lumaren panel"))
        sim({"mouse", "move", std::to_string(int(panel->x) - 40),
             std::to_string(int(panel->y) + 20)});

    // The point of the capture: the machine has looked again 3 s after the write and kept the
    // display online and dark (its only active one), the switch is over (the row's spinner,
    // named like the row, is gone) and the panel is at rest. The section then shows the list
    // open, no spinner, the checkmark still on this Mac's USB-C (a switch does not make the
    // other input this Mac's) and the caption for the only display, which stays connected while
    // it shows the other input.
    ASSERT_TRUE(waitEvent("display.dark", {}, before).is_object()) << sim({"events"});
    const auto listed = settle("panel", {"element", "HDMI 1", "element", "USB-C, selected"});
    ASSERT_TRUE(listed) << sim({"elements", "panel"});
    EXPECT_EQ(panelElementsNamed("HDMI 1").size(), 1u) << sim({"elements", "panel"});
    EXPECT_TRUE(eventsOf("display.leave").empty());
    const QImage captured = captureWindow("panel", "input");
    ASSERT_FALSE(captured.isNull());
    EXPECT_TRUE(GoldenImage::matches(captured, "panel-live-input-switched"));
    closePanel();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
