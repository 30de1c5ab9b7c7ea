// The real app as a whole process, started from its bundle on the default simulated machine in
// a private home: how long from exec until the control socket answers, how much memory it holds
// once started, how much CPU it burns while nothing happens, and the round trip of one
// `lumarenctl display list`. Real time throughout: these are measurements, not tests.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PrivateHome.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A private home with its XDG folders; the app and lumarenctl both run in it.
struct Home {
    fs::path root;
    Home() {
        root = lumaren::testing::makePrivateHome("lumaren-appbench-").value();
        setenv("LUMAREN_SERVICE_URL", "http://127.0.0.1:9", 1);
        setenv("LUMAREN_LOG_STDERR", "0", 1);
        unsetenv("LUMAREN_SIM_WORLD");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    }
    ~Home() { fs::remove_all(root); }
    fs::path socket() const { return root / "run" / "lumarenctl.sock"; }
};

Home& home() {
    static Home h;
    return h;
}

// One request line over the control socket; true when a whole answer line came back.
bool answers(const fs::path& socketPath, const std::string& line = "{\"command\":\"list\"}\n") {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
            std::string reply;
            char buffer[4096];
            pollfd p{fd, POLLIN, 0};
            while (poll(&p, 1, 5000) > 0) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                reply.append(buffer, static_cast<std::size_t>(n));
                if (reply.find('\n') != std::string::npos) {
                    ok = true;
                    break;
                }
            }
        }
    }
    close(fd);
    return ok;
}

