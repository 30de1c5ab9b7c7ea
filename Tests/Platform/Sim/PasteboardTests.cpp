// The machine's pasteboard: what it holds, where it keeps it, what the event log says, and
// lumaren-sim reading it from the file or from the machine that serves the world.
#include <sys/stat.h>

#include <sys/wait.h>
#include <cstdio>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Sim/SimPasteboard.hpp"
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;

namespace {

// lumaren-sim's standard output alone, byte for byte.
ToolRun runTool(const std::string& arguments) {
    return runSimTool(arguments, "2>/dev/null");
}

// A report's worth of lines: several MiB, with non-ASCII text in it.
std::string longText() {
    std::string text;
    for (int i = 0; text.size() < (5u << 20); ++i)
        text +=
            "2026-12-17 03:00:00.000 [42] app: line " + std::to_string(i) + " \u00D7 caf\u00E9\n";
    return text;
}

struct SimPasteboard : MachineTest {};

}  // namespace

TEST_F(SimPasteboard, ThePasteboardHoldsTheLastTextUntilCleared) {
    auto& pasteboard = machine.pasteboard();
    EXPECT_EQ(pasteboard.text(), std::nullopt);
    EXPECT_TRUE(pasteboard.setText("first"));
    EXPECT_TRUE(pasteboard.setText("second \u00E9"));
    EXPECT_EQ(pasteboard.text(), "second \u00E9");
    pasteboard.clear();
    EXPECT_EQ(pasteboard.text(), std::nullopt);
    // An empty text is a text.
    EXPECT_TRUE(pasteboard.setText(""));
    EXPECT_EQ(pasteboard.text(), "");

    // Bytes that are no UTF-8 are no plain text: refused, the old text stays.
    EXPECT_FALSE(pasteboard.setText("bad \xC3("));
    EXPECT_EQ(pasteboard.text(), "");

    const auto sets = machine.events().ofKind("pasteboard.set");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[1]["text"], "second \u00E9");
    EXPECT_EQ(sets[1]["bytes"], 9u);
    EXPECT_FALSE(sets[1].contains("cut"));
    EXPECT_EQ(machine.events().ofKind("pasteboard.clear").size(), 1u);
}

TEST_F(SimPasteboard, ALongTextIsKeptWholeWhileTheEventLogKeepsItsStart) {
    const auto text = longText();
    ASSERT_TRUE(machine.pasteboard().setText(text));
    EXPECT_EQ(machine.pasteboard().text(), text);

    const auto sets = machine.events().ofKind("pasteboard.set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["bytes"], text.size());
    EXPECT_EQ(sets[0]["cut"], true);
    const auto logged = sets[0]["text"].get<std::string>();
    EXPECT_LE(logged.size(), sim::SimPasteboard::kLoggedBytes);
    EXPECT_GT(logged.size(), sim::SimPasteboard::kLoggedBytes - 4);
    EXPECT_TRUE(text.starts_with(logged));

    EXPECT_FALSE(machine.pasteboard().setText(std::string(sim::kPasteboardLimit + 1, 'x')));
    EXPECT_EQ(machine.pasteboard().text(), text);
}

TEST(SimPasteboardFile, TheTextLivesInItsOwnPrivateFileAndOutlivesTheMachine) {
    platform::ManualClock clock;
    const auto text = longText();
    sim::WorldFiles files;
    {
        auto machine = openMachine(clock, false);
        ASSERT_TRUE(machine);
        files = *machine->files();
        ASSERT_TRUE(machine->pasteboard().setText(text));
        machine->systemBrightness("int", 0.5);  // some durable change: the world is written
    }
    struct stat st {};
    ASSERT_EQ(stat(files.pasteboard().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto world = platform::FileIO::read(files.world, 16u << 20);
    ASSERT_TRUE(world);
    EXPECT_EQ(world->find("line 1 "), std::string::npos) << "the world holds the text";
    EXPECT_LT(world->size(), 1u << 20);

    // lumaren-sim opens the world itself while no machine holds it.
    auto run = runTool("pasteboard");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output == text) << run.output.size() << " bytes read";

    auto machine = openMachine(clock, false);
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->pasteboard().text(), text);
    machine->pasteboard().clear();
    EXPECT_FALSE(std::filesystem::exists(files.pasteboard()));
}

TEST(SimPasteboardFile, LumarenSimReadsTheRunningMachinesPasteboardOverItsSocket) {
    platform::ManualClock clock;
    auto machine = openMachine(clock, true);
    ASSERT_TRUE(machine);
    auto empty = runTool("pasteboard");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.output, "");

    const auto text = longText();
    ASSERT_TRUE(machine->pasteboard().setText(text));
    auto run = runTool("pasteboard");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output == text) << run.output.size() << " bytes read";
    EXPECT_EQ(runTool("pasteboard extra").status, 2);
}
