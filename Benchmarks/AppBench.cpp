// The real app as a whole process, started from its bundle on the default simulated machine in
// a private home: how long from exec until the control socket answers, how long that first
// request took, and how much memory it holds then, beside the yardstick (a minimal Qt Widgets
// program of the app's outline, started and measured the same way, in alternation); how long
// from a click on its item to the panel's first painted frame and how much memory it holds after
// that first show; how much CPU it burns while nothing happens; and the round trip of one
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Benchmarks/PairFigures.hpp"
#include "Support/PrivateHome.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using lumaren::bench::loadAverage;
using lumaren::bench::median;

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

// A program of the bench (the app, or the yardstick on its own socket), started and stopped
// around one measurement.
class App {
public:
    // `wrapper`: a program and its words that start the app (a tracer), or nothing.
    explicit App(std::vector<std::string> wrapper = {})
        : App(LUMAREN_APP_PATH, {}, home().socket(), std::move(wrapper)) {}
    App(std::string program, std::vector<std::string> args, fs::path socket,
        std::vector<std::string> wrapper = {}, bool offscreen = false)
        : socket_(std::move(socket)) {
        fs::remove(socket_);
        started_ = Clock::now();
        wrapper.push_back(std::move(program));
        for (auto& a : args) wrapper.push_back(std::move(a));
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);  // a group of its own: a tracer and the app it runs end together
            if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
            // The app picks the offscreen platform itself when there is no display server.
            if (offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 1);
            std::vector<char*> argv;
            for (auto& word : wrapper) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() {
        kill(-pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Seconds from exec until the socket answers; negative when it never does. `roundTrip`, when
    // given, gets the seconds the answered request took from its connect to its answer.
    double waitUntilAnswering(double* roundTrip = nullptr) const {
        while (secondsSince(started_) < 30) {
            const auto asked = Clock::now();
            if (answers(socket_)) {
                if (roundTrip) *roundTrip = secondsSince(asked);
                return secondsSince(started_);
            }
            poll(nullptr, 0, 1);
        }
        return -1;
    }
    pid_t pid() const { return pid_; }

private:
    fs::path socket_;
    pid_t pid_ = -1;
    Clock::time_point started_;
};

// The yardstick, on a socket of its own in the same home.
App yardstick() {
    const fs::path socket = home().root / "run" / "yardstick.sock";
    return App(YARDSTICK_PATH, {socket.string()}, socket, {}, true);
}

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

// Runs lumaren-sim against the running app's machine, its output thrown away; true on status 0.
bool sim(std::vector<std::string> words) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            _exit(126);
        words.insert(words.begin(), "lumaren-sim");
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(LUMAREN_SIM_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The message of the first line of the app process `pid` in its log file that holds `text`;
// none yet.
std::optional<std::string> logged(pid_t pid, const std::string& text) {
    std::ifstream in(home().root / "state" / "lumaren" / "log" / "app.log");
    const std::string tag = "[" + std::to_string(pid) + "]";
    for (std::string line; std::getline(in, line);)
        if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos)
            return line;
    return std::nullopt;
}

// Waits up to 30 s for that line.
std::optional<std::string> waitForLog(pid_t pid, const std::string& text) {
    const auto start = Clock::now();
    while (secondsSince(start) < 30) {
        if (auto line = logged(pid, text)) return line;
        poll(nullptr, 0, 2);
    }
    return std::nullopt;
}

// The number that follows `after` in a line; none when there is none.
std::optional<double> numberAfter(const std::string& line, const std::string& after) {
    const auto at = line.find(after);
    if (at == std::string::npos) return std::nullopt;
    try {
        return std::stod(line.substr(at + after.size()));
    } catch (...) {
        return std::nullopt;
    }
}

// How the app logs its panel: built off screen at start-up, and each show's first frame with
// the milliseconds since the item's press.
constexpr const char* kPanelBuilt = "panel built off screen";
constexpr const char* kFirstFrame = "panel's first frame painted ";

// Pairs of starts, the app's and the yardstick's, in alternating order (the load of the
// machine changes from second to second): exec until the first answer, that first request's own
// round trip (from its connect: it may meet the panel's warm-up, which starts meanwhile) and the
// memory held then, for both; for the app also the click on its item, once its panel is built,
// to the panel's first painted frame, and the memory held after that first show. Medians (the
// first round trip's upper quartile too: a request held up shows in part of the starts only),
// and the median of the pairs' ratios. `range(0)`: the pairs.
void BM_StartupBesideTheYardstick(benchmark::State& state) {
    home();
    setUsageStatistics(false);
    std::vector<double> appMs, yardMs, ratios, appRss, yardRss, shownRss, frameMs, earlyFrameMs;
    std::vector<double> firstMs, yardFirstMs;
    const double loadBefore = loadAverage();
    int pair = 0;
    for (auto _ : state) {
        double appSeconds = -1, yardSeconds = -1;
        const auto runApp = [&] {
            App app;
            double roundTrip = 0;
            appSeconds = app.waitUntilAnswering(&roundTrip);
            if (appSeconds < 0) return;
            firstMs.push_back(roundTrip * 1000);
            appRss.push_back(static_cast<double>(statusField(app.pid(), "VmRSS")) / 1024);
            // Every other pair clicks at once, while the panel may still be in the making.
            const bool early = pair % 2 == 1;
            if (!early && !waitForLog(app.pid(), kPanelBuilt)) return;
            if (!sim({"click-item", "1"})) return;
            const auto frame = waitForLog(app.pid(), kFirstFrame);
            if (!frame) return;
            if (auto ms = numberAfter(*frame, "after "))
                (early ? earlyFrameMs : frameMs).push_back(*ms);
            // The first show's fade (0.12 s) and what the open panel reads have ended.
            poll(nullptr, 0, 1000);
            shownRss.push_back(static_cast<double>(statusField(app.pid(), "VmRSS")) / 1024);
        };
        const auto runYardstick = [&] {
            App y = yardstick();
            double roundTrip = 0;
            yardSeconds = y.waitUntilAnswering(&roundTrip);
            if (yardSeconds < 0) return;
            yardFirstMs.push_back(roundTrip * 1000);
            yardRss.push_back(static_cast<double>(statusField(y.pid(), "VmRSS")) / 1024);
        };
        if (pair % 2 == 0) {
            runApp();
            runYardstick();
        } else {
            runYardstick();
            runApp();
        }
        ++pair;
        if (appSeconds < 0 || yardSeconds < 0) {
            state.SkipWithError(appSeconds < 0 ? "the app did not answer"
                                               : "the yardstick did not answer");
            return;
        }
        state.SetIterationTime(appSeconds);
        appMs.push_back(appSeconds * 1000);
        yardMs.push_back(yardSeconds * 1000);
        ratios.push_back(appSeconds / yardSeconds);
    }
    state.counters["app_ms"] = median(appMs);
    state.counters["yardstick_ms"] = median(yardMs);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_q1"] = lumaren::bench::quantile(ratios, 0.25);
    state.counters["ratio_q3"] = lumaren::bench::quantile(ratios, 0.75);
    state.counters["first_answer_ms"] = median(firstMs);
    state.counters["first_answer_ms_q3"] = lumaren::bench::quantile(firstMs, 0.75);
    state.counters["yardstick_first_answer_ms"] = median(yardFirstMs);
    state.counters["app_rss_MiB_at_answer"] = median(appRss);
    state.counters["yardstick_rss_MiB_at_answer"] = median(yardRss);
    state.counters["app_rss_MiB_after_show"] = median(shownRss);
    state.counters["click_to_frame_ms"] = median(frameMs);
    state.counters["early_click_to_frame_ms"] = median(earlyFrameMs);
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(BM_StartupBesideTheYardstick)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// CPU used and thread wake-ups over 10 s of nothing, 3 s after `pid` was started and settled.
ThreadUse idleTenSeconds(pid_t pid, double& rss) {
    poll(nullptr, 0, 3000);
    rss = static_cast<double>(statusField(pid, "VmRSS"));
    const auto before = threadUse(pid);
    poll(nullptr, 0, 10000);
    return usedSince(before, threadUse(pid));
}

// Started, settled for 3 s (the display list's follow-ups are done by then), then 10 s of
// nothing: the CPU it used and how often its threads woke up. With usage statistics on, the
// launch events can't reach the (unreachable) service, so their upload is retried every 10 s;
// with them off nothing is left to do. `range(1)`: the panel was opened from the item and
// closed again before the 10 s (it is closed throughout them either way). The yardstick idles
// beside it.
void BM_IdleForTenSeconds(benchmark::State& state) {
    home();
    setUsageStatistics(state.range(0) != 0);
    const bool panelUsed = state.range(1) != 0;
    for (auto _ : state) {
        App app;
        if (app.waitUntilAnswering() < 0) {
            state.SkipWithError("the app did not answer");
            return;
        }
        if (panelUsed) {
            if (!waitForLog(app.pid(), kPanelBuilt) || !sim({"click-item", "1"}) ||
                !waitForLog(app.pid(), kFirstFrame)) {
                state.SkipWithError("the panel did not show");
                return;
            }
            poll(nullptr, 0, 1000);
            sim({"click-item", "1"});
        }
        double rss = 0;
        const auto start = Clock::now();
        const auto used = idleTenSeconds(app.pid(), rss);
        state.SetIterationTime(secondsSince(start));
        state.counters["cpu_ms_in_10s"] = static_cast<double>(used.cpuNanoseconds) / 1e6;
        state.counters["thread_wakeups_in_10s"] = static_cast<double>(used.switches);
        state.counters["rss_MiB_settled"] = rss / 1024;
        App y = yardstick();
        if (y.waitUntilAnswering() < 0) {
            state.SkipWithError("the yardstick did not answer");
            return;
        }
        double yardRss = 0;
        const auto yardUsed = idleTenSeconds(y.pid(), yardRss);
        state.counters["yardstick_cpu_ms_in_10s"] =
            static_cast<double>(yardUsed.cpuNanoseconds) / 1e6;
        state.counters["yardstick_wakeups_in_10s"] = static_cast<double>(yardUsed.switches);
    }
    state.counters["load"] = loadAverage();
}
BENCHMARK(BM_IdleForTenSeconds)
    ->ArgNames({"usage_statistics", "panel_opened_and_closed"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One `lumarenctl display list` against the running app, process start to exit; iterations
// chosen by wall time (by CPU time, the bench's own, it ran for minutes).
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
BENCHMARK(BM_LumarenctlDisplayList)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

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
