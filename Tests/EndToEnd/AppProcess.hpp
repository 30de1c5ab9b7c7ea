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

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Sim/SimEventLog.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::testing::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const fs::path socketFile() {
    return sandbox() / "run" / "lumarenctl.sock";
}
inline const fs::path worldFile() {
    return sandbox() / "worlds" / "e2e-world.json";
}

// The settings file of the test's user.
inline fs::path defaultsFile() {
    return sandbox() / "config" / "lumaren" / "defaults.json";
}

// Settings the app finds when it starts.
inline void writeDefaults(const nlohmann::json& values) {
    fs::create_directories(defaultsFile().parent_path());
    lumaren::testing::writeFile(defaultsFile(), values.dump());
}

// A stored virtual display record, "Studio" at 1920x1080 in HiDPI, not made at start.
inline constexpr const char* kStudioRecord =
    R"([{"id":"12345678-9ABC-DEF0-1122-334455667788","name":"Studio","width":1920,)"
    R"("height":1080,"refreshRate":60,"hiDPI":true,"autoCreate":false}])";

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using lumaren::testing::whenFilesChange;

struct Result {
    int code = -1;
    std::string out, err;
};

// A program to run in a child of this process, its words and environment made before the
// fork: until the program runs, the child of a threaded process only calls into the system. An
// allocation there (a setenv, a freopen) can wait for good on a lock of the allocator that
// another thread of the test held at the fork, as the sanitizers' allocator keeps no guard for
// a fork.
class ProgramStart {
public:
    // `words` from argv[0] on; `changes` to this process's environment (a null value unsets).
    ProgramStart(std::string program, std::vector<std::string> words,
                 const std::map<std::string, std::optional<std::string>>& changes = {})
        : program_(std::move(program)), words_(std::move(words)) {
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            if (!changes.contains(std::string(text.substr(0, text.find('=')))))
                environment_.emplace_back(text);
        }
        for (const auto& [name, value] : changes)
            if (value) environment_.push_back(name + "=" + *value);
        for (auto& w : words_) argv_.push_back(w.data());
        argv_.push_back(nullptr);
        for (auto& e : environment_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

    // In the child: the program, in place of the child.
    [[noreturn]] void exec() {
        execve(program_.c_str(), argv_.data(), envp_.data());
        _exit(127);
    }

private:
    std::string program_;
    std::vector<std::string> words_, environment_;
    std::vector<char*> argv_, envp_;
};

// A program running in the background with the test's environment plus `extra` (a null value
// unsets) until finish() has waited for its end.
class Background {
public:
    Background(const char* program, const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& extra = {}) {
        static int started = 0;
        const auto stem = sandbox() / "tmp" / ("run-" + std::to_string(++started));
        out_ = stem.string() + ".out";
        err_ = stem.string() + ".err";
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        ProgramStart start(program, std::move(words), extra);
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            start.exec();
        }
        close(out);
        close(err);
    }
    ~Background() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    Result finish() {
        int status = 0;
        waitpid(std::exchange(pid_, -1), &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                lumaren::testing::readFile(out_), lumaren::testing::readFile(err_)};
    }

private:
    pid_t pid_ = -1;
    fs::path out_, err_;
};

