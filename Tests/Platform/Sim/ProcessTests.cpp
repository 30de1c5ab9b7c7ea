#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <sstream>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/SimEventLog.hpp"
#include "Platform/Sim/SimSocket.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Platform/Sim/VcpWrite.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;

namespace {

// lumaren-sim's output and errors together.
ToolRun runTool(const std::string& arguments) {
    return runSimTool(arguments, "2>&1");
}

// Starts the test child in `mode` (none: the default), its standard output on a pipe to us.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

Child startChild(const char* mode) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(SIM_TEST_CHILD, SIM_TEST_CHILD, mode, nullptr);
        _exit(127);
    }
    close(out[1]);
    if (child < 0) {
        close(out[0]);
        return {};
    }
    return {child, fdopen(out[0], "r")};
}

}  // namespace

TEST(RealProcesses, AKilledProcessLeavesNeitherItsMirrorNorItsVirtualDisplay) {
    const auto [child, fromChild] = startChild(nullptr);
    ASSERT_GT(child, 0);
    unsigned number = 0;
    ASSERT_EQ(fscanf(fromChild, "ready %u", &number), 1);
    fclose(fromChild);
    EXPECT_EQ(number, 0x100u);

    // While it runs, the world shows its mirror and its display.
    const auto files = sim::WorldFiles::resolve();
    const auto running =
        sim::worldFromJson(nlohmann::json::parse(lumaren::testing::readFile(files.world)));
    EXPECT_EQ(running.findKey("ext4k")->config.appOnly.size(), 1u);
    EXPECT_TRUE(running.find(number));

    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));

    platform::ManualMainLoop loop;
    auto machine = openMachine(loop.clock(), false);
    ASSERT_TRUE(machine);
    auto& ws = machine->windowServer();
    EXPECT_EQ(ws.mirrorMaster(2), platform::kNullDisplay);
    EXPECT_EQ(ws.bounds(2), (platform::Rect{{1512, 0}, {1920, 1080}}));
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_FALSE(machine->world().find(number));
    EXPECT_EQ(machine->events().ofKind("vd.release").size(), 1u);
    // Its mirror, and the place the window server gave its virtual display beside the others
    // once the mirrored 4K left the row.
    EXPECT_EQ(machine->events().ofKind("ws.scopeExpired").size(), 2u);
}

// Killed while a contrast drag keeps its saver busy: the world file is whole at every moment,
// holds what was saved before, and what a write cut short left is swept by the next opener.
TEST(RealProcesses, AKilledProcessLeavesAWholeWorldWithWhatItSaved) {
    const auto [child, fromChild] = startChild("vcp");
    ASSERT_GT(child, 0);
    char word[16] = {};
    ASSERT_EQ(fscanf(fromChild, "%15s", word), 1);
    fclose(fromChild);
    EXPECT_STREQ(word, "ready");

    const auto files = sim::WorldFiles::resolve();
    auto onDisk = [&] {
        auto text = platform::FileIO::read(files.world);
        return nlohmann::json::parse(text.value_or(std::string()), nullptr, false);
    };
    // Looked at as the child's saves land: whole each time, and at last with the value.
    EXPECT_TRUE(lumaren::testing::whenFilesChange(files.folder, [&] {
        const auto world = onDisk();
        EXPECT_TRUE(world.is_object());
        return vcpInWorld(world, "ext4k", "0x10") == 42;
    }));

    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const auto world = onDisk();
    ASSERT_TRUE(world.is_object());
    EXPECT_EQ(vcpInWorld(world, "ext4k", "0x10"), 42);
    EXPECT_LE(vcpInWorld(world, "ext4k", "0x12"), 100);

    platform::ManualMainLoop loop;
    auto machine = openMachine(loop.clock(), false);
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->world().findKey("ext4k")->i2c->monitor->feature(0x10)->current, 42);
    for (const auto& entry : std::filesystem::directory_iterator(files.folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".world.json.tmp-"))
            << entry.path();
}

