// Real processes on a world file: a child opens a display session and is killed, or ended by a
// termination signal; the next process finds the journal and puts the layout back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DisplayKit/DisplayEngine.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/TestSupport.hpp"

namespace fs = std::filesystem;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using namespace lumaren;

namespace {

fs::path worldFile() {
    return sandbox() / "worlds" / "crash-world.json";
}
fs::path journal() {
    return displaykit::DisplayEngine::defaultFolder() / "layout.json";
}

// The files in the journal's folder other than the journal and the lock.
std::vector<std::string> strayFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(displaykit::DisplayEngine::defaultFolder(), ec))
        if (const auto name = e.path().filename().string();
            name != "layout.json" && name != "owner.lock")
            out.push_back(name);
    return out;
}

// What the displays show and where, read from the world file as the next process sees it.
std::map<std::string, std::string> layoutOfWorld() {
    sim::Machine::Options options;
    options.worldFile = worldFile();
    options.serve = false;
    auto machine = sim::Machine::open(platform::SystemClock::shared(), options);
    EXPECT_TRUE(machine) << (machine ? "" : machine.error().description());
    if (!machine) return {};
    auto& ws = (*machine)->windowServer();
    std::map<std::string, std::string> out;
    for (const auto d : ws.onlineDisplays().value_or(std::vector<platform::DisplayID>{})) {
        const auto m = ws.currentMode(d);
        const auto o = ws.bounds(d).origin;
        out[ws.uuid(d)->toString()] = std::to_string(m ? m->id : 0) + " at " + std::to_string(o.x) +
                                      "," + std::to_string(o.y) + " mirrors " +
                                      std::to_string(ws.mirrorMaster(d));
    }
    return out;
}