// Runs a program to its end with the test's environment plus `extra` (a null value unsets).
inline Result run(const char* program, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& extra = {}) {
    return Background(program, args, extra).finish();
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

// The log line the app writes once its start is done: the control socket answers, the
// menu-bar item is up.
inline constexpr const char* kStarted = "Started: the control socket, the menu-bar item";

// The app, running in the background until it is signalled or the test ends. Its log (standard
// error) is read as it comes, so a test can wait for a line of it.
class App {
public:
    explicit App(std::map<std::string, std::optional<std::string>> extra = {}) {
        auto environment = appEnvironment();
        for (auto& [k, v] : extra) environment[k] = v;
        ProgramStart start(LUMAREN_APP_PATH, {"Lumaren"}, environment);
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
            dup2(err[1], STDERR_FILENO);
            start.exec();
        }
        close(err[1]);
        reader_ = std::thread([this, fd = err[0]] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                std::lock_guard lock(mutex_);
                log_.append(buffer, static_cast<std::size_t>(n));
                grew_.notify_all();
            }
            close(fd);
            std::lock_guard lock(mutex_);
            closed_ = true;
            grew_.notify_all();
        });
    }
    ~App() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The app's log holds `text` (false when the app's log ends first, or after `seconds`).
    bool waitForLog(const std::string& text, double seconds = 60) const {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return closed_ || log_.find(text) != std::string::npos;
        }) && log_.find(text) != std::string::npos;
    }
    // Its start is done and it has come to rest after it (its panel built off screen).
    bool started() const {
        return waitForLog(kStarted) &&
               run(LUMAREN_SIM_PATH, {"wait", "--timeout", "60"}, appEnvironment()).code == 0;
    }
    // Started, and a request gets its answer.
    bool answering() const {
        return started() && run(LUMARENCTL_PATH, {"display", "list"}).code == 0;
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
        {
            // The app's end closes its log.
            std::unique_lock lock(mutex_);
            const bool ended = grew_.wait_for(lock, std::chrono::duration<double>(deadline),
                                              [&] { return closed_; });
            EXPECT_TRUE(ended) << "still running " << deadline << " s after signal " << signal;
            if (!ended) return -1;
        }
        int status = 0;
        if (!status_ && waitpid(pid_, &status, 0) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_.value_or(-1);
    }
    std::string log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    pid_t pid() const { return pid_; }
    // What became of the app's process, and its log: a failure's message.
    std::string report() const {
        std::string state;
        if (exited()) {
            state = "the app ended with status " + std::to_string(*status_);
        } else {
            std::error_code ec;
            const auto image = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec);
            state = image == fs::read_symlink("/proc/self/exe", ec)
                        ? "the app's process is still the test's own fork: the app never ran"
                        : "the app runs, process " + std::to_string(pid_);
        }
        const auto written = log();
        return state + (written.empty() ? "; its log is empty" : "; its log:\n" + written);
    }

private:
    pid_t pid_ = -1;
    mutable std::optional<int> status_;
    mutable std::mutex mutex_;
    mutable std::condition_variable grew_;
    std::string log_;
    bool closed_ = false;
    std::thread reader_;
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

