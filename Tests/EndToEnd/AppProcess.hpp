#pragma once

// The real app, started as it ships from its bundle on a world file in the test's sandbox, and
// the real lumarenctl and lumaren-sim that drive it: shared by the end-to-end tests.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.hpp"

namespace lumaren::testing::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const fs::path socketFile() {
    return sandbox() / "run" / "lumarenctl.sock";
}
inline const fs::path worldFile() {
    return sandbox() / "worlds" / "e2e-world.json";
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Pred>
inline bool eventually(Pred pred, double seconds = 60) {
    const auto start = Clock::now();
    while (!pred()) {
        if (secondsSince(start) > seconds) return false;
        poll(nullptr, 0, 20);
    }
    return true;
}

struct Result {
    int code = -1;
    std::string out, err;
};

// Runs a program to its end with the test's environment plus `extra` (a null value unsets).
inline Result run(const char* program, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& extra = {}) {
    const auto out = sandbox() / "tmp" / "run.out";
    const auto err = sandbox() / "tmp" / "run.err";
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : extra)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        freopen(out.c_str(), "w", stdout);
        freopen(err.c_str(), "w", stderr);
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            lumaren::testing::readFile(out), lumaren::testing::readFile(err)};
}

// The environment of every app run: no display server, no network, the test's world.
inline std::map<std::string, std::optional<std::string>> appEnvironment() {
    return {{"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"LUMAREN_LOG_STDERR", "1"},
            {"LUMAREN_SERVICE_URL", "http://127.0.0.1:9"},
            {"LUMAREN_SIM_WORLD", worldFile().string()}};
}

// The app, running in the background until it is signalled or the test ends.
class App {
public:
    explicit App(std::map<std::string, std::optional<std::string>> extra = {}) {
        auto environment = appEnvironment();
        for (auto& [k, v] : extra) environment[k] = v;
        static int count = 0;
        err_ = sandbox() / "tmp" / ("app-" + std::to_string(++count) + ".err");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
            for (const auto& [name, value] : environment)
                value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
            freopen(err_.c_str(), "w", stderr);
            execl(LUMAREN_APP_PATH, "Lumaren", nullptr);
            _exit(127);
        }
    }
    ~App() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Its socket is there and a request gets its answer (a loaded machine can hold the first
    // one past the tool's read limit while the app warms its panel).
    bool answering() const {
        if (!eventually([&] { return fs::exists(socketFile()) || exited(); }) || exited())
            return false;
        return eventually(
                   [&] { return exited() || run(LUMARENCTL_PATH, {"display", "list"}).code == 0; }) &&
               !exited();
    }
    bool exited() const {
        if (status_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // The exit status after `signal`, or -1 when the app is still running `deadline` seconds on.
    int stop(int signal, double deadline = 30) {
        kill(pid_, signal);
        EXPECT_TRUE(eventually([&] { return exited(); }, deadline));
        return status_.value_or(-1);
    }
    std::string log() const { return lumaren::testing::readFile(err_); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    fs::path err_;
    mutable std::optional<int> status_;
};

inline struct stat statOf(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st;
}

// A display of the test's world as lumaren-sim shows it (through the app while it runs).
inline nlohmann::json worldDisplay(const std::string& key) {
    const auto shown = run(LUMAREN_SIM_PATH, {"show"}, appEnvironment());
    EXPECT_EQ(shown.code, 0) << shown.err;
    const auto world = nlohmann::json::parse(shown.out, nullptr, false);
    if (world.is_object())
        for (const auto& d : world["displays"])
            if (d.value("key", "") == key) return d;
    ADD_FAILURE() << "no display " << key << " in " << shown.out;
    return nlohmann::json::object();
}

// The mode a display of the world shows: app-only, else session, else permanent, else default.
inline nlohmann::json effectiveMode(const nlohmann::json& display) {
    std::optional<int> id;
    const auto& config = display["config"];
    for (const auto& a : config["appOnly"])
        if (a.contains("mode")) id = a["mode"].get<int>();
    if (!id && config["session"].contains("mode")) id = config["session"]["mode"].get<int>();
    if (!id && config["permanent"].contains("mode")) id = config["permanent"]["mode"].get<int>();
    if (!id) id = display["modes"]["default"].get<int>();
    for (const auto& m : display["modes"]["table"])
        if (m["id"].get<int>() == *id) return m;
    return nlohmann::json::object();
}

inline int monitorBrightness(const std::string& key) {
    const auto d = worldDisplay(key);
    const auto vcp = d.value("/i2c/monitor/vcp/0x10/current"_json_pointer, -1);
    return vcp;
}

// What `lumarenctl --json` answers, parsed; null when it is not JSON.
inline nlohmann::json ask(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), words.begin(), words.end());
    return nlohmann::json::parse(run(LUMARENCTL_PATH, args).out, nullptr, false);
}

inline std::vector<std::string> listedBackends() {
    std::vector<std::string> out;
    const auto listed = ask({"display", "list"});
    if (!listed.is_object() || !listed.contains("displays")) return out;
    for (const auto& d : listed["displays"]) out.push_back(d.value("brightnessBackend", "-"));
    return out;
}

inline double brightnessOf(const std::string& selector) {
    const auto got = ask({"brightness", "get", selector});
    if (!got.is_object() || !got.contains("display")) return -1;
    return got["display"].value("brightness", -1.0);
}

// What `lumaren-sim` prints for a request to the running app's machine.
inline std::string sim(const std::vector<std::string>& words) {
    const auto done = run(LUMAREN_SIM_PATH, words, appEnvironment());
    EXPECT_EQ(done.code, 0) << done.err;
    return done.out;
}

// A window's line of `lumaren-sim windows` (number layer x y width height alpha owner title).
struct WindowLine {
    double x = 0, y = 0, width = 0, height = 0, alpha = 0;
};

// The on-screen window whose title holds `title` ("Lumaren panel"); none when it is not listed.
inline std::optional<WindowLine> windowLine(const std::string& title) {
    std::istringstream in(sim({"windows"}));
    for (std::string line; std::getline(in, line);) {
        if (line.find(title) == std::string::npos) continue;
        std::istringstream fields(line);
        std::uint32_t number;
        int layer;
        WindowLine w;
        fields >> number >> layer >> w.x >> w.y >> w.width >> w.height >> w.alpha;
        return w;
    }
    return std::nullopt;
}

// How many of the panel's springs have started and how many have come to rest, from the app's
// log (with LUMAREN_LOG_STDERR, as every run here has).
inline std::pair<std::size_t, std::size_t> panelFlights(const App& app) {
    const auto log = app.log();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    return {count("panelcanvas] notice: animate from="), count("panelcanvas] notice: flight ticks=")};
}

// A window's frame once it and its named elements have stayed the same for five reads in a
// row: an opening section's spring has come to rest. While a spring runs the panel's window
// keeps the height of the flight and only the rows inside it move, and on a loaded machine its
// frames can come seconds apart: given the app, every spring its log shows started must also
// have ended.
inline std::optional<WindowLine> settledWindow(const std::string& title,
                                               const App* app = nullptr) {
    const std::string window = title.substr(title.rfind(' ') + 1);
    std::optional<WindowLine> last;
    std::string lastElements;
    int same = 0;
    eventually(
        [&] {
            const auto now = windowLine(title);
            const auto nowElements = sim({"elements", window});
            same = now && last && now->height == last->height && now->width == last->width &&
                           now->alpha == last->alpha && nowElements == lastElements
                       ? same + 1
                       : 0;
            last = now;
            lastElements = nowElements;
            if (same < 5) return false;
            if (!app) return true;
            const auto [started, ended] = panelFlights(*app);
            return started == ended;
        },
        60);
    return last;
}

// A named element of one of the app's windows, in global space (`lumaren-sim elements`).
struct Element {
    double x = 0, y = 0, width = 0, height = 0;
    std::string name;
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
};

inline std::vector<Element> elements(const std::string& window) {
    std::vector<Element> out;
    std::istringstream in(sim({"elements", window}));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Element e;
        if (!(fields >> e.x >> e.y >> e.width >> e.height)) continue;
        std::getline(fields >> std::ws, e.name);
        out.push_back(e);
    }
    return out;
}

// The first element of the window named `name` exactly, in the order the window lists them.
inline std::optional<Element> element(const std::string& window, const std::string& name) {
    for (auto& e : elements(window))
        if (e.name == name) return e;
    return std::nullopt;
}

// A left click (press and release) at a global point, as a person's on the simulated machine.
inline void clickAt(double x, double y) {
    const auto gx = std::to_string(static_cast<int>(x)), gy = std::to_string(static_cast<int>(y));
    sim({"mouse", "down", gx, gy});
    sim({"mouse", "up", gx, gy});
}

inline void click(const Element& e) { clickAt(e.midX(), e.midY()); }

// The records of one kind in the machine's event log, each a JSON object.
inline std::vector<nlohmann::json> eventsOf(const std::string& kind) {
    std::vector<nlohmann::json> out;
    std::istringstream in(sim({"events"}));
    for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.value("kind", "") == kind) out.push_back(std::move(record));
    }
    return out;
}

