// The app's way out with real processes: the exit status after a termination signal while
// monitor traffic is still on its way.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "EndToEnd/AppProcess.hpp"

namespace lumaren::testing::e2e {
namespace {

// Starts lumarenctl with `words` and lets it run on its own; its output is not wanted.
pid_t startTool(const std::vector<std::string>& words) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> all = {"lumarenctl"};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (auto& w : all) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(LUMARENCTL_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

// A request waits on a monitor read that is still out when the signal comes. The way out waits
// for the read; what it posts back to the stopped main loop is let go with the task waiting on
// it (before, it was left behind with the display it held, the sanitizer reported the leak and
// the app ended with its status instead of 143).
TEST(QuitEndToEnd, ASignalWhileAMonitorReadIsOutEndsWith143) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    // The 4K's first reads have answered: from now on only the request below talks to it.
    ASSERT_TRUE(app.waitForLog("display 2: DDC brightness")) << app.log();
    const auto since = lastEventSeq();
    sim({"fault", "set", "ddc.stall@ext4k=1200", "count:1"});
    const pid_t tool = startTool({"display", "input", "list", "2"});
    ASSERT_TRUE(waitEvent("fault.hit", {}, since).is_object()) << app.log();

    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    EXPECT_EQ(app.log().find("LeakSanitizer"), std::string::npos) << app.log();
    waitpid(tool, nullptr, 0);
}

}  // namespace lumaren::testing::e2e

namespace lumaren::testing::e2e {

// The system's appearance read hangs, and the appearance switches: the app reads it off its main
// loop, so requests are still answered, and a termination signal ends the app with its status
// (before, the main loop sat in the read: the control socket answered nothing, and the signal
// waited its turn behind one hung read after another).
TEST(QuitEndToEnd, AHungAppearanceReadLeavesRequestsAnsweredAndASignalEndsTheApp) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto since = lastEventSeq();
    sim({"fault", "set", "fx.appearance.get=hang"});
    sim({"effects", "dark", "on"});
    // Both reads the switch brings are under way: the look's and the dark-mode switch's.
    const auto first = waitEvent("fault.hit", {"switch=fx.appearance.get"}, since);
    ASSERT_TRUE(first.is_object()) << app.log();
    ASSERT_TRUE(
        waitEvent("fault.hit", {"switch=fx.appearance.get"}, first.value("seq", std::uint64_t{0}))
            .is_object())
        << app.log();

    const auto listed = run(LUMARENCTL_PATH, {"display", "list"});
    EXPECT_EQ(listed.code, 0) << listed.err << app.log();
    EXPECT_EQ(app.stop(SIGTERM, 3600), 128 + SIGTERM) << app.log();
}

}  // namespace lumaren::testing::e2e