// A command that the machine of a running process took, and whose answer never came because
// the process was killed meanwhile, fails in lumaren-sim and is not sent again (before, the
// tool took the cut connection for one turned away and ran the command a second time, on the
// world file the killed process left).
TEST(RealProcesses, ACommandTakenByAProcessKilledMeanwhileIsNotRunAgain) {
    const auto [child, fromChild] = startChild(nullptr);
    ASSERT_GT(child, 0);
    unsigned number = 0;
    ASSERT_EQ(fscanf(fromChild, "ready %u", &number), 1);
    fclose(fromChild);
    // The child's machine takes the assignment and holds it there.
    ASSERT_EQ(runTool("fault set cp.set=hang").status, 0);
    auto assigned = std::async(std::launch::async, [] {
        return runTool("profile 1 '/Library/ColorSync/Profiles/sRGB Profile.icc'");
    });
    const auto held = runTool("wait event fault.hit switch=cp.set --timeout 60");
    ASSERT_EQ(held.status, 0) << held.output;

    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const auto cut = assigned.get();
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.output,
              "the simulated machine took the command and closed the connection unanswered (the "
              "app quit meanwhile?): it may have run, so it is not sent again\n");
    platform::ManualMainLoop loop;
    auto machine = openMachine(loop.clock(), false);
    ASSERT_TRUE(machine);
    const auto profiles = machine->world().find(1)->profiles;
    EXPECT_TRUE(!profiles || profiles->custom.empty());
}

// A prompt held open in one process is answered by lumaren-sim from another; a prompt dies with
// its process.
TEST(RealProcesses, AnAdminPromptIsAnsweredFromAnotherProcessAndDiesWithItsOwn) {
    const auto link = sim::WorldFiles::resolve().folder / "root/usr/local/bin/lumarenctl";
    {
        const auto [child, fromChild] = startChild("admin");
        ASSERT_GT(child, 0);
        // Answered once the prompt is up, as its record in the event log says.
        const auto prompt = runTool("wait event admin.prompt --timeout 60");
        ASSERT_EQ(prompt.status, 0) << prompt.output;
        const auto approved = runTool("admin approve");
        EXPECT_EQ(approved.status, 0) << approved.output;
        char line[256] = {};
        ASSERT_TRUE(fgets(line, sizeof line, fromChild));
        fclose(fromChild);
        EXPECT_STREQ(line, "succeeded \n");
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(std::filesystem::read_symlink(link), "/opt/Lumaren/ctl");
    }
    std::filesystem::remove(link);
    {
        const auto [child, fromChild] = startChild("admin-exit");
        ASSERT_GT(child, 0);
        char line[256] = {};
        ASSERT_TRUE(fgets(line, sizeof line, fromChild));
        fclose(fromChild);
        EXPECT_STREQ(line, "waiting\n");
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        const auto answered = runTool("admin approve");
        EXPECT_EQ(answered.status, 1);
        EXPECT_EQ(answered.output, "no admin prompt is open\n");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
}

// A wait for an event that starts before any machine did leaves the machine's folder private,
// so the machine that starts next opens there.
TEST(LumarenSim, AWaitForAnEventBeforeAnyMachineLeavesItsFolderPrivate) {
    const auto folder = sim::WorldFiles::resolve().folder;
    ASSERT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(runTool("wait event admin.prompt --timeout 0").status, 1);
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    platform::ManualMainLoop loop;
    EXPECT_TRUE(openMachine(loop.clock(), false));
}

TEST(LumarenSim, ShowOnAFreshMachinePrintsTheDefaultWorld) {
    const auto run = runTool("show");
    ASSERT_EQ(run.status, 0) << run.output;
    auto shown = nlohmann::json::parse(run.output);
    // No app runs: an accessory app's policy, no surface, no menu-bar item, no backdrop, and
    // every screen at its standard range.
    EXPECT_EQ(shown["live"], (nlohmann::json{{"activationPolicy", "accessory"},
                                             {"surfaces", nlohmann::json::array()},
                                             {"statusItems", nlohmann::json::array()},
                                             {"headroom", {{"1", 1.0}, {"2", 1.0}, {"3", 1.0}}},
                                             {"backdrops", nlohmann::json::array()}}));
    shown.erase("live");
    EXPECT_EQ(shown, sim::worldToJson(sim::defaultWorld()));
}

TEST(LumarenSim, EditsTheWorldFileWhenNoMachineServesIt) {
    EXPECT_EQ(runTool("plug uw34").status, 0);
    auto set = runTool("fault set ws.online=fail count:2");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_EQ(runTool("unplug ext1080").status, 0);
    EXPECT_EQ(runTool("unplug nothing").status, 1);
    EXPECT_EQ(runTool("frobnicate").status, 2);
    auto events = runTool("events --since 0");
    EXPECT_NE(events.output.find("\"display.plug\""), std::string::npos);
    auto noSince = runTool("events --since");
    EXPECT_EQ(noSince.status, 2);
    EXPECT_TRUE(noSince.output.starts_with("--since needs a sequence number\n")) << noSince.output;

    platform::ManualMainLoop loop;
    auto machine = openMachine(loop.clock(), false);
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->faults().at("ws.online").count, 2);
    auto& ws = machine->windowServer();
    machine->clearFault("all");
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 4}));
}

