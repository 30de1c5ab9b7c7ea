// The lumaren-sim commands as the machine runs them, for the tool's own edit and for sim.sock
// alike: what they refuse, and what they say they did.
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;

namespace {

using Words = std::vector<std::string>;

struct Commands : MachineTest {
    sim::Machine::CommandResult run(const Words& words) { return machine.run(words); }
};

}  // namespace

// The cases run one after another on the same machine, and the switch table is checked empty after
// each. That shows a refused command stores nothing, not even a part, and it leaves the clear
// cases at the end with nothing set to clear.
TEST_F(Commands, FaultSetRefusesWhatTheMachineWouldNotRead) {
    struct Case {
        Words words;
        std::string error;
    };
    // Errors are written here without the final newline, which the comparison adds. Several values
    // sit one step past a limit: 2147483648 follows the largest signed 32-bit number, 4294967296
    // the largest unsigned one, 256 follows 255, and 0x100 is the same 256, too large for a
    // one-byte VCP code. The last clear shows that a display number is read before the lookup:
    // @0x2 is reported as @2.
    const std::vector<Case> cases = {
        {{"fault", "set", "ddc.latency@2=abc"},
         "ddc.latency takes <milliseconds> or delay:<seconds>, not \"abc\""},
        // A number past what the machine waits, counts or holds: the bound is named.
        {{"fault", "set", "ddc.latency@2=-5"},
         "ddc.latency takes <milliseconds from 0 to 30000>, not \"-5\""},
        {{"fault", "set", "ddc.stall=delay:inf"},
         "ddc.stall takes delay:<seconds from 0 to 30>, not \"delay:inf\""},
        {{"fault", "set", "ddc.stall@ext4k=1e308"},
         "ddc.stall takes <milliseconds from 0 to 30000>, not \"1e308\""},
        {{"fault", "set", "ddc.settle@2=30000.5"},
         "ddc.settle takes <milliseconds from 0 to 30000>, not \"30000.5\""},
        {{"fault", "set", "ddc.replyReady=inf"},
         "ddc.replyReady takes <milliseconds from 0 to 30000>, not \"inf\""},
        {{"fault", "set", "ws.config.complete=delay:1e308"},
         "ws.config.complete takes delay:<seconds from 0 to 30>, not \"delay:1e308\""},
        {{"fault", "set", "ws.reconfig=delay:30.5"},
         "ws.reconfig takes delay:<seconds from 0 to 30>, not \"delay:30.5\""},
        {{"fault", "set", "ws.rotate@ext4k=fail:1e60"},
         "ws.rotate takes fail:<code from -2147483648 to 2147483647>, not \"fail:1e60\""},
        {{"fault", "set", "nb.get=fail:2147483648"},
         "nb.get takes fail:<code from -2147483648 to 2147483647>, not \"fail:2147483648\""},
        {{"fault", "set", "ws.gamma.capacity@int=4294967295"},
         "ws.gamma.capacity takes <table capacity up to 65536>, not \"4294967295\""},
        {{"fault", "set", "vd.number=4294967296"},
         "vd.number takes <display number up to 4294967295>, not \"4294967296\""},
        {{"fault", "set", "ddc.mute", "count:2147483648"},
         "ddc.mute takes count:<n> from 1 to 2147483647, not \"count:2147483648\""},
        {{"fault", "set", "ddc.flaky@2=1.5"},
         "ddc.flaky takes <probability from 0 to 1>, not \"1.5\""},
        {{"fault", "set", "nb.set@int=explode"},
         "nb.set takes absent, refuse, fail[:<code>], hang or delay:<seconds>, not \"explode\""},
        {{"fault", "set", "ws.online=fail:x"},
         "ws.online takes empty, refuse or fail[:<code>], not \"fail:x\""},
        {{"fault", "set", "ddc.maxZero@ext4k=0x100"},
         "ddc.maxZero takes <VCP code>, not \"0x100\""},
        {{"fault", "set", "ddc.bus@ext4k=256"},
         "ddc.bus takes <bus number up to 255>, not \"256\""},
        {{"fault", "set", "ws.modeTableRecord@int=1.5"},
         "ws.modeTableRecord takes fail[:<code>] or <record index>, not \"1.5\""},
        {{"fault", "set", "ddc.mute", "count:3", "count:4"}, "count given twice: count:3, count:4"},
        {{"fault", "set", "ddc.mute", "count:0"},
         "ddc.mute takes count:<n> from 1 to 2147483647, not \"count:0\""},
        {{"fault", "set", "ddc.bus@ext4k=5", "count:1"},
         "ddc.bus holds until it is cleared: it takes no count"},
        {{"fault", "set", "ddc.nonsense=1"}, "no fault switch named \"ddc.nonsense\""},
        {{"fault", "set", "hdr.device=absent"}, "no fault switch named \"hdr.device\""},
        {{"fault", "set", "not a switch"}, "not a fault switch: \"not a switch\""},
        {{"fault", "set", "ddc.mute@nosuch"}, "no display named \"nosuch\""},
        {{"fault", "set", "ddc.mute@9"}, "no display named \"9\""},
        {{"fault", "set", "ddc.mute@0xZZ"}, "not a display number: 0xZZ"},
        {{"fault", "set", "ws.online@2=fail"},
         "ws.online acts on the whole machine: it takes no @<display>"},
        {{"fault", "set", "ws.online"}, "ws.online needs a value: empty, refuse or fail[:<code>]"},
        {{"fault", "set", "ws.online="}, "ws.online needs a value: empty, refuse or fail[:<code>]"},
        {{"fault", "clear", "nosuch"}, "fault switch nosuch is not set"},
        {{"fault", "clear", "ddc.mute@0x2"}, "fault switch ddc.mute@2 is not set"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.words);
        EXPECT_EQ(result.status, 2) << c.words[2];
        EXPECT_EQ(result.error, c.error + "\n");
        EXPECT_TRUE(machine.faults().empty()) << c.words[2];
    }
}