// The brightness the settings file keeps for the display of that UUID; -1 without one.
inline double savedBrightness(const std::string& uuid) {
    const auto saved =
        nlohmann::json::parse(lumaren::testing::readFile(defaultsFile()), nullptr, false);
    return saved.is_object() ? saved.value("lumaren.brightness.uuid." + uuid, -1.0) : -1.0;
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

// The row of `display list` with that uuid; an empty object when none.
inline nlohmann::json rowOf(const std::string& uuid) {
    const auto listed = ask({"display", "list"});
    if (listed.is_object())
        for (const auto& row : listed.value("displays", nlohmann::json::array()))
            if (row.value("uuid", "") == uuid) return row;
    return nlohmann::json::object();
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
    std::uint32_t number = 0;
    int layer = 0;
    double x = 0, y = 0, width = 0, height = 0, alpha = 0;
};

// The on-screen window whose title holds `title` ("Lumaren panel"); none when it is not listed.
inline std::optional<WindowLine> windowLine(const std::string& title) {
    std::istringstream in(sim({"windows"}));
    for (std::string line; std::getline(in, line);) {
        if (line.find(title) == std::string::npos) continue;
        std::istringstream fields(line);
        WindowLine w;
        fields >> w.number >> w.layer >> w.x >> w.y >> w.width >> w.height >> w.alpha;
        return w;
    }
    return std::nullopt;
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

// The newest record's number in the machine's event log (0 for none): what a test waits past.
inline std::uint64_t lastEventSeq() {
    std::uint64_t last = 0;
    for (const auto& record :
         lumaren::sim::SimEventLog::readFile(lumaren::sim::WorldFiles::resolve().events()))
        last = std::max(last, record.value("seq", std::uint64_t{0}));
    return last;
}

// Waits (`lumaren-sim wait event`) for a record of `kind` with the fields given as
// "<field>=<value>" after record `since`; the record, or null when none comes.
inline nlohmann::json waitEvent(const std::string& kind,
                                const std::vector<std::string>& fields = {},
                                std::uint64_t since = 0, double seconds = 60) {
    std::vector<std::string> words = {"wait", "event", kind};
    words.insert(words.end(), fields.begin(), fields.end());
    words.insert(words.end(), {"--since", std::to_string(since), "--timeout",
                               std::to_string(static_cast<int>(seconds))});
    const auto waited = run(LUMAREN_SIM_PATH, words, appEnvironment());
    if (waited.code != 0) {
        ADD_FAILURE() << "lumaren-sim wait event " << kind << ": " << waited.err;
        return nullptr;
    }
    return nlohmann::json::parse(waited.out, nullptr, false);
}

// The first record of `kind` with `fields` ("<field>=<value>") after record `since` that
// `holds`; null when none comes. The records go by in one reader of the event log here, not one
// lumaren-sim each: a fade or a ramp logs a record every frame, faster than a loaded machine
// starts processes, and a walk one process per record falls behind until its time runs out.
template <class Pred>
inline nlohmann::json waitEventWhere(const std::string& kind,
                                     const std::vector<std::string>& fields, std::uint64_t since,
                                     Pred holds, double seconds = 60) {
    std::vector<lumaren::sim::FieldCondition> conditions;
    for (const auto& word : fields) {
        auto condition = lumaren::sim::fieldCondition(word);
        if (!condition) {
            ADD_FAILURE() << "not a <field>=<value>: " << word;
            return nullptr;
        }
        conditions.push_back(std::move(*condition));
    }
    const auto found = lumaren::sim::waitForRecord(
        lumaren::sim::WorldFiles::resolve().events(), since, seconds,
        [&](const nlohmann::json& record) {
            return lumaren::sim::recordMatches(record, kind, conditions) && holds(record);
        });
    if (!found) {
        ADD_FAILURE() << found.error();
        return nullptr;
    }
    if (!*found) {
        ADD_FAILURE() << "no " << kind << " record that holds within " << seconds << " s";
        return nullptr;
    }
    return **found;
}

// The `count`th record of `kind` with `fields` after record `since`; null when it does not come.
inline nlohmann::json waitEvents(const std::string& kind, const std::vector<std::string>& fields,
                                 int count, std::uint64_t since = 0) {
    nlohmann::json record;
    for (int i = 0; i < count; ++i) {
        record = waitEvent(kind, fields, since);
        if (!record.is_object()) return nullptr;
        since = record["seq"];
    }
    return record;
}

// Whether `holds()` once a display transaction of the app's after record `since` has left it so:
// looked at now, then after each such transaction as it comes.
template <class Pred>
inline bool afterTransactions(std::uint64_t since, Pred holds) {
    if (holds()) return true;
    return waitEventWhere("ws.transaction", {"result=ok"}, since,
                          [&](const nlohmann::json&) { return holds(); })
        .is_object();
}

// The app's write of `value` to monitor `display`'s brightness (VCP 0x10) after record `since`.
inline bool monitorTook(int display, int value, std::uint64_t since, double seconds = 60) {
    return waitEvent("ddc.vcp",
                     {"display=" + std::to_string(display), "op=set", "code=16",
                      "value=" + std::to_string(value)},
                     since, seconds)
        .is_object();
}

// The app at rest: what it was asked, what its background work posted to its loop before and
// what the machine still owed it (a notification due a moment after a change) is done, and no
// animation runs.
inline bool rest(double seconds = 60) {
    const auto waited =
        run(LUMAREN_SIM_PATH, {"wait", "--timeout", std::to_string(static_cast<int>(seconds))},
            appEnvironment());
    EXPECT_EQ(waited.code, 0) << waited.err;
    return waited.code == 0;
}

// Both monitors of the default world (displays 2 and 3) have answered over DDC/CI: their
// brightness runs over it from then on (the app logs each once it knows).
inline bool monitorsOnDDC(const App& app) {
    const bool both =
        app.waitForLog("display 2: DDC brightness") && app.waitForLog("display 3: DDC brightness");
    EXPECT_TRUE(both) << app.log();
    return both;
}

// What `lumaren-sim wait` found: the window while it is on screen, and the elements asked for,
// in order.
struct Settled {
    std::optional<WindowLine> window;
    std::vector<Element> elements;
};

// The words of `lumaren-sim wait` for `window` as `conditions` say.
inline std::vector<std::string> waitWords(const std::string& window,
                                          const std::vector<std::string>& conditions,
                                          double seconds) {
    std::vector<std::string> words = {"wait", window};
    words.insert(words.end(), conditions.begin(), conditions.end());
    words.insert(words.end(), {"--timeout", std::to_string(static_cast<int>(seconds))});
    return words;
}

// What a `lumaren-sim wait` printed; none (the test failed) when it did not get there.
inline std::optional<Settled> settled(const std::string& window, const Result& waited) {
    if (waited.code != 0) {
        ADD_FAILURE() << "lumaren-sim wait " << window << ": " << waited.err;
        return std::nullopt;
    }
    Settled out;
    std::istringstream in(waited.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        if (line.starts_with("window ")) {
            std::string word;
            WindowLine w;
            fields >> word >> w.number >> w.layer >> w.x >> w.y >> w.width >> w.height >> w.alpha;
            out.window = w;
            continue;
        }
        Element e;
        if (!(fields >> e.x >> e.y >> e.width >> e.height)) continue;
        std::getline(fields >> std::ws, e.name);
        out.elements.push_back(e);
    }
    return out;
}

// Waits (`lumaren-sim wait`) until the app has done all it was asked before and come to rest,
// with `window` as `conditions` say: "shown", "hidden", "element" <name> [described <text>]
// (listed), "gone" <name>, "--capture" <file>. None when the app does not get there.
inline std::optional<Settled> settle(const std::string& window,
                                     const std::vector<std::string>& conditions = {},
                                     double seconds = 60) {
    return settled(window,
                   run(LUMAREN_SIM_PATH, waitWords(window, conditions, seconds), appEnvironment()));
}

// The same wait started before what it waits for is set off: `waiting()` once the machine has
// caught up with the app (so nothing the test does next goes unseen), `finish()` for its end.
class SettleInBackground {
public:
    SettleInBackground(const std::string& window, const std::vector<std::string>& conditions,
                       double seconds = 60)
        : window_(window),
          since_(lastEventSeq()),
          wait_(LUMAREN_SIM_PATH, waitWords(window, conditions, seconds), appEnvironment()) {}
    bool waiting();
    std::optional<Settled> finish() { return settled(window_, wait_.finish()); }

private:
    std::string window_;
    std::uint64_t since_;
    Background wait_;
};

// The window's line once the app is at rest with it shown.
inline std::optional<WindowLine> settledWindow(const std::string& title) {
    const std::string window = title.substr(title.rfind(' ') + 1);
    if (!settle(window, {"shown"})) return std::nullopt;
    return windowLine(title);
}

// A left click (press and release) at a global point, as a person's on the simulated machine.
inline void pressAt(double x, double y) {
    const auto gx = std::to_string(static_cast<int>(x)), gy = std::to_string(static_cast<int>(y));
    sim({"mouse", "down", gx, gy});
    sim({"mouse", "up", gx, gy});
}

inline void pressOn(const Element& e) {
    pressAt(e.midX(), e.midY());
}

inline bool SettleInBackground::waiting() {
    return waitEvent("wait.ready", {"window=" + window_}, since_).is_object();
}

// The top of the display's red gamma table as the machine shows it; 1 without a table of the
// app's.
inline double tableTop(const std::string& key) {
    const auto d = worldDisplay(key);
    const auto table = d.value("/gamma/table"_json_pointer, nlohmann::json());
    if (!table.is_object() || !table.contains("red")) return 1;
    return table["red"].back().get<double>();
}

// The records of one kind in the machine's event log, each a JSON object.
inline std::vector<nlohmann::json> eventsOf(const std::string& kind) {
    std::vector<nlohmann::json> out;
    std::istringstream in(sim({"events"}));
    for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.value("kind", "") == kind)
            out.push_back(std::move(record));
    }
    return out;
}