// The tool and this process append to one event log: each numbers on from the other's last
// record, and `events` prints them in that order.
TEST(LumarenSim, ProcessesSharingTheEventLogNumberOnFromEachOther) {
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    sim::SimEventLog log(platform::SystemClock::shared(), getpid(), files.events());
    log.record("test.first");
    ASSERT_EQ(runTool("plug uw34").status, 0);
    log.record("test.between");
    ASSERT_EQ(runTool("unplug uw34").status, 0);
    log.record("test.last");

    const auto printed = runTool("events");
    ASSERT_EQ(printed.status, 0) << printed.output;
    std::vector<std::string> kinds;
    std::uint64_t expected = 1;
    std::istringstream lines(printed.output);
    for (std::string line; std::getline(lines, line);) {
        const auto record = nlohmann::json::parse(line);
        EXPECT_EQ(record["seq"], expected++) << line;
        kinds.push_back(record["kind"]);
    }
    auto at = [&](const std::string& kind) {
        return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin();
    };
    EXPECT_LT(at("test.first"), at("display.plug"));
    EXPECT_LT(at("display.plug"), at("test.between"));
    EXPECT_LT(at("test.between"), at("display.unplug"));
    EXPECT_LT(at("display.unplug"), at("test.last"));
    EXPECT_EQ(at("test.last"), static_cast<std::ptrdiff_t>(kinds.size()) - 1);
}

TEST(LumarenSim, TalksToTheMachineThatHoldsTheWorld) {
    platform::ManualMainLoop loop;
    auto machine = openMachine(loop.clock(), true);
    ASSERT_TRUE(machine);
    auto& ws = machine->windowServer();
    ReportRecorder reports(ws, loop);

    auto plugged = runTool("plug uw34");
    ASSERT_EQ(plugged.status, 0) << plugged.output;
    EXPECT_EQ(plugged.output, "plugged uw34 as display 4\n");
    loop.runUntilIdle();
    EXPECT_TRUE(ws.isOnline(4));
    EXPECT_EQ(reports.summaries()[4], Flag::add);

    // Gamma tables make the world far longer than any request may be; it is shown whole.
    const std::vector<float> ramp(1024, 0.5f);
    const auto online = ws.onlineDisplays().value_or(std::vector<DisplayID>{});
    for (const DisplayID d : online) ASSERT_TRUE(ws.setGammaTable(d, ramp, ramp, ramp));
    auto shown = runTool("show");
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_GT(shown.output.size(), 64u * 1024);
    auto world = nlohmann::json::parse(shown.output);
    world.erase("live");
    EXPECT_EQ(world, machine->worldJson());

    // The surfaces of the process that holds the machine, and the headroom they drive.
    auto& edr = machine->edrSurface();
    const auto surface = edr.makeSurface(1);
    ASSERT_TRUE(surface);
    edr.setVisible(*surface, 1.0);
    edr.present(*surface, 1.5, loop, {}, {});
    auto live = [&] { return nlohmann::json::parse(runTool("show").output)["live"]; };
    EXPECT_EQ(live()["surfaces"],
              (nlohmann::json{{{"display", 1}, {"alpha", 1.0}, {"factor", 1.5}, {"light", 1.0}}}));
    loop.advance(1.0);  // the built-in panel's headroom has climbed to its potential
    const auto climbed = live();
    EXPECT_DOUBLE_EQ(climbed["headroom"]["1"].get<double>(), 3.2);
    EXPECT_DOUBLE_EQ(climbed["surfaces"][0]["light"].get<double>(), 1.5);
    edr.close(*surface);
    auto refused = runTool("sleep");
    EXPECT_EQ(runTool("sleep").status, 1);
    // A refusal keeps its status and message on the way through the socket.
    auto flaky = runTool("fault set ddc.flaky@2=1.5");
    EXPECT_EQ(flaky.status, 2);
    EXPECT_EQ(flaky.output, "ddc.flaky takes <probability from 0 to 1>, not \"1.5\"\n");
    EXPECT_TRUE(machine->faults().empty());

    // Another user's peer would be refused; a malformed request is answered, not obeyed.
    auto raw = sim::sendSimCommand(machine->files()->socket(), {});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 2);
}