// Different spellings end as one stored form. The output line, the key in faults() and the setting
// are checked separately, because a switch typed one way must be found under the name it is kept
// by.
TEST_F(Commands, FaultSetKeepsSwitchesAsTheMachineMatchesThem) {
    struct Case {
        Words words;
        std::string output;
        std::string name;
        sim::FaultSetting setting;
    };
    // ddc.mute@0x2 with count:3 is kept under ddc.mute@2: the number becomes decimal, the missing
    // value becomes on, and the count is stored apart from the value. 250 as a word of its own
    // means the same as =250. A display given by its key keeps that key. In the last case only the
    // first = splits name from value, so the path may hold another.
    const std::vector<Case> cases = {
        {{"fault", "set", "ddc.mute@0x2", "count:3"},
         "set ddc.mute@2=on count:3",
         "ddc.mute@2",
         {"on", 3}},
        {{"fault", "set", "ddc.latency@ext4k", "250"},
         "set ddc.latency@ext4k=250",
         "ddc.latency@ext4k",
         {"250", {}}},
        {{"fault", "set", "nb.get@1=fail:-5", "count:1"},
         "set nb.get@1=fail:-5 count:1",
         "nb.get@1",
         {"fail:-5", 1}},
        {{"fault", "set", "ws.reconfig=delay:0.5"},
         "set ws.reconfig=delay:0.5",
         "ws.reconfig",
         {"delay:0.5", {}}},
        // The bounds themselves are taken.
        {{"fault", "set", "ws.config.complete=delay:30", "count:2147483647"},
         "set ws.config.complete=delay:30 count:2147483647",
         "ws.config.complete",
         {"delay:30", 2147483647}},
        {{"fault", "set", "ddc.stall@2=30000"},
         "set ddc.stall@2=30000",
         "ddc.stall@2",
         {"30000", {}}},
        {{"fault", "set", "ddc.location@3=IOService:/sim/a=b"},
         "set ddc.location@3=IOService:/sim/a=b",
         "ddc.location@3",
         {"IOService:/sim/a=b", {}}},
    };
    // Nothing is cleared between the cases, so their switches pile up under different names. The
    // clears after the loop rely on ddc.mute@2 and ddc.latency@ext4k still being set.
    for (const auto& c : cases) {
        const auto result = run(c.words);
        EXPECT_EQ(result.status, 0) << result.error;
        EXPECT_EQ(result.output, c.output + "\n");
        const auto set = machine.faults();
        ASSERT_TRUE(set.count(c.name)) << c.name;
        EXPECT_EQ(set.at(c.name), c.setting) << c.name;
    }
    // Cleared as written or as kept; a switch of the same kind set elsewhere is named.
    EXPECT_EQ(run({"fault", "clear", "ddc.mute@0x2"}).output, "cleared ddc.mute@2\n");
    // A name without a display does not reach the switch set for one display: the clear fails, and
    // ddc.latency@ext4k stays until clear all.
    EXPECT_EQ(run({"fault", "clear", "ddc.latency"}).error,
              "fault switch ddc.latency is not set (set: ddc.latency@ext4k)\n");
    EXPECT_EQ(run({"fault", "clear", "all"}).status, 0);
    EXPECT_TRUE(machine.faults().empty());
}

