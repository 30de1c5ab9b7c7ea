// The real app, started as it ships from its bundle on a world file in this test's sandbox, and
// driven with the real lumarenctl and lumaren-sim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/TestSupport.hpp"

using lumaren::testing::sandbox;
using namespace lumaren::testing::e2e;

TEST(AppEndToEnd, StartsOnAWorldAnswersAndLeavesNoSocketWhenTerminated) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    EXPECT_TRUE(fs::exists(worldFile()));

    // The simulated machine serves lumaren-sim while the app holds it.
    const auto world = run(LUMAREN_SIM_PATH, {"show"});
    ASSERT_EQ(world.code, 0) << world.err;
    EXPECT_EQ(nlohmann::json::parse(world.out)["displays"].size(), 3u);

    // Every display on its brightness route, once the monitors have answered over DDC/CI.
    ASSERT_TRUE(monitorsOnDDC(app));
    EXPECT_EQ(listedBackends(), (std::vector<std::string>{"builtin", "ddc", "ddc"}));
    const auto table = run(LUMARENCTL_PATH, {"display", "list"});
    EXPECT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find("BACKEND"), std::string::npos) << table.out;

    // The 4K monitor, addressed by its UUID: the value lands in the monitor's VCP 0x10.
    const std::string monitor = worldDisplay("ext4k")["identity"]["uuid"];
    const auto since = lastEventSeq();
    const auto set = run(LUMARENCTL_PATH, {"brightness", "set", monitor, "40"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_TRUE(monitorTook(2, 40, since));
    EXPECT_EQ(monitorBrightness("ext4k"), 40);
    EXPECT_EQ(brightnessOf(monitor), 40);

    // HDR read from the 4K monitor; refused for the built-in panel (exit status 3).
    const auto hdr = run(LUMARENCTL_PATH, {"--json", "hdr", "get", "2"});
    EXPECT_EQ(hdr.out, "{\"hdr\":{\"displayID\":2,\"enabled\":false},\"ok\":true}\n");
    EXPECT_EQ(run(LUMARENCTL_PATH, {"hdr", "get", "1"}).code, 3);

    // First run: the app made itself a login item.
    EXPECT_TRUE(fs::exists(sandbox() / "config" / "autostart" / "lumaren.desktop"));

    // A second instance leaves at once, silently, without touching the socket.
    const auto before = statOf(socketFile());
    const auto second = run(LUMAREN_APP_PATH, {}, appEnvironment());
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.err, "");
    const auto after = statOf(socketFile());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(run(LUMARENCTL_PATH, {"display", "list"}).code, 0);

    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    EXPECT_FALSE(fs::exists(socketFile()));
    // With the app gone lumaren-sim edits the world file itself; the monitor kept its setting.
    EXPECT_EQ(monitorBrightness("ext4k"), 40);

    // Started again, the app reads the monitor back at 40.
    App restarted;
    ASSERT_TRUE(restarted.answering()) << restarted.log();
    // Once the reading is in and the app has come to rest behind it.
    ASSERT_TRUE(restarted.waitForLog("display 2: DDC brightness read ok 40/")) << restarted.log();
    ASSERT_TRUE(rest());
    EXPECT_EQ(brightnessOf(monitor), 40);
    EXPECT_EQ(monitorBrightness("ext4k"), 40);
    EXPECT_EQ(restarted.stop(SIGTERM), 128 + SIGTERM) << restarted.log();
}