// The panel, opened from the item on display `display`'s menu bar and shown in full, past its
// tap guard: false when it does not come.
inline bool openPanel(const App& app, const std::string& display = "1") {
    if (!eventually([] { return windowLine("Lumaren panel").has_value(); }, 30)) return false;
    sim({"click-item", display});
    if (!eventually(
            [] {
                const auto p = windowLine("Lumaren panel");
                return p && p->alpha > 0.99;
            },
            30))
        return false;
    settledWindow("Lumaren panel", &app);
    return true;
}

// A click on the element of the panel named `name` once it is listed and the panel is at rest
// (a row that just came may have started a spring), then a wait for the panel to come to rest
// again; false when no such element comes.
inline bool clickNamed(const App& app, const std::string& name) {
    if (!eventually([&] { return element("panel", name).has_value(); }, 30)) return false;
    settledWindow("Lumaren panel", &app);
    const auto found = element("panel", name);
    if (!found) return false;
    click(*found);
    settledWindow("Lumaren panel", &app);
    return true;
}

// Closes the panel (a second click on its item) and waits until it is gone and the monitors'
// buses have been quiet for a second, so no read of its live refresh is still on its way when
// the app is told to quit. The way out drains background work but not what such a read posts
// back to the stopped main loop, and the sanitizer reports that read's frame as leaked.
inline void closePanel(const std::string& display = "1") {
    sim({"click-item", display});
    EXPECT_TRUE(eventually(
        [] {
            const auto p = windowLine("Lumaren panel");
            return !p || p->alpha == 0;
        },
        30));
    std::size_t last = eventsOf("i2c").size();
    int quiet = 0;
    eventually(
        [&] {
            const auto now = eventsOf("i2c").size();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            poll(nullptr, 0, 250);
            return quiet >= 4;
        },
        30);
}

}  // namespace lumaren::testing::e2e
