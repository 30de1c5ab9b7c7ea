// The control socket, measured from outside: requests per second through the real server with
// 1, 4 and 16 clients at once, and the whole-process time of one lumarenctl call against a bare
// client that only connects, sends and copies the reply. The server is the scripted stand-in
// for the app, answering at once, so these figures are the transport's own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Benchmarks/PairFigures.hpp"

namespace {

using lumaren::bench::loadAverage;
using lumaren::bench::median;

// One scripted server for the whole run, in a private runtime folder.
struct ServerFixture {
    std::string runtime;
    std::string socketPath;
    pid_t pid = -1;

    ServerFixture() {
        char pattern[] = "/tmp/lumaren-bench-XXXXXX";
        runtime = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        socketPath = runtime + "/lumarenctl.sock";
        const std::string script = runtime + "/script.json";
        std::ofstream(script) << R"({"replies":{"list":{"line":"{\"ok\":true,\"displays\":[]}"}}})";
        int ready[2];
        if (pipe(ready) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(ready[1], 1);
            close(ready[0]);
            execl(TEST_SERVER_PATH, "lumaren-control-testserver", script.c_str(), nullptr);
            _exit(127);
        }
        close(ready[1]);
        char line[64] = {};
        if (read(ready[0], line, sizeof line - 1) <= 0 || std::strncmp(line, "ready", 5) != 0) {
            std::fprintf(stderr, "the test server did not start: %s\n", line);
            std::abort();
        }
        close(ready[0]);
    }
    ~ServerFixture() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(runtime);
    }
};

ServerFixture& server() {
    static ServerFixture fixture;
    return fixture;
}

// One request on its own connection; false when the server closed it without a reply (its
// connection limit was reached).
bool requestOnce(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool answered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        static constexpr char request[] = "{\"command\":\"list\"}\n";
        if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == sizeof request - 1) {
            char buffer[256];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answered = true;
        }
    }
    close(fd);
    return answered;
}

void BM_RequestsOverTheSocket(benchmark::State& state) {
    const std::string path = server().socketPath;
    std::int64_t answered = 0, refused = 0;
    for (auto _ : state) (requestOnce(path) ? answered : refused)++;
    state.SetItemsProcessed(answered);
    state.counters["refused"] =
        benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RequestsOverTheSocket)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Runs a program to its end with its output thrown away; the CPU time it used (user and
// system, seconds), which other load on the machine stretches far less than the wall time.
// `wall`, when given, gets the seconds from fork to the end of the wait.
double runProcess(const char* program, std::initializer_list<const char*> args,
                  double* wall = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(program, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    if (wall)
        *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_LumarenctlProcess(benchmark::State& state) {
    server();
    double cpu = 0;
    for (auto _ : state) cpu += runProcess(LUMARENCTL_PATH, {"display", "list", "--json"});
    state.counters["process_cpu_us"] =
        benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgIterations);
}
// On a shared machine the other load only ever adds time: the fastest of the repetitions is the
// figure the two processes compare by.
double fastest(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_LumarenctlProcess)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

void BM_BareClientProcess(benchmark::State& state) {
    const std::string path = server().socketPath;
    double cpu = 0;
    for (auto _ : state)
        cpu += runProcess(BARE_CLIENT_PATH, {path.c_str(), "{\"command\":\"list\"}"});
    state.counters["process_cpu_us"] =
        benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BareClientProcess)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

// `lumarenctl display list --json` and the bare client doing the same request, one after the
// other in alternating order (the machine's other load comes and goes between them): the median
// wall time of each, and the median of the pairs' ratios, the figure the tool is held to.
void BM_LumarenctlBesideTheBareClient(benchmark::State& state) {
    const std::string path = server().socketPath;
    std::vector<double> tool, bare, ratios;
    bool toolFirst = true;
    for (auto _ : state) {
        double toolWall = 0, bareWall = 0;
        const auto runTool = [&] {
            runProcess(LUMARENCTL_PATH, {"display", "list", "--json"}, &toolWall);
        };
        const auto runBare = [&] {
            runProcess(BARE_CLIENT_PATH, {path.c_str(), "{\"command\":\"list\"}"}, &bareWall);
        };
        if (toolFirst) {
            runTool();
            runBare();
        } else {
            runBare();
            runTool();
        }
        toolFirst = !toolFirst;
        state.SetIterationTime(toolWall);
        tool.push_back(toolWall * 1e6);
        bare.push_back(bareWall * 1e6);
        ratios.push_back(toolWall / bareWall);
    }
    state.counters["lumarenctl_us"] = median(tool);
    state.counters["bare_client_us"] = median(bare);
    state.counters["ratio"] = median(ratios);
    state.counters["load"] = loadAverage();
}
BENCHMARK(BM_LumarenctlBesideTheBareClient)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
