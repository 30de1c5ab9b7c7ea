/*
 * Runs the panel preset service of a simulated machine and checks what it lists, switches and
 * refuses. The fixture looks a display up afresh through the service on each call, so an assertion
 * after a change sees the current state. Changes come from the service itself or from the
 * machine's commands, and are checked against the service's answer, the world's record, the event
 * log or the command's status. The last test builds its own machine from an edited world.
 */
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::PropertyValue;

namespace {

struct PanelPrefs : MachineTest {
    platform::PanelPrefs& panel = machine.panelPrefs();

    // Empty both when the service gives no list and when the list lacks the number; a test that
    // must tell the two apart asks panelDisplays() itself.
    std::optional<platform::PanelDisplay> display(std::int64_t number) {
        auto all = panel.panelDisplays();
        if (!all) return std::nullopt;
        for (auto& d : *all)
            if (d.values.at("displayNumber").integer() == number) return d;
        return std::nullopt;
    }
    // The display must be listed, since the lookup is dereferenced unchecked. Empty means it has
    // no active preset, or one without an index.
    std::optional<std::int64_t> activeIndex(std::int64_t number) {
        auto d = display(number);
        auto it = d->values.find("activePreset");
        if (it == d->values.end() || !it->second.find("index")) return std::nullopt;
        return it->second.find("index")->integer();
    }
};

}  // namespace

TEST_F(PanelPrefs, EveryPhysicalDisplayIsListedAndTheBuiltInPanelCarriesFivePresets) {
    auto all = panel.panelDisplays();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    // A copy, because display() returns a temporary and presets below refers into this map.
    const auto builtin = display(1)->values;
    EXPECT_EQ(builtin.at("hasPresets"), PropertyValue(true));
    const auto& presets = *builtin.at("presets").array();
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_EQ(*presets[1].find("name"), PropertyValue("Cinema"));
    EXPECT_EQ(*presets[4].find("valid"), PropertyValue(false));
    EXPECT_EQ(activeIndex(1), 0);
    EXPECT_EQ(display(2)->values.at("hasPresets"), PropertyValue(false));
    EXPECT_FALSE(display(2)->values.count("activePreset"));
}

TEST_F(PanelPrefs, ActivatingIsImmediateLoggedAndKeptInTheWorld) {
    panel.setActivePreset(display(1)->object, 2);
    EXPECT_EQ(activeIndex(1), 2);
    // The world keeps the bare number, where the service answers with a dictionary holding
    // "index".
    EXPECT_EQ(machine.world().findKey("int")->panel->at("activePreset"), 2);
    auto events = machine.events().ofKind("preset.activate");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["index"], 2);
    EXPECT_EQ(events[0]["source"], "app");

    // What the service doesn't know changes nothing.
    panel.setActivePreset(display(1)->object, 9);
    // Index 0 fails too on a display without presets.
    panel.setActivePreset(display(2)->object, 0);
    EXPECT_EQ(machine.events().ofKind("preset.activate").size(), 1u);

    EXPECT_EQ(machine.run({"preset", "int", "3"}).status, 0);
    EXPECT_EQ(activeIndex(1), 3);
    // Status 1 is a well-formed request that cannot be met: index 7 of five presets, or a display
    // with none. Status 2 is an index that is no number.
    EXPECT_EQ(machine.run({"preset", "int", "7"}).status, 1);
    EXPECT_EQ(machine.run({"preset", "ext4k", "0"}).status, 1);
    EXPECT_EQ(machine.run({"preset", "int", "x"}).status, 2);
    EXPECT_EQ(
        nlohmann::json::parse(machine.run({"show"}).output)["displays"][0]["panel"]["activePreset"],
        3);
}

TEST_F(PanelPrefs, TheSwitchesTakeTheServiceAwayOrLeaveADisplayOut) {
    // Set while the service still answers: display 2 being found shows that only display 1 was
    // left out.
    ASSERT_TRUE(machine.setFault("panel.unlisted@int"));
    EXPECT_FALSE(display(1));
    EXPECT_TRUE(display(2));
    ASSERT_TRUE(machine.setFault("panel=absent"));
    EXPECT_FALSE(panel.available());
    EXPECT_FALSE(panel.panelDisplays());
}

TEST_F(PanelPrefs, ValuesOfTheRecordComeAsWrittenMistypedOnesIncluded) {
    sim::World w = sim::defaultWorld();
    auto& record = *w.findKey("int")->panel;
    record["hasPresets"] = "yes";
    record["presets"] = nlohmann::json::array({{{"index", "0"}, {"name", 5}}});
    // Normally a number that the service wraps in a dictionary; a string comes through bare.
    record["activePreset"] = "Standard";
    sim::Machine other(loop.clock(), w);
    auto all = other.panelPrefs().panelDisplays();
    const auto& values = all->front().values;
    EXPECT_EQ(values.at("hasPresets"), PropertyValue("yes"));
    EXPECT_EQ(*values.at("presets").array()->front().find("index"), PropertyValue("0"));
    EXPECT_EQ(values.at("activePreset"), PropertyValue("Standard"));
}