// The child, with its standard output on a pipe.
class Child {
public:
    explicit Child(const std::string& what) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("LUMAREN_SIM_WORLD", worldFile().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(JOURNAL_CRASH_CHILD, "journal_crash_child", what.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    pid_t pid() const { return pid_; }
    ~Child() {
        if (!status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // The next line it prints, within 30 s.
    std::optional<std::string> line() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (buffer_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char chunk[256];
            const auto n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        const auto end = buffer_.find('\n');
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
    }
    // Its exit status (128 + the signal when one ended it).
    int stop(int signal) {
        kill(pid_, signal);
        return wait();
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *status_;
    }
    // Its exit status once it ends within `seconds`; none while it still runs then.
    std::optional<int> waitWithin(double seconds) {
        status_ = lumaren::testing::waitForExit(pid_, seconds);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// The next process's view: did it recover, and is a journal left?
nlohmann::json recover() {
    Child next("recover");
    const auto line = next.line();
    EXPECT_EQ(next.wait(), 0);
    return line ? nlohmann::json::parse(*line) : nlohmann::json();
}

}  // namespace

TEST(JournalCrash, AKilledSessionIsPutBackByTheNextProcess) {
    const auto before = layoutOfWorld();
    std::string recorded;
    {
        Child child("session");
        ASSERT_EQ(child.line(), "ready");
        recorded = readFile(journal());
        EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
    }
    EXPECT_NE(layoutOfWorld(), before);  // the HiDPI mode was set for good
    EXPECT_EQ(readFile(journal()), recorded);
    EXPECT_EQ(nlohmann::json::parse(recorded)["layout"].size(), 3u);

    EXPECT_EQ(recover(), (nlohmann::json{{"recoveredAtLaunch", true}, {"journal", false}}));
    EXPECT_EQ(layoutOfWorld(), before);
}

// Killed while a journal is being written: the file in place is whole (the old one, or none),
// and the next process sweeps away the unfinished copy.
TEST(JournalCrash, AKillDuringTheJournalWriteNeverLeavesAPartialFile) {
    const auto before = layoutOfWorld();
    {
        // The first journal of a session: nothing is changed yet, and no journal is in place.
        Child child("pause-write");
        ASSERT_EQ(child.line(), "paused");
        EXPECT_FALSE(fs::exists(journal()));
        // The shared atomic write's copy, named by its writer, waits for its rename.
        const auto copy = ".layout.json.tmp-" + std::to_string(child.pid()) + "-";
        const auto stray = strayFiles();
        ASSERT_EQ(stray.size(), 1u);
        EXPECT_TRUE(stray[0].starts_with(copy)) << stray[0];
        EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
    }
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(recover(), (nlohmann::json{{"recoveredAtLaunch", false}, {"journal", false}}));
    EXPECT_EQ(layoutOfWorld(), before);
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});

    std::string recorded;
    {
        // A session that changed the layout, killed while rewriting its journal.
        Child child("pause-rewrite");
        ASSERT_EQ(child.line(), "paused");
        recorded = readFile(journal());
        EXPECT_EQ(strayFiles().size(), 1u);
        EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
    }
    EXPECT_EQ(readFile(journal()), recorded);
    EXPECT_NO_THROW(nlohmann::json::parse(recorded).get<displaykit::Journal>());
    EXPECT_NE(layoutOfWorld(), before);
    EXPECT_EQ(recover(), (nlohmann::json{{"recoveredAtLaunch", true}, {"journal", false}}));
    EXPECT_EQ(layoutOfWorld(), before);
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

TEST(JournalCrash, TerminationSignalsPutTheLayoutBackAndExitWith128PlusTheSignal) {
    const auto before = layoutOfWorld();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Child child("session");
        ASSERT_EQ(child.line(), "ready") << signal;
        EXPECT_EQ(child.stop(signal), 128 + signal);
        EXPECT_FALSE(fs::exists(journal())) << signal;
        EXPECT_EQ(layoutOfWorld(), before) << signal;
    }
}

// exit() puts the layout back from the main loop, and never waits for a main loop that can't
// answer: the journal then stays for the next start.
TEST(JournalCrash, TheExitHandlerRestoresOnTheMainLoopAndWaitsForItOnlyBriefly) {
    const auto before = layoutOfWorld();
    {
        Child child("exit-on-loop");
        EXPECT_EQ(child.line(), "ready");
        EXPECT_EQ(child.wait(), 5);
    }
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(layoutOfWorld(), before);

    {
        Child child("exit-stuck");
        ASSERT_EQ(child.line(), "ready");
        // It ends: past the hop's bound (2 s) the exit goes on without the loop, where an
        // unbounded wait would never end.
        EXPECT_EQ(child.waitWithin(60), 6);
    }
    EXPECT_TRUE(fs::exists(journal()));
    EXPECT_EQ(recover(), (nlohmann::json{{"recoveredAtLaunch", true}, {"journal", false}}));
    EXPECT_EQ(layoutOfWorld(), before);
}

// A killed process's HiDPI virtual display goes with it, and so does the mirroring onto it; the
// next engine puts back the journal it left.
TEST(JournalCrash, AKilledEngineVirtualDisplayLeavesNoMirrorAndIsRecovered) {
    const auto before = layoutOfWorld();
    {
        Child child("hidpi");
        ASSERT_EQ(child.line(), "ready");
        EXPECT_TRUE(fs::exists(journal()));
        // Meanwhile the world holds its virtual display, mirrored for that process only.
        const auto running = sim::worldFromJson(nlohmann::json::parse(readFile(worldFile())));
        const auto vd = std::find_if(
            running.displays.begin(), running.displays.end(), [](const sim::DisplayRecord& d) {
                return d.isVirtual() && d.identity.vendor == displaykit::DisplayEngine::kVendor;
            });
        ASSERT_NE(vd, running.displays.end());
        ASSERT_EQ(running.findKey("ext4k")->config.appOnly.size(), 1u);
        EXPECT_EQ(running.findKey("ext4k")->config.appOnly[0].fields.mirror, vd->key);
        EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
    }
    EXPECT_EQ(layoutOfWorld(), before);
    EXPECT_EQ(recover(), (nlohmann::json{{"recoveredAtLaunch", true}, {"journal", false}}));
    EXPECT_EQ(layoutOfWorld(), before);
}