// What the app reports follows the monitor through DDC/CI trouble, with real time and threads.
TEST(AppEndToEnd, TheReportedBrightnessFollowsTheMonitorThroughDDCTrouble) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(monitorsOnDDC(app));
    const auto fault = [](std::vector<std::string> words) {
        words.insert(words.begin(), "fault");
        const auto done = run(LUMAREN_SIM_PATH, words, appEnvironment());
        EXPECT_EQ(done.code, 0) << done.err;
    };

    // The first attempt blocks for 3 s and fails, the next one lands; meanwhile the display
    // list reads the monitor again. Asked all along, the app answers what it was set to.
    auto since = lastEventSeq();
    fault({"set", "ddc.stall@2=3000", "count:1"});
    ASSERT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "2", "40"}).code, 0);
    std::vector<double> answered;
    ASSERT_TRUE(waitEvent("fault.hit", {"switch=ddc.stall@2"}, since).is_object());
    for (int i = 0; i < 5; ++i) answered.push_back(brightnessOf("2"));
    // Landed, and the app at rest behind it.
    EXPECT_TRUE(monitorTook(2, 40, since));
    ASSERT_TRUE(rest());
    for (int i = 0; i < 5; ++i) answered.push_back(brightnessOf("2"));
    EXPECT_EQ(answered, std::vector<double>(answered.size(), 40));

    // A write the monitor never takes: the app reports what the monitor holds.
    fault({"set", "ddc.mute@2"});
    ASSERT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "2", "30"}).code, 0);
    ASSERT_TRUE(app.waitForLog("display 2: DDC brightness write failed (1 of 3")) << app.log();
    ASSERT_TRUE(rest());
    EXPECT_EQ(brightnessOf("2"), 40);
    fault({"clear", "all"});
    EXPECT_EQ(monitorBrightness("ext4k"), 40);
    EXPECT_EQ(listedBackends(), (std::vector<std::string>{"builtin", "ddc", "ddc"}));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(AppEndToEnd, InterruptAndHangUpQuitCleanlyToo) {
    for (const int signal : {SIGINT, SIGHUP}) {
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        EXPECT_EQ(app.stop(signal), 128 + signal) << app.log();
        EXPECT_FALSE(fs::exists(socketFile()));
    }
}

// A platform call that hangs off the main loop holds up neither the answer to a termination
// signal nor the way out: the app leaves with the signal's status and its socket file gone,
// long before the call would return.
TEST(AppEndToEnd, ASignalEndsTheAppWhileAPlatformCallHangs) {
    struct Hang {
        const char* fault;        // set before the app starts
        const char* firedSwitch;  // the event log's fault.hit once a call hangs on it
    };
    // A DDC/CI exchange on a monitor's serial queue that stalls for 25 s, as the app probes the
    // monitors at launch; the system's brightness services hanging as the display list asks for
    // change callbacks.
    for (const Hang hang :
         {Hang{"ddc.stall=25000", "ddc.stall"}, Hang{"nb.register=hang", "nb.register"}}) {
        SCOPED_TRACE(hang.fault);
        const auto set = run(LUMAREN_SIM_PATH, {"fault", "set", hang.fault}, appEnvironment());
        ASSERT_EQ(set.code, 0) << set.err;
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        EXPECT_TRUE(
            waitEvent("fault.hit", {std::string("switch=") + hang.firedSwitch}).is_object());

        // Well under the hang, with room for a slow sanitizer build.
        EXPECT_EQ(app.stop(SIGTERM, 15), 128 + SIGTERM) << app.log();
        EXPECT_FALSE(fs::exists(socketFile()));
        const auto cleared = run(LUMAREN_SIM_PATH, {"fault", "clear", "all"}, appEnvironment());
        EXPECT_EQ(cleared.code, 0) << cleared.err;
    }
}

TEST(AppEndToEnd, StartUpErrorsAreReportedAndEndTheApp) {
    // A lock file that can't be opened is no other instance: it is an error.
    fs::create_directories(sandbox() / "run" / "lumaren.lock");
    const auto locked = run(LUMAREN_APP_PATH, {}, appEnvironment());
    EXPECT_EQ(locked.code, 1);
    EXPECT_NE(locked.err.find("can't take the single-instance lock"), std::string::npos)
        << locked.err;
    fs::remove(sandbox() / "run" / "lumaren.lock");

    // Without its machine the app can't run.
    lumaren::testing::writeFile(sandbox() / "tmp" / "not-a-folder", "");
    auto environment = appEnvironment();
    environment["XDG_STATE_HOME"] = (sandbox() / "tmp" / "not-a-folder").string();
    const auto noMachine = run(LUMAREN_APP_PATH, {}, environment);
    EXPECT_EQ(noMachine.code, 1);
    EXPECT_NE(noMachine.err.find("simulated machine"), std::string::npos) << noMachine.err;
    EXPECT_FALSE(fs::exists(socketFile()));
}

