// The app's way out with real processes: the exit status after a termination signal while
// monitor traffic is still on its way.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "AppProcess.hpp"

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