// The faults go into the world before the machine is built, because fault set would refuse both an
// unknown name and a probability of 1.5. The machine has to start from this changed world, so the
// test builds its own.
TEST(CommandsOnAWorldFile, FaultListShowsOnlyRealSwitchesAndPointsOutTheRest) {
    auto world = sim::defaultWorld();
    world.faults["ddc.mute@ext4k"] = {"on", 2};
    world.faults["made.up"] = {"1", {}};
    world.faults["ddc.flaky"] = {"1.5", {}};
    // The loop is declared before the machine that uses its clock, so it is destroyed after it.
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock(), world);

    const auto listed = machine.run({"fault", "list"});
    EXPECT_EQ(listed.status, 0);
    // The output stays parseable JSON that holds the one valid switch; the two bad ones are
    // described in error, and the status is still 0.
    EXPECT_EQ(nlohmann::json::parse(listed.output),
              (nlohmann::json{{"ddc.mute@ext4k", {{"value", "on"}, {"count", 2}}}}));
    EXPECT_NE(listed.error.find("\"made.up\", which is no fault switch (no fault switch named "
                                "\"made.up\"): fault clear made.up removes it"),
              std::string::npos)
        << listed.error;
    EXPECT_NE(listed.error.find("\"ddc.flaky\""), std::string::npos) << listed.error;
    // An unknown name can be cleared when the world holds it, while the same command on a name
    // that is not set is refused, as nosuch is above.
    EXPECT_EQ(machine.run({"fault", "clear", "made.up"}).status, 0);
    EXPECT_FALSE(machine.faults().count("made.up"));
}

TEST_F(Commands, PlugTakesADisplayBackOrAddsOneFromATemplateAndRefusesOneThatIsIn) {
    const auto added = run({"plug", "uw34"});
    ASSERT_EQ(added.status, 0) << added.error;
    EXPECT_EQ(added.output, "plugged uw34 as display 4\n");
    // A template's first display is a display like any other once it is there.
    for (const char* name : {"uw34", "4", "ext4k"}) {
        // The new display is named by key and by number, then one from the starting world is
        // tried. Each gets status 1, for a well-formed command that cannot be carried out, where
        // bad wording gets 2.
        const auto again = run({"plug", name});
        EXPECT_EQ(again.status, 1) << name;
        EXPECT_NE(again.error.find("is plugged in already"), std::string::npos) << again.error;
    }
    // A second plug must not make another display from the template, under a further key such as
    // uw34-2.
    EXPECT_FALSE(machine.world().findKey("uw34-2"));
    ASSERT_EQ(run({"unplug", "uw34"}).status, 0);
    // The unplugged display comes back with its old number 4 rather than as a new one with 5.
    EXPECT_EQ(run({"plug", "uw34"}).output, "plugged uw34 as display 4\n");
    EXPECT_EQ(run({"plug", "nosuch"}).status, 1);
}

TEST_F(Commands, OptionsWithoutTheirValueSaySo) {
    // The machine sleeps first so that a refused wake can be seen to have no effect: the world
    // must still be asleep at the end.
    ASSERT_EQ(run({"sleep"}).status, 0);
    struct Case {
        Words words;
        std::string error;
    };
    // An infinite delay gets the message about form here, whereas the finite 1e308 in the next
    // test gets the one that names the bound.
    const std::vector<Case> cases = {
        {{"wake", "--late"}, "--late needs <display>=<seconds>"},
        {{"wake", "--late", "=5"}, "--late needs <display>=<seconds>, not \"=5\""},
        {{"wake", "--late", "ext4k=inf"}, "--late needs <display>=<seconds>, not \"ext4k=inf\""},
        {{"wake", "--mode-reset"}, "--mode-reset needs a display"},
        {{"ambient", "inf"}, "not a light level: inf"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.words);
        EXPECT_EQ(result.status, 2) << c.words.back();
        EXPECT_TRUE(result.error.starts_with(c.error + "\n")) << result.error;
    }
    EXPECT_TRUE(machine.world().asleep);
}

