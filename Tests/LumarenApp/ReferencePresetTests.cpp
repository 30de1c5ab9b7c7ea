/*
 * Tests the service that lists a display's reference presets, tells which is active and activates
 * one by index. Each test calls make first, which builds a simulated machine from the default
 * world, with an optional edit of the built-in panel's record and optional faults, and puts the
 * service on top. Results are then checked against the service's answers, the machine's own record
 * and events, and the recorded usage actions. The loop serves only as the clock.
 */
#include <gtest/gtest.h>

#include <functional>

#include "LumarenApp/color/DisplayPresetService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/RecordingUsageEvents.hpp"

using namespace lumaren;
using Preset = DisplayPresetService::Preset;
using Action = lumaren::testing::RecordingUsageEvents::Action;

namespace {

// The service is declared last and so destroyed first, before the machine and the usage recorder
// it was built on.
struct ReferencePresets : ::testing::Test {
    platform::ManualMainLoop loop;
    lumaren::testing::RecordingUsageEvents usage;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<DisplayPresetService> service;

    // The service on the default world, its built-in panel's record changed by `edit`.
    DisplayPresetService& make(const std::function<void(nlohmann::json&)>& edit = {},
                               const std::vector<std::string>& faults = {}) {
        // The edit has to come before the machine is built, since the machine is constructed from
        // this world.
        auto world = sim::defaultWorld();
        if (edit) edit(*world.findKey("int")->panel);
        machine = std::make_unique<sim::Machine>(loop.clock(), world);
        // Faults are set before the service exists, so they hold from its first read.
        for (const auto& f : faults) EXPECT_TRUE(machine->setFault(f));
        service = std::make_unique<DisplayPresetService>(DisplayPresetService::Dependencies{
            .panel = machine->panelPrefs(), .clock = loop.clock(), .usage = &usage});
        // The reference is good until the next make, which replaces the service. The usage
        // recorder is not replaced and keeps its actions from one make to the next.
        return *service;
    }
    nlohmann::json activeEntry() {
        const auto panel = *machine->world().findKey("int")->panel;
        // activePreset is a position in the list, not a preset's index value. The two agree in the
        // default world but part when an index occurs twice.
        return panel["presets"][panel["activePreset"].get<std::size_t>()];
    }
};

// What the default world lists for the built-in panel; the entry with index 4 is left out because
// it is not marked valid.
const std::vector<Preset> kValid = {{0, "Standard"}, {1, "Cinema"}, {2, "Photo"}, {3, "Print"}};

}  // namespace

TEST_F(ReferencePresets, ListsTheValidPresetsAndActivatesAnyOneByItsIndex) {
    auto& presets = make();
    EXPECT_EQ(presets.presets(kBuiltin), kValid);
    EXPECT_EQ(presets.activePresetIndex(kBuiltin), 0);

    // Moves the clock off its start, so the times recorded with the usage actions can be told from
    // a zero.
    loop.advance(2);
    EXPECT_TRUE(presets.setActivePreset(2, kBuiltin));
    EXPECT_EQ(presets.activePresetIndex(kBuiltin), 2);
    // "Web" is not valid and not listed, yet it can be activated.
    EXPECT_TRUE(presets.setActivePreset(4, kBuiltin));
    EXPECT_EQ(presets.activePresetIndex(kBuiltin), 4);
    EXPECT_EQ(activeEntry()["name"], "Web");
    // No preset has index 7, so activation fails, but the attempt is still recorded as a usage
    // action.
    EXPECT_FALSE(presets.setActivePreset(7, kBuiltin));
    // The clock does not move between the three activations, so one reading serves for all of
    // them.
    const double since = loop.clock().uptime();
    EXPECT_EQ(usage.actions(), (std::vector<Action>{{"reference_preset", true, since},
                                                    {"reference_preset", true, since},
                                                    {"reference_preset", false, since}}));
    // A preset picked elsewhere shows at the next read.
    ASSERT_EQ(machine->run({"preset", "int", "1"}).status, 0);
    EXPECT_EQ(presets.activePresetIndex(kBuiltin), 1);
}

TEST_F(ReferencePresets, WithoutTheServiceOrTheDisplayNothingIsListedAndActivationFails) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        platform::DisplayID display;
    };
    const Case cases[] = {
        {"service absent", {"panel=absent"}, kBuiltin},
        {"display not listed", {"panel.unlisted@int"}, kBuiltin},
        {"display without presets", {}, 2},
        {"unknown display", {}, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder outlives each round's machine, so the check is for one more action than
        // before, not for a total.
        const auto before = usage.actions().size();
        auto& presets = make({}, c.faults);
        EXPECT_TRUE(presets.presets(c.display).empty());
        EXPECT_EQ(presets.activePresetIndex(c.display), std::nullopt);
        EXPECT_FALSE(presets.setActivePreset(0, c.display));
        // Must stop the test on failure, because back on an empty list is undefined.
        ASSERT_EQ(usage.actions().size(), before + 1);
        EXPECT_FALSE(usage.actions().back().success);
        // The machine is new in each round, so an empty event list means that this round's attempt
        // activated nothing on it.
        EXPECT_TRUE(machine->events().ofKind("preset.activate").empty());
    }
}