// The panel, opened from the item on display `display`'s menu bar and shown in full, past its
// tap guard: false when it does not come.
inline bool openPanel(const App&, const std::string& display = "1") {
    // The panel is built off screen once the start is done.
    if (!settle("panel")) return false;
    sim({"click-item", display});
    return settle("panel", {"shown"}).has_value();
}

// A click on the element of the panel named `name` once it is listed and the panel is at rest
// (a row that just came may have started a spring), then a wait for the panel to come to rest
// again; false when no such element comes.
inline bool pressNamed(const App&, const std::string& name, const std::string& window = "panel") {
    const auto found = settle(window, {"element", name});
    if (!found || found->elements.empty()) return false;
    pressOn(found->elements.front());
    return settle(window).has_value();
}

// The settings window opened from the panel's "Settings…" on `page` of its sidebar (call it
// under ASSERT_NO_FATAL_FAILURE).
inline void openSettingsPage(const App& app, const std::string& page) {
    ASSERT_TRUE(openPanel(app)) << app.log();
    const auto settings = element("panel", "Settings\u2026");
    ASSERT_TRUE(settings) << sim({"elements", "panel"}) << app.log();
    pressOn(*settings);
    ASSERT_TRUE(settle("settings", {"shown", "element", page})) << sim({"windows"}) << app.log();
    ASSERT_TRUE(pressNamed(app, page, "settings")) << sim({"elements", "settings"}) << app.log();
}

// Closes the panel (a second click on its item) and waits until it is gone.
inline void closePanel(const std::string& display = "1") {
    sim({"click-item", display});
    EXPECT_TRUE(settle("panel", {"hidden"}));
}

}  // namespace lumaren::testing::e2e
