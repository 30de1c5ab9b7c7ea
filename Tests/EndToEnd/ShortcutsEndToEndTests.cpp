// The app's Shortcuts actions run from lumaren-sim, which plays the system's Shortcuts host, on
// the running app; and the command-line link made by the installer on the simulated system
// folders, run as a person would run it.
#include <gtest/gtest.h>

#include <csignal>

#include "EndToEnd/AppProcess.hpp"
#include "LumarenApp/control/LumarenctlInstaller.hpp"
#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/SystemFolders.hpp"

using namespace lumaren::testing::e2e;

namespace {

// The display every shortcut here acts on: the preset names it, the display= arguments carry it,
// and the tests read its effect back as monitor 2 or "ext4k". All of these must keep meaning the
// same monitor.
const std::string k4K = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
const std::string kPreset = "AAAAAAAA-0000-4000-8000-000000000010";

// Both callers write the file before constructing App, so the preset is on disk when the app
// starts. Its single display entry carries only a brightness, as a fraction: 0.3 here is the 30
// the monitor is expected to show after the preset is applied.
void writeEveningPreset() {
    lumaren::testing::writeFile(
        lumaren::platform::Paths::dataHome() / "Lumaren" / "presets.json",
        R"([{"id":")" + kPreset +
            R"(","name":"Evening","icon":"moon","displays":[)"
            R"({"id":"AAAAAAAA-0000-4000-8000-000000000011","displayUUID":")" +
            k4K + R"(","brightness":0.3}]}])");
}

Result shortcuts(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"shortcuts"};
    args.insert(args.end(), words.begin(), words.end());
    return run(LUMAREN_SIM_PATH, args, appEnvironment());
}

}  // namespace