TEST_F(ReferencePresets, TwoPresetsWithOneIndexAreBothListedAndTheFirstIsActivated) {
    // Replaces the entry at position 3, Print, with a second preset of index 2 and makes that
    // position the active one.
    auto& presets = make([](nlohmann::json& panel) {
        panel["presets"][3] = {{"index", 2}, {"name", "Photo B"}, {"valid", true}};
        panel["activePreset"] = 3;
    });
    EXPECT_EQ(presets.presets(kBuiltin),
              (std::vector<Preset>{{0, "Standard"}, {1, "Cinema"}, {2, "Photo"}, {2, "Photo B"}}));
    // Reading goes by position: the active entry is at 3, and its index value is 2.
    EXPECT_EQ(presets.activePresetIndex(kBuiltin), 2);
    // Activating goes by index value and takes the first match, so the active preset moves from
    // Photo B at position 3 to Photo at position 2.
    EXPECT_TRUE(presets.setActivePreset(2, kBuiltin));
    EXPECT_EQ(activeEntry()["name"], "Photo");
}

TEST_F(ReferencePresets, AMissingOrMistypedValueCountsAsNotThere) {
    using Edit = std::function<void(nlohmann::json&)>;
    struct Case {
        const char* name;
        Edit edit;
        std::vector<Preset> listed;
        std::optional<std::int64_t> active;
        bool activates;  // preset 1
    };
    // Listing, reading and activating need different fields. Without hasPresets nothing is listed,
    // yet preset 1 still activates; a missing name hides only its own entry and leaves it active.
    // An index of 1.0 is refused although it equals 1. The last display number is 2^32 + 1, which
    // would pass for 1 if cut to 32 bits.
    const Case cases[] = {
        {"hasPresets false", [](auto& p) { p["hasPresets"] = false; }, {}, 0, true},
        {"hasPresets missing", [](auto& p) { p.erase("hasPresets"); }, {}, 0, true},
        {"hasPresets a number", [](auto& p) { p["hasPresets"] = 1; }, {}, 0, true},
        {"presets not a list", [](auto& p) { p["presets"] = "all"; }, {}, std::nullopt, false},
        {"presets missing", [](auto& p) { p.erase("presets"); }, {}, std::nullopt, false},
        {"an index as text",
         [](auto& p) { p["presets"][1]["index"] = "1"; },
         {{0, "Standard"}, {2, "Photo"}, {3, "Print"}},
         0,
         false},
        {"an index as a real",
         [](auto& p) { p["presets"][1]["index"] = 1.0; },
         {{0, "Standard"}, {2, "Photo"}, {3, "Print"}},
         0,
         false},
        {"a name missing",
         [](auto& p) { p["presets"][0].erase("name"); },
         {{1, "Cinema"}, {2, "Photo"}, {3, "Print"}},
         0,
         true},
        {"valid as a number",
         [](auto& p) { p["presets"][2]["valid"] = 1; },
         {{0, "Standard"}, {1, "Cinema"}, {3, "Print"}},
         0,
         true},
        {"a preset that is no record",
         [](auto& p) { p["presets"][0] = "Standard"; },
         {{1, "Cinema"}, {2, "Photo"}, {3, "Print"}},
         std::nullopt,
         true},
        {"active preset as text", [](auto& p) { p["activePreset"] = "Standard"; }, kValid,
         std::nullopt, true},
        {"active preset missing", [](auto& p) { p.erase("activePreset"); }, kValid, std::nullopt,
         true},
        {"display number as text",
         [](auto& p) { p["displayNumber"] = "1"; },
         {},
         std::nullopt,
         false},
        {"display number out of range",
         [](auto& p) { p["displayNumber"] = 4294967297.0; },
         {},
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case keeps one edit from showing in the next.
        auto& presets = make(c.edit);
        EXPECT_EQ(presets.presets(kBuiltin), c.listed);
        EXPECT_EQ(presets.activePresetIndex(kBuiltin), c.active);
        // Activation comes last because success changes the active preset that the line before
        // reads.
        EXPECT_EQ(presets.setActivePreset(1, kBuiltin), c.activates);
    }
}