TEST(AppEndToEnd, TheDemonstrationSnapshotEndsWithTwoWhenNoImageIsWritten) {
    auto environment = appEnvironment();
    environment["JQV_DEMO"] = "1";
    const auto missing = sandbox() / "tmp" / "no-such-folder" / "demo.png";
    environment["JQV_SNAPSHOT"] = missing.string();
    const auto result = run(LUMAREN_APP_PATH, {}, environment);
    EXPECT_EQ(result.code, 2) << result.err;
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    // No lock, no socket, no machine.
    EXPECT_FALSE(fs::exists(sandbox() / "run" / "lumaren.lock"));
    EXPECT_FALSE(fs::exists(socketFile()));
    EXPECT_FALSE(fs::exists(worldFile()));
}

namespace {

// What each display shows and where, as the next process finds the world.
std::map<std::string, std::string> layoutOfWorld() {
    lumaren::sim::Machine::Options options;
    options.worldFile = worldFile();
    options.serve = false;
    auto machine = lumaren::sim::Machine::open(lumaren::platform::SystemClock::shared(), options);
    EXPECT_TRUE(machine);
    if (!machine) return {};
    auto& ws = (*machine)->windowServer();
    std::map<std::string, std::string> out;
    for (const auto d : ws.onlineDisplays().value_or(std::vector<lumaren::platform::DisplayID>{})) {
        const auto m = ws.currentMode(d);
        const auto o = ws.bounds(d).origin;
        out[ws.uuid(d)->toString()] = std::to_string(m ? m->id : 0) + " at " + std::to_string(o.x) +
                                      "," + std::to_string(o.y);
    }
    return out;
}

}  // namespace

// A process killed in a display session leaves its journal; the app puts the layout back as it
// starts, and a later terminate finds nothing left to do.
TEST(AppEndToEnd, TheAppPutsBackALayoutLeftByACrash) {
    const auto before = layoutOfWorld();
    const auto journal = sandbox() / "data" / "com.orlvane.lumaren" / "DisplayKit" / "layout.json";
    {
        // The child says "ready" on its standard output once its session is open.
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ProgramStart start(
            JOURNAL_CRASH_CHILD, {"journal_crash_child", "session"},
            {{"LUMAREN_SIM_WORLD", worldFile().string()}, {"QT_QPA_PLATFORM", "offscreen"}});
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], STDOUT_FILENO);
            start.exec();
        }
        close(out[1]);
        std::string said;
        char buffer[64];
        for (pollfd p{out[0], POLLIN, 0};
             said.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0;) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_EQ(said, "ready\n");
    }
    ASSERT_TRUE(fs::exists(journal));
    ASSERT_NE(layoutOfWorld(), before);
    const auto defaultsFile = sandbox() / "config" / "lumaren" / "defaults.json";
    // Mirrored HiDPI sizes remembered before the crash are not applied again.
    lumaren::platform::UserDefaults(defaultsFile)
        .setObject("lumaren.mirroredLooksLike", nlohmann::json{{"A", "1920x1080"}});

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    EXPECT_FALSE(fs::exists(journal));
    // Settings reach the file a moment after the change, while the app runs.
    EXPECT_TRUE(whenFilesChange(defaultsFile.parent_path(), [&] {
        return !lumaren::platform::UserDefaults(defaultsFile)
                    .objectExists("lumaren.mirroredLooksLike");
    }));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    EXPECT_EQ(layoutOfWorld(), before);
}