TEST(ShortcutsEndToEnd, TheAppsActionsRunThroughItsControlServer) {
    writeEveningPreset();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();

    const auto listed = shortcuts({"list"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    // The newline straight after the summary pins the end of the line: an action that returns
    // nothing has no "-> number" suffix, unlike the brightness getter below.
    EXPECT_NE(listed.out.find("ApplyPresetIntent \"Apply Lumaren Preset\": Apply <preset>\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("GetBrightnessIntent \"Get Display Brightness\": Get the brightness "
                              "of <display> -> number\n"),
              std::string::npos);
    const auto displays = shortcuts({"suggest", "display"});
    EXPECT_EQ(displays.code, 0) << displays.err;
    EXPECT_NE(displays.out.find(k4K + "\t"), std::string::npos) << displays.out;

    // Taken before the run, so that only a change made by this shortcut can satisfy monitorTook.
    const auto since = lastEventSeq();
    const auto set = shortcuts({"run", "SetBrightnessIntent", "display=" + k4K, "brightness=35"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "done\n");
    EXPECT_TRUE(monitorTook(2, 35, since));
    EXPECT_EQ(monitorBrightness("ext4k"), 35);
    const auto got = shortcuts({"run", "GetBrightnessIntent", "display=" + k4K});
    EXPECT_EQ(got.out, "35\n") << got.err;

    // The server's own refusal, as the action's error; an unknown display never reaches it.
    const auto refused =
        shortcuts({"run", "SetBrightnessIntent", "display=" + k4K, "brightness=150"});
    EXPECT_EQ(refused.code, 1);
    // rfind with position 0 tests for a prefix, so the server's own wording after it may change
    // without breaking this.
    EXPECT_EQ(refused.err.rfind("Lumaren refused: ", 0), 0u) << refused.err;
    const auto unknown =
        shortcuts({"run", "GetBrightnessIntent", "display=00000000-0000-0000-0000-000000000000"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.err, "no Lumaren Display \"00000000-0000-0000-0000-000000000000\"\n");

    // A stop by signal is expected to report 128 plus its number, 143 for SIGTERM. The last call
    // has to follow it, since it needs the app gone.
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM);
    // Without the app, nothing is offered.
    EXPECT_EQ(shortcuts({"list"}).code, 1);
}

TEST(ShortcutsEndToEnd, ApplyingAPresetFromShortcutsSetsItsDisplays) {
    writeEveningPreset();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto presets = run(LUMARENCTL_PATH, {"preset", "list"});
    ASSERT_EQ(presets.code, 0) << presets.err;

    EXPECT_NE(shortcuts({"suggest", "preset"}).out.find(kPreset + "\tEvening"), std::string::npos);
    // Guards the checks below: a monitor already at 30 would pass the final reading without the
    // preset doing anything.
    ASSERT_NE(monitorBrightness("ext4k"), 30);
    // A saved shortcut keeps the UUID in whatever case: it resolves all the same.
    const auto since = lastEventSeq();
    const auto applied =
        shortcuts({"run", "ApplyPresetIntent", "preset=aaaaaaaa-0000-4000-8000-000000000010"});
    EXPECT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(applied.out, "done\n");
    EXPECT_TRUE(monitorTook(2, 30, since)) << app.log();
    EXPECT_EQ(monitorBrightness("ext4k"), 30);
    EXPECT_EQ(
        shortcuts({"run", "ApplyPresetIntent", "preset=AAAAAAAA-0000-4000-8000-0000000000FF"}).err,
        "no Lumaren Preset \"AAAAAAAA-0000-4000-8000-0000000000FF\"\n");
}

// No App runs here. The installer works in this process on a simulated machine whose system root
// is a sandbox folder, and only the finished link is run as a real process.
TEST(ShortcutsEndToEnd, TheLinkedToolTellsTheBundlesVersion) {
    namespace fs = std::filesystem;
    lumaren::platform::ManualMainLoop loop;
    lumaren::sim::Machine machine(loop.clock());
    const auto root = lumaren::testing::sandbox() / "root";
    machine.useSystemFolders(lumaren::sim::SystemFolders(root, lumaren::platform::Paths::home()));
    lumaren::PanelOpenGuard guard;
    // Serves only to carry the installer's privileged commands to the machine's admin shell. The
    // installer's lambda holds it by reference, so it must be declared first and outlive the
    // installer.
    lumaren::HiDPIService hidpi({.loop = loop,
                                 .adminShell = machine.adminShell(),
                                 .systemFiles = machine.systemFiles(),
                                 .systemInfo = machine.systemInfo(),
                                 .windowServer = machine.windowServer(),
                                 .panelGuard = guard,
                                 .takeLayoutSnapshot = [] { return true; },
                                 .registry = machine.registry()});
    // The bundle the build made, as the running app would find it.
    lumaren::LumarenctlInstaller installer(
        {.systemFiles = machine.systemFiles(),
         .executePrivilegedCommand =
             [&](std::string command) { return hidpi.executePrivilegedCommand(command); },
         .bundle = fs::path(LUMARENCTL_PATH).parent_path().parent_path().parent_path()});
    // The bundle is the tool's path with three components dropped: a/b/c/lumarenctl gives a.
    ASSERT_TRUE(installer.isAvailable()) << installer.bundledPath();
    bool done = false;
    // The lambda captures nothing and takes the task and the flag's address as parameters, because
    // those are kept in the coroutine's frame. Captures would live in the temporary lambda, gone
    // after this statement while the install may still be suspended.
    [](lumaren::platform::Task<> install, bool* done) -> lumaren::platform::Task<> {
        co_await std::move(install);
        *done = true;
    }(installer.install(), &done)
                                                             .detach(loop);
    // The install progresses only as the loop is advanced by hand: at most 400 steps of 0.05, or
    // 20 simulated seconds, ending early once the flag is set. A stuck install thus fails the next
    // assertion instead of hanging.
    for (int i = 0; i < 400 && !done; ++i) loop.advance(0.05);
    ASSERT_TRUE(installer.isInstalled());

    const auto link = root / "usr" / "local" / "bin" / "lumarenctl";
    const auto version = run(link.c_str(), {"version"});
    EXPECT_EQ(version.code, 0) << version.err;
    // The expected text is joined from adjacent literals, so LUMAREN_VERSION has to be a string
    // literal.
    EXPECT_EQ(version.out, "lumarenctl " LUMAREN_VERSION "\n");
}