// The app, started and stopped around one measurement.
class App {
public:
    // `wrapper`: a program and its words that start the app (a tracer), or nothing.
    explicit App(std::vector<std::string> wrapper = {}) {
        started_ = Clock::now();
        wrapper.push_back(LUMAREN_APP_PATH);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);  // a group of its own: a tracer and the app it runs end together
            if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
            std::vector<char*> argv;
            for (auto& word : wrapper) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~App() {
        kill(-pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Seconds from exec until the socket answers; negative when it never does.
    double waitUntilAnswering() const {
        while (secondsSince(started_) < 30) {
            if (answers(home().socket())) return secondsSince(started_);
            poll(nullptr, 0, 1);
        }
        return -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    Clock::time_point started_;
};

// A field of /proc/<pid>/status.
long statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// Per thread: CPU nanoseconds and how many times it was switched in (each wake-up counts).
struct ThreadUse {
    long long cpuNanoseconds = 0;
    long long switches = 0;
};

std::map<std::string, ThreadUse> threadUse(pid_t pid) {
    std::map<std::string, ThreadUse> out;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        ThreadUse use;
        long long waiting = 0;
        if (in >> use.cpuNanoseconds >> waiting >> use.switches)
            out[task.path().filename().string()] = use;
    }
    return out;
}

// What the threads used between two readings; a thread that ended in between is not counted.
ThreadUse usedSince(const std::map<std::string, ThreadUse>& before,
                    const std::map<std::string, ThreadUse>& after) {
    ThreadUse sum;
    for (const auto& [tid, use] : after) {
        auto it = before.find(tid);
        const ThreadUse base = it == before.end() ? ThreadUse{} : it->second;
        sum.cpuNanoseconds += use.cpuNanoseconds - base.cpuNanoseconds;
        sum.switches += use.switches - base.switches;
    }
    return sum;
}

void BM_ExecUntilTheSocketAnswers(benchmark::State& state) {
    home();
    double rssKiB = 0;
    for (auto _ : state) {
        App app;
        const double seconds = app.waitUntilAnswering();
        if (seconds < 0) {
            state.SkipWithError("the app did not answer");
            return;
        }
        state.SetIterationTime(seconds);
        rssKiB = static_cast<double>(statusField(app.pid(), "VmRSS"));
    }
    state.counters["rss_MiB_at_answer"] = rssKiB / 1024;
}
BENCHMARK(BM_ExecUntilTheSocketAnswers)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Switches the usage statistics off or on in the app's defaults file.
void setUsageStatistics(bool on) {
    const fs::path file = home().root / "config" / "lumaren" / "defaults.json";
    nlohmann::json defaults = nlohmann::json::object();
    if (fs::exists(file)) defaults = nlohmann::json::parse(std::ifstream(file), nullptr, false);
    if (!defaults.is_object()) defaults = nlohmann::json::object();
    defaults["lumaren.telemetryDisabled"] = !on;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << defaults.dump(2);
}

// Started, settled for 3 s (the display list's follow-ups are done by then), then 10 s of
// nothing: the CPU it used and how often its threads woke up. With usage statistics on, the
// launch events can't reach the (unreachable) service, so their upload is retried every 10 s;
// with them off nothing is left to do.
void BM_IdleForTenSeconds(benchmark::State& state) {
    home();
    setUsageStatistics(state.range(0) != 0);
    for (auto _ : state) {
        App app;
        if (app.waitUntilAnswering() < 0) {
            state.SkipWithError("the app did not answer");
            return;
        }
        poll(nullptr, 0, 3000);
        const double rss = static_cast<double>(statusField(app.pid(), "VmRSS"));
        const auto before = threadUse(app.pid());
        const auto start = Clock::now();
        poll(nullptr, 0, 10000);
        const double elapsed = secondsSince(start);
        const auto used = usedSince(before, threadUse(app.pid()));
        state.SetIterationTime(elapsed);
        state.counters["cpu_ms_in_10s"] = static_cast<double>(used.cpuNanoseconds) / 1e6;
        state.counters["thread_wakeups_in_10s"] = static_cast<double>(used.switches);
        state.counters["rss_MiB_settled"] = rss / 1024;
    }
}
BENCHMARK(BM_IdleForTenSeconds)
    ->ArgName("usage_statistics")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One `lumarenctl display list` against the running app, process start to exit.
void BM_LumarenctlDisplayList(benchmark::State& state) {
    home();
    App app;
    if (app.waitUntilAnswering() < 0) {
        state.SkipWithError("the app did not answer");
        return;
    }
    poll(nullptr, 0, 3000);
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
            execl(LUMARENCTL_PATH, "lumarenctl", "display", "list", nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("lumarenctl display list failed");
            return;
        }
    }
}
BENCHMARK(BM_LumarenctlDisplayList)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// `brightness set` on the 4K monitor and `display list`, straight over the socket, with every
// fsync of the app made to take `range(0)` milliseconds (strace's fault injection): settings are
// written off the main loop, so a slow disk should not show in either round trip. The tracer
// itself costs a little on every round trip; the 200 ms of a stalled write must not.
void BM_RoundTripWithSlowFsync(benchmark::State& state) {
    home();
    const long delayMs = state.range(0);
    std::vector<std::string> wrapper;
    if (delayMs > 0) {
        if (system("strace -V >/dev/null 2>&1") != 0) {
            state.SkipWithError("strace is not installed");
            return;
        }
        const std::string delay = std::to_string(delayMs * 1000);
        wrapper = {"strace",
                   "-f",
                   "--seccomp-bpf",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-e",
                   "trace=fsync,fdatasync",
                   "-e",
                   "inject=fsync:delay_exit=" + delay,
                   "-e",
                   "inject=fdatasync:delay_exit=" + delay};
    }
    App app(wrapper);
    if (app.waitUntilAnswering() < 0) {
        state.SkipWithError("the app did not answer");
        return;
    }
    poll(nullptr, 0, 3000);
    double setSeconds = 0, listSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string set = std::string("{\"brightness\":") + (round++ % 2 ? "40" : "60") +
                                ",\"command\":\"setBrightness\",\"selector\":\"2\"}\n";
        auto start = Clock::now();
        if (!answers(home().socket(), set)) {
            state.SkipWithError("brightness set did not answer");
            return;
        }
        setSeconds += secondsSince(start);
        start = Clock::now();
        if (!answers(home().socket())) {
            state.SkipWithError("display list did not answer");
            return;
        }
        listSeconds += secondsSince(start);
        state.SetIterationTime(secondsSince(start));
        // A pause a person would leave between two changes: each one's settings write comes due.
        poll(nullptr, 0, 300);
    }
    state.counters["set_ms"] = setSeconds * 1000 / static_cast<double>(round);
    state.counters["list_ms"] = listSeconds * 1000 / static_cast<double>(round);
}
BENCHMARK(BM_RoundTripWithSlowFsync)
    ->ArgName("fsync_ms")
    ->Arg(0)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