// A client of sim.sock that asks for the world and never reads the answer holds up neither
// lumaren-sim nor the app's quitting.
TEST(AppEndToEnd, AStuckSimSocketClientHoldsUpNeitherTheToolNorQuitting) {
    // A world longer than a socket holds: its answer can't be written out in one go.
    auto world = lumaren::sim::defaultWorld();
    world.system.model.assign(1 << 20, 'x');
    lumaren::testing::writeFile(worldFile(), lumaren::sim::worldToJson(world).dump());
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto simSocket = lumaren::sim::WorldFiles::resolve().socket();
    // Its start's rest was waited for over that socket.
    ASSERT_TRUE(fs::exists(simSocket));

    const int stuck = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, simSocket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string show = "{\"args\":[\"show\"]}\n";
    ASSERT_EQ(send(stuck, show.data(), show.size(), MSG_NOSIGNAL), ssize_t(show.size()));

    const auto listed = run(LUMAREN_SIM_PATH, {"fault", "list"}, appEnvironment());
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    close(stuck);
}

// Settings are written a moment after a change, and at once on the way out: a termination
// signal right after a change loses nothing.
TEST(AppEndToEnd, WhatWasJustSetIsInTheSettingsFileAfterATerminationSignal) {
    const auto defaultsFile = sandbox() / "config" / "lumaren" / "defaults.json";
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        const std::string monitor = worldDisplay("ext4k")["identity"]["uuid"];
        const int value = signal == SIGTERM ? 37 : 63;
        ASSERT_TRUE(monitorsOnDDC(app));
        const auto since = lastEventSeq();
        const auto set =
            run(LUMARENCTL_PATH, {"brightness", "set", monitor, std::to_string(value)});
        ASSERT_EQ(set.code, 0) << set.err;
        // The monitor has it: nothing of the change is still on its way when the signal comes.
        EXPECT_TRUE(monitorTook(2, value, since));
        EXPECT_EQ(app.stop(signal), 128 + signal) << app.log();
        const auto stored =
            lumaren::platform::UserDefaults::parse(lumaren::testing::readFile(defaultsFile));
        ASSERT_TRUE(stored) << stored.error();
        const auto key = "lumaren.brightness.uuid." + monitor;
        ASSERT_TRUE(stored->count(key)) << lumaren::testing::readFile(defaultsFile);
        EXPECT_EQ(stored->at(key), value);
    }
}

// Without a runtime folder another user may take the shared temporary name first: the app
// starts anyway, and lumarenctl finds it in the same private folder.
TEST(AppEndToEnd, WithTheTemporaryNameTakenTheAppAndTheToolMeetInAPrivateFolder) {
    const auto taken = sandbox() / "tmp" / ("lumaren-" + std::to_string(geteuid()));
    fs::create_directories(sandbox() / "someone-else");
    fs::create_directory_symlink(sandbox() / "someone-else", taken);
    const std::map<std::string, std::optional<std::string>> noRuntime = {
        {"XDG_RUNTIME_DIR", std::nullopt}};
    const auto socket = sandbox() / "cache" / "lumaren" / "run" / "lumarenctl.sock";

    App app(noRuntime);
    ASSERT_TRUE(app.started()) << app.log();
    ASSERT_TRUE(fs::exists(socket)) << app.log();
    const auto listed = run(LUMARENCTL_PATH, {"display", "list"}, noRuntime);
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("BACKEND"), std::string::npos) << listed.out;
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_TRUE(fs::is_empty(sandbox() / "someone-else"));
}

// A control socket that can't be opened (here its path is too long for a socket) leaves the
// app running without it, and its start line does not say the socket is up.
TEST(AppEndToEnd, WithTheSocketPathTooLongTheStartLineDoesNotClaimTheSocket) {
    auto runtime = sandbox() / "runtime";
    while (runtime.string().size() < 120) runtime /= "a-long-folder-name";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    App app({{"XDG_RUNTIME_DIR", runtime.string()}});
    ASSERT_TRUE(app.waitForLog("Started:")) << app.log();
    const auto log = app.log();
    EXPECT_NE(log.find("Could not start local control socket: control socket path is too long"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kStarted), std::string::npos) << log;
    EXPECT_NE(log.find("Started: the menu-bar item and the display services are up; the control "
                       "socket is not"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(runtime / "lumarenctl.sock"));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}