// A wait, and a display that comes back late, no longer than a bound: far longer no clock holds
// the deadline (1e308 s overflows it). The bound itself is taken.
TEST_F(Commands, TimesPastTheirBoundAreRefusedNamingTheOptionTheBoundAndTheValue) {
    ASSERT_EQ(run({"sleep"}).status, 0);
    struct Case {
        Words words;
        // The status is kept per case because the last one is accepted: its 3600 s lie on the
        // bound, so it ends with 1, not 2.
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"wait", "--timeout", "1e308"},
         2,
         "--timeout takes <seconds from 0 to 3600>, not \"1e308\""},
        {{"wait", "panel", "shown", "--timeout", "3600.5"},
         2,
         "--timeout takes <seconds from 0 to 3600>, not \"3600.5\""},
        {{"wake", "--late", "ext4k=1e308"},
         2,
         "--late takes <display>=<seconds from 0 to 30>, not \"ext4k=1e308\""},
        {{"wake", "--mode-reset", "ext4k", "--late", "int=30.5"},
         2,
         "--late takes <display>=<seconds from 0 to 30>, not \"int=30.5\""},
        // No app answers this machine: the wait is taken and ends at once.
        {{"wait", "--timeout", "3600"},
         1,
         "the app did not come to rest within 3600 s (or no app is running)"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.words);
        EXPECT_EQ(result.status, c.status) << c.words.back();
        EXPECT_EQ(result.error, c.error + "\n");
    }
    // One wake case pairs a good --mode-reset with a bad --late, and the machine must sleep on:
    // one option out of range stops the whole wake.
    EXPECT_TRUE(machine.world().asleep);

    const auto woken = run({"wake", "--late", "ext4k=30"});
    EXPECT_EQ(woken.status, 0) << woken.error;
    // The wake has succeeded, yet ext4k sleeps on until its 30 seconds have passed. The test moves
    // the loop's time on by itself, in place of a real wait.
    EXPECT_TRUE(machine.world().findKey("ext4k")->asleep);
    loop.advance(30);
    EXPECT_FALSE(machine.world().findKey("ext4k")->asleep);
}

// `wait event` reads the log in the tool itself, under the same bound; a record number past 64
// bits is none.
TEST(CommandsOfTheTool, WaitEventRefusesATimeOutPastItsBoundAndARecordNumberPast64Bits) {
    struct Case {
        std::string arguments;
        std::string error;
    };
    // nan needs a case of its own, because order comparisons with it are false: a check that only
    // asked for less than 0 or more than 3600 would let it through.
    const std::vector<Case> cases = {
        {"wait event fault.set --timeout 1e308",
         "--timeout takes <seconds from 0 to 3600>, not \"1e308\""},
        {"wait event fault.set --timeout nan",
         "--timeout takes <seconds from 0 to 3600>, not \"nan\""},
        {"wait event fault.set --since 1e308", "--since needs a number, not 1e308"},
    };
    for (const auto& c : cases) {
        // The shell redirection puts the error stream into output, so the message is compared
        // there.
        const auto run = simtest::runSimTool(c.arguments, "2>&1");
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.output, c.error + "\n");
    }
    // At the bound it waits, and finds the record there.
    ASSERT_EQ(simtest::runSimTool("fault set ddc.mute", "2>&1").status, 0);
    // The record exists before the wait begins. A wait that looked only at new records would miss
    // it and could run for the full hour.
    const auto found = simtest::runSimTool("wait event fault.set --timeout 3600", "2>&1");
    EXPECT_EQ(found.status, 0) << found.output;
}

// A wheel turn is a whole number of notches, at most a hundred either way; the help shows it,
// and the log keeps each turn with where it happened and which way.
TEST_F(Commands, TheWheelTurnsWholeNotchesUpToAHundredEitherWay) {
    struct Case {
        Words words;
        int status;
        std::string error;
    };
    const std::string bound = "<notches> takes <a whole number from -100 to 100>, not ";
    const std::vector<Case> cases = {
        {{"mouse", "wheel", "10", "20", "100"}, 0, ""},
        {{"mouse", "wheel", "10", "20", "-100", "--horizontal"}, 0, ""},
        {{"mouse", "wheel", "10", "20", "101"}, 2, bound + "\"101\""},
        {{"mouse", "wheel", "10", "20", "-1e9"}, 2, bound + "\"-1e9\""},
        {{"mouse", "wheel", "10", "20", "1.5"}, 2, bound + "\"1.5\""},
        {{"mouse", "wheel", "10", "20", "up"}, 2, bound + "\"up\""},
    };
    for (const auto& c : cases) {
        const auto result = run(c.words);
        EXPECT_EQ(result.status, c.status) << c.words[4];
        EXPECT_EQ(result.error, c.error.empty() ? "" : c.error + "\n");
    }
    const auto logged = machine.events().ofKind("mouse.wheel");
    // Six commands, two records: the four refused turns log nothing.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]["location"], nlohmann::json::array({10, 20}));
    // delta is an x, y pair: a plain turn of 100 fills y, giving 0, 100, and --horizontal puts its
    // -100 in x, giving -100, 0.
    EXPECT_EQ(logged[0]["delta"], nlohmann::json::array({0, 100}));
    EXPECT_EQ(logged[1]["delta"], nlohmann::json::array({-100, 0}));

    const auto wrong = run({"mouse", "wheel", "10", "20", "1", "--sideways"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.error.starts_with("mouse wheel takes <x> <y> <notches> [--horizontal]\n"))
        << wrong.error;
    // The two leading spaces tell the line in the help list from the error line that opens the
    // text, which has none.
    EXPECT_NE(wrong.error.find("  mouse wheel <x> <y> <notches> [--horizontal]\n"),
              std::string::npos)
        << "the help shows the wheel";
}
