// The app's way out with real processes: the exit status after a termination signal while
// monitor traffic is still on its way, and the answers of what is pending then.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "EndToEnd/AppProcess.hpp"
#include "Support/DefaultWorldDisplays.hpp"

namespace lumaren::testing::e2e {
namespace {

// What users run keeps the way out's time: 2 s, and the process's own end. A sanitized build is
// several times slower and checks its heap at exit, so there the bound only tells a quit that
// runs its course from one that something held (which took half a minute), and whether the work
// still out at the deadline was slow or stuck is not told.
constexpr bool kSanitized = LUMAREN_SANITIZED;
constexpr double kQuitBound = kSanitized ? 10.0 : 2.5;

// Starts lumarenctl with `words` and lets it run on its own; its output is not wanted.
pid_t startTool(const std::vector<std::string>& words) {
    std::vector<std::string> all = {"lumarenctl"};
    all.insert(all.end(), words.begin(), words.end());
    ProgramStart start(LUMARENCTL_PATH, std::move(all));
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        start.exec();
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

namespace lumaren::testing::e2e {
namespace {

// A connection to a socket of the app's, or -1.
int connectTo(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

bool sendLine(int fd, const std::string& line) {
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Reads to the end: the reply line, or none when the connection ended unanswered. Closes the
// connection.
std::optional<std::string> replyOn(int fd) {
    std::string reply;
    char chunk[1024];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    if (reply.empty() || reply.back() != '\n') return std::nullopt;
    return reply;
}

// The last line of what a connection carried, without its newline: the answer of sim.sock,
// which says first that it took the command.
std::string lastLine(std::string lines) {
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    return lines.substr(lines.rfind('\n') + 1);  // npos + 1 is 0: one line is all of it
}

// `lumaren-sim key …` under way: its key went in, and so did the next press (the first repeat,
// or the hot key's release is still to come).
std::shared_ptr<Background> heldKey(const std::vector<std::string>& words, std::int64_t code) {
    const auto since = lastEventSeq();
    auto key = std::make_shared<Background>(LUMAREN_SIM_PATH, words, appEnvironment());
    const auto keyCode = "keyCode=" + std::to_string(code);
    const auto first = waitEvent("key.injected", {keyCode}, since);
    EXPECT_TRUE(first.is_object());
    EXPECT_TRUE(
        waitEvent("key.injected", {keyCode}, first.value("seq", std::uint64_t{0})).is_object());
    return key;
}

// One request line over a connection of its own, as any client of the control socket may send
// it: the reply line, or none when the connection could not be made or ended unanswered.
std::optional<std::string> requestRaw(const std::string& line) {
    const int fd = connectTo(socketFile());
    if (fd < 0) return std::nullopt;
    if (!sendLine(fd, line)) {
        close(fd);
        return std::nullopt;
    }
    return replyOn(fd);
}

// Clients that each set one image setting of their own over and over, a new value with every
// request, until the app has gone; what each was answered, by value.
class SettingClients {
public:
    struct Client {
        int display;
        std::string setting;  // as the request names it
        std::string stored;   // as the settings file keeps it
        std::map<int, std::optional<std::string>> replies;
    };

    SettingClients() {
        for (const int display : {2, 3})
            for (const auto& [setting, stored] : {std::pair{"contrast", "contrast"},
                                                  {"gain", "gain"},
                                                  {"temperature", "colorTemperature"}})
                clients_.push_back({display, setting, stored, {}});
        for (auto& client : clients_) threads_.emplace_back([this, &client] { send(client); });
    }
    ~SettingClients() {
        for (auto& thread : threads_) thread.join();
    }
    // Each client has had a set answered: from now on each keeps one under way.
    bool allAnswered() {
        std::unique_lock lock(mutex_);
        return answered_.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return answeredClients_ == clients_.size(); });
    }
    // Once the app has gone: every value the settings file kept came with a request that was
    // answered as done, and every answer is success or the quit's refusal.
    void check() {
        for (auto& thread : std::exchange(threads_, {})) thread.join();
        const auto saved = nlohmann::json::parse(readFile(defaultsFile()), nullptr, false);
        for (const auto& client : clients_) {
            SCOPED_TRACE(client.setting + " of display " + std::to_string(client.display));
            for (const auto& [value, reply] : client.replies) {
                if (!reply) continue;
                const auto answer = nlohmann::json::parse(*reply, nullptr, false);
                EXPECT_TRUE(answer.value("ok", false) ||
                            answer.value("error", "") == "the app is quitting")
                    << *reply;
            }
            const auto key =
                "/lumaren.GammaService.savedAdjustment.uuid.37D8832A-2D66-4A4E-9C61-"
                "0C1F5B3E000" +
                std::to_string(client.display) + "/" + client.stored;
            const auto kept = saved.value(nlohmann::json::json_pointer(key), 0.0);
            const int value = static_cast<int>(std::lround(kept));
            if (value == 0) continue;  // none of its changes reached the file
            ASSERT_TRUE(client.replies.count(value)) << key << " = " << kept;
            const auto& reply = client.replies.at(value);
            ASSERT_TRUE(reply) << key << " = " << kept << " came with a request cut unanswered";
            EXPECT_TRUE(nlohmann::json::parse(*reply).value("ok", false)) << *reply;
        }
    }

private:
    void send(Client& client) {
        for (int value = 1; value <= 100; ++value) {
            const auto line = nlohmann::json{{"command", "setImage"},
                                             {"selector", std::to_string(client.display)},
                                             {"setting", client.setting},
                                             {"value", value}}
                                  .dump() +
                              "\n";
            auto reply = requestRaw(line);
            const bool gone = !reply && !fs::exists(socketFile());
            {
                std::lock_guard lock(mutex_);
                client.replies[value] = std::move(reply);
                if (client.replies.size() == 1 && client.replies[value]) ++answeredClients_;
            }
            answered_.notify_all();
            if (gone) return;
        }
    }

    std::vector<Client> clients_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::size_t answeredClients_ = 0;
};

// Hands pressing the menu-bar item over and over, each as soon as the press before went its way,
// until stopped.
class ItemPresses {
public:
    explicit ItemPresses(int hands) {
        for (int i = 0; i < hands; ++i)
            hands_.push_back(std::make_unique<Background>(
                "/bin/sh",
                std::vector<std::string>{"-c", R"(while :; do "$0" click-item 1; done)",
                                         LUMAREN_SIM_PATH},
                appEnvironment()));
    }
    void stop() { hands_.clear(); }

private:
    std::vector<std::unique_ptr<Background>> hands_;
};

// The lines the app logged after `marker`.
std::string loggedAfter(const std::string& log, const std::string& marker) {
    const auto at = log.find(marker);
    return at == std::string::npos ? std::string() : log.substr(at);
}

// The time of day of a log line ("2026-12-25 17:33:30.828 [...] ..."), in milliseconds.
std::optional<double> loggedAt(const std::string& line) {
    int h = 0, m = 0;
    double sec = 0;
    if (line.size() < 23 || std::sscanf(line.c_str() + 11, "%d:%d:%lf", &h, &m, &sec) != 3)
        return std::nullopt;
    return ((h * 60 + m) * 60 + sec) * 1000;
}

// The panel frames painted after the quit signal whose press the app took once the way out had
// begun: a press taken just before it may still paint its first frame after it.
std::vector<std::string> panelsOpenedOnTheWayOut(const std::string& log) {
    const std::string marker = "Received signal";
    const std::string painted = "panel's first frame painted after ";
    std::vector<std::string> late;
    const auto at = log.find(marker);
    if (at == std::string::npos) return late;
    const auto lineStart = log.rfind('\n', at);
    const auto signalled = loggedAt(log.substr(lineStart == std::string::npos ? 0 : lineStart + 1));
    std::istringstream lines(log.substr(at));
    for (std::string line; std::getline(lines, line);) {
        const auto p = line.find(painted);
        if (p == std::string::npos) continue;
        const auto when = loggedAt(line);
        const double ms = std::atof(line.c_str() + p + painted.size());
        // The log's times are to the millisecond.
        if (!signalled || !when || *when - ms > *signalled + 1) late.push_back(line);
    }
    return late;
}

}  // namespace

// The quit with work pending, for each signal that quits and for the app's own Quit: a request
// the app has carried out is answered as done, and a brightness answered as set is in the
// monitor; a lumaren-sim `wait` or click waiting on the app answers at once; and the app leaves
// within its way out, after its whole teardown (before, the reply of a change that was made was
// cut, a pending wait held the quit for up to 30 s, a click in flight made the way out leave as
// if stuck in a platform call, requests that came with the release of the Quit row were carried
// out unanswered after the way out had waited its whole time for them, and a brightness level
// still paced behind the one before never reached the monitor).
TEST(QuitEndToEnd, WhatIsPendingAtTheQuitIsAnsweredTrulyAndTheAppLeavesInTime) {
    using Check = std::function<void()>;
    struct Row {
        const char* name;
        // The signal that quits; none: begin() releases the panel's Quit row.
        int signal;
        // Sets the work off and waits until it is under way; the check of its outcome, once
        // the app has gone.
        std::function<Check(App&)> begin;
        // The app was stopped (SIGSTOP) by begin(): the signal is sent while it is, and it goes
        // on with the signal (or the release) pending.
        bool heldStopped = false;
        // Work stuck in a platform call at the end of the way out: the process leaves at once,
        // after its teardown, and says so.
        bool stuck = false;
    };
    // A lumarenctl request, under way once the machine logs the change it made.
    const auto request = [](std::vector<std::string> words, std::string kind,
                            std::vector<std::string> fields) {
        return [=](App&) -> Check {
            const auto since = lastEventSeq();
            auto tool = std::make_shared<Background>(LUMARENCTL_PATH, words);
            EXPECT_TRUE(waitEvent(kind, fields, since).is_object());
            return [tool] {
                const auto done = tool->finish();
                EXPECT_EQ(done.code, 0) << done.out << done.err;
            };
        };
    };
    const Row rows[] = {
        {"an input switch", SIGTERM,
         [request](App& app) {
             auto check = request({"display", "input", "set", "2", "hdmi1"}, "ddc.vcp",
                                  {"display=2", "op=set", "code=96"})(app);
             return Check([check] {
                 check();
                 // The rows after this one find the monitor back on this machine's input.
                 sim({"monitor", "ext4k", "input", "0x1B"});
             });
         }},
        // A switch to another input, answered while the app quits: the answer names what the
        // switch leaves, the display gone from this machine with its monitor, and so does the
        // next start (before, the answer said "connected", 8 of 8, and the next start listed
        // the display as connected while its monitor showed the other input).
        {"an input switch away from this machine", SIGTERM,
         [](App&) {
             const auto since = lastEventSeq();
             auto tool = std::make_shared<Background>(
                 LUMARENCTL_PATH, std::vector<std::string>{"display", "input", "set", "3", "dp1"});
             EXPECT_TRUE(
                 waitEvent("ddc.vcp", {"display=3", "op=set", "code=96"}, since).is_object());
             return Check([tool] {
                 const auto done = tool->finish();
                 EXPECT_EQ(done.code, 0) << done.err;
                 EXPECT_EQ(done.out, "SIM-24FHD disconnected\n");
                 const auto monitor = worldDisplay("ext1080");
                 EXPECT_EQ(monitor.value("/i2c/monitor/vcp/0x60/current"_json_pointer, -1) & 0xFF,
                           0x0F)
                     << monitor;
                 App next;
                 ASSERT_TRUE(next.answering()) << next.log();
                 const auto row = rowOf("37D8832A-2D66-4A4E-9C61-0C1F5B3E0003");
                 EXPECT_TRUE(row.empty() || !row.value("connected", true)) << row;
                 // The rows after this one find the monitor back on this machine's input.
                 const auto back = lastEventSeq();
                 sim({"monitor", "ext1080", "input", "0x11"});
                 EXPECT_TRUE(waitEvent("display.return", {"key=ext1080"}, back).is_object());
                 EXPECT_EQ(next.stop(SIGTERM), 128 + SIGTERM) << next.log();
             });
         }},
        {"a rotation", SIGINT,
         request({"display", "rotation", "set", "3", "90"}, "ws.rotate", {"display=3"})},
        {"six clients setting", SIGHUP,
         [](App&) {
             auto clients = std::make_shared<SettingClients>();
             EXPECT_TRUE(clients->allAnswered());
             return Check([clients] { clients->check(); });
         }},
        {"a brightness paced behind the one before", SIGTERM,
         [](App& app) {
             // Both levels are answered once the settings file has them; the second waits for
             // its write until 0.05 s after the first began, and the signal comes meanwhile.
             EXPECT_TRUE(app.waitForLog("display 2: DDC brightness")) << app.log();
             const auto set = [](int value) {
                 const auto reply = requestRaw(nlohmann::json{{"command", "setBrightness"},
                                                              {"selector", "2"},
                                                              {"brightness", value}}
                                                   .dump() +
                                               "\n");
                 EXPECT_TRUE(reply && nlohmann::json::parse(*reply).value("ok", false))
                     << reply.value_or("no reply");
             };
             set(40);
             set(80);
             return Check([] {
                 EXPECT_EQ(savedBrightness(kUuid4k), 80);
                 EXPECT_EQ(monitorBrightness("ext4k"), 80);
             });
         }},
        // A monitor slower than the way out: it takes each level as its write begins and
        // answers 1.7 s later, so the second level goes out late in the way out and is still
        // out as the process leaves. The write is unconfirmed, not refused: the log says so,
        // and the settings keep the level asked, which the monitor holds, also in the world
        // the next start finds (before, the app said the monitor held the level before and
        // saved that, and a level a monitor took within the machine's last save window before
        // such an end was lost from its world).
        {"a monitor slower than the way out", SIGTERM,
         [](App& app) {
             EXPECT_TRUE(app.waitForLog("display 3: DDC brightness")) << app.log();
             sim({"fault", "set", "ddc.latency@ext1080=1700"});
             const auto since = lastEventSeq();
             EXPECT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "3", "40"}).code, 0);
             EXPECT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "3", "60"}).code, 0);
             EXPECT_TRUE(waitEvent("ddc.vcp", {"display=3", "op=set", "code=16", "value=40"}, since)
                             .is_object());
             return Check([&app] {
                 EXPECT_EQ(monitorBrightness("ext1080"), 60);
                 EXPECT_EQ(savedBrightness(kUuid1080), 60);
                 const auto log = app.log();
                 EXPECT_NE(
                     log.find("display 3: the monitor has not confirmed brightness 60 as the app "
                              "quits"),
                     std::string::npos)
                     << log;
                 EXPECT_EQ(log.find("display 3: the monitor holds brightness"), std::string::npos)
                     << log;
                 sim({"fault", "clear", "ddc.latency@ext1080"});
             });
         },
         false, true},
        // A level answered behind a write the monitor takes as it begins and answers only long
        // after the way out: that level never goes out. The log says so, and that the write
        // before is unconfirmed, and the settings keep the level of that write, which the
        // monitor holds (before, the log called the level behind it unconfirmed, and the
        // settings kept that, which the monitor never had).
        {"a level behind a write slower than the way out", SIGTERM,
         [](App& app) {
             EXPECT_TRUE(app.waitForLog("display 3: DDC brightness")) << app.log();
             sim({"fault", "set", "ddc.latency@ext1080=10000"});
             const auto since = lastEventSeq();
             EXPECT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "3", "40"}).code, 0);
             EXPECT_TRUE(waitEvent("ddc.vcp", {"display=3", "op=set", "code=16", "value=40"}, since)
                             .is_object());
             EXPECT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "3", "60"}).code, 0);
             return Check([&app] {
                 EXPECT_EQ(monitorBrightness("ext1080"), 40);
                 EXPECT_EQ(savedBrightness(kUuid1080), 40);
                 const auto log = app.log();
                 EXPECT_NE(log.find("display 3: the monitor has not confirmed brightness 40, and "
                                    "was not sent 60 after it, as the app quits"),
                           std::string::npos)
                     << log;
                 sim({"fault", "clear", "ddc.latency@ext1080"});
             });
         },
         false, true},
        {"requests that come with the release of the Quit row", 0,
         [](App& app) {
             EXPECT_TRUE(openPanel(app)) << app.log();
             const auto found = settle("panel", {"element", "Quit Lumaren"});
             EXPECT_TRUE(found && !found->elements.empty()) << app.log();
             if (!found || found->elements.empty()) return Check([] {});
             const auto x = std::to_string(static_cast<int>(found->elements.front().midX()));
             const auto y = std::to_string(static_cast<int>(found->elements.front().midY()));
             // Each request sets an image setting of its own to a value below zero, which no
             // row before left in the settings file.
             struct Request {
                 int display;
                 std::string setting, stored;
                 int value;
                 int fd = -1;
             };
             static const std::pair<const char*, const char*> kSettings[] = {
                 {"contrast", "contrast"}, {"gamma", "gammaVal"},     {"gain", "gain"},
                 {"red-gamma", "rGamma"},  {"green-gamma", "gGamma"}, {"blue-gamma", "bGamma"},
                 {"red-gain", "rGain"}};
             auto requests = std::make_shared<std::vector<Request>>();
             for (const int display : {3, 2})
                 for (const auto& [setting, stored] : kSettings)
                     requests->push_back(
                         {display, setting, stored, -10 - static_cast<int>(requests->size())});
             const auto adjustments = [] {
                 const auto saved = nlohmann::json::parse(readFile(defaultsFile()), nullptr, false);
                 return saved.is_object() ? saved : nlohmann::json::object();
             };
             const auto kept = [](const nlohmann::json& saved, const Request& r) {
                 const auto key =
                     "/lumaren.GammaService.savedAdjustment.uuid.37D8832A-2D66-4A4E-"
                     "9C61-0C1F5B3E000" +
                     std::to_string(r.display) + "/" + r.stored;
                 return saved.value(nlohmann::json::json_pointer(key), 0.0);
             };
             const auto before = adjustments();
             // The first requests are taken in while the row is pressed: once the app goes on,
             // its loop carries them out, and meanwhile the release and the other requests,
             // which it has still to take in, come together.
             const std::size_t early = 6;
             sim({"mouse", "down", x, y});
             for (std::size_t i = 0; i < early; ++i) (*requests)[i].fd = connectTo(socketFile());
             // The app takes connections in the order they came: once this one is answered, it
             // has taken the early ones, whose threads now wait for their lines.
             EXPECT_TRUE(requestRaw("{\"command\":\"list\"}\n"));
             kill(app.pid(), SIGSTOP);
             for (auto& r : *requests) {
                 if (r.fd < 0) r.fd = connectTo(socketFile());
                 EXPECT_TRUE(sendLine(r.fd, nlohmann::json{{"command", "setImage"},
                                                           {"selector", std::to_string(r.display)},
                                                           {"setting", r.setting},
                                                           {"value", r.value}}
                                                    .dump() +
                                                "\n"));
             }
             const int release = connectTo(lumaren::sim::WorldFiles::resolve().socket());
             EXPECT_TRUE(
                 sendLine(release, "{\"args\":[\"mouse\",\"up\",\"" + x + "\",\"" + y + "\"]}\n"));
             return Check([requests, release, adjustments, kept, before] {
                 const auto released = replyOn(release);
                 ASSERT_TRUE(released);
                 EXPECT_EQ(nlohmann::json::parse(lastLine(*released)).value("status", -1), 0)
                     << *released;
                 const auto after = adjustments();
                 for (const auto& r : *requests) {
                     SCOPED_TRACE(r.setting + " of display " + std::to_string(r.display));
                     const auto reply = replyOn(r.fd);
                     const auto answer = nlohmann::json::parse(reply.value_or(""), nullptr, false);
                     const bool done = answer.is_object() && answer.value("ok", false);
                     if (reply) {
                         EXPECT_TRUE(done || (answer.is_object() &&
                                              answer.value("error", "") == "the app is quitting"))
                             << *reply;
                     }
                     // Kept only when answered as done; the quit's refusal changed nothing.
                     const bool changed = kept(after, r) != kept(before, r);
                     EXPECT_EQ(changed, done)
                         << "kept " << kept(after, r) << ", answered " << reply.value_or("nothing");
                     if (changed) {
                         EXPECT_EQ(kept(after, r), r.value);
                     }
                 }
             });
         },
         true},
        {"a wait for the panel", SIGTERM,
         [](App&) {
             const auto since = lastEventSeq();
             auto wait = std::make_shared<Background>(
                 LUMAREN_SIM_PATH, waitWords("panel", {"shown"}, 60), appEnvironment());
             EXPECT_TRUE(waitEvent("wait.ready", {"window=panel"}, since).is_object());
             return Check([wait] {
                 const auto done = wait->finish();
                 EXPECT_EQ(done.code, 1);
                 EXPECT_EQ(done.err,
                           "the app quit while waiting for panel: the window is not shown\n");
             });
         }},
        // The machine owes the app reports it holds back; the waits have seen the app at rest
        // since and wait for them when the quit lets go of them. Each of several waits at once
        // answers that the app quit.
        {"waits for reports held back", SIGTERM,
         [](App&) {
             const auto since = lastEventSeq();
             std::vector<std::shared_ptr<Background>> waits;
             for (int i = 0; i < 6; ++i)
                 waits.push_back(std::make_shared<Background>(
                     LUMAREN_SIM_PATH, waitWords("panel", {"shown"}, 60), appEnvironment()));
             EXPECT_TRUE(waitEvents("wait.ready", {"window=panel"}, 6, since).is_object());
             sim({"fault", "set", "ws.reconfig=delay:30"});
             sim({"unplug", "ext1080"});
             // A request the app answers: it comes to rest behind it.
             EXPECT_EQ(run(LUMARENCTL_PATH, {"display", "list"}).code, 0);
             return Check([waits] {
                 for (const auto& wait : waits) {
                     const auto done = wait->finish();
                     EXPECT_EQ(done.code, 1);
                     EXPECT_EQ(done.err,
                               "the app quit while waiting for panel: the window is not shown\n");
                 }
                 // The rows after this one start from the machine as it was.
                 sim({"fault", "clear", "ws.reconfig"});
                 sim({"plug", "ext1080"});
             });
         }},
        {"a click on the item", SIGINT,
         [](App& app) {
             // A request whose monitor read stalls for 1.2 s keeps the way out answering it for
             // that long; the click's request then waits for the machine, and the signal for the
             // app, as the app goes on: the click reaches the app while it quits.
             EXPECT_TRUE(app.waitForLog("display 2: DDC brightness")) << app.log();
             const auto since = lastEventSeq();
             sim({"fault", "set", "ddc.stall@ext4k=1200", "count:1"});
             auto list = std::make_shared<Background>(
                 LUMARENCTL_PATH, std::vector<std::string>{"display", "input", "list", "2"});
             EXPECT_TRUE(waitEvent("fault.hit", {"switch=ddc.stall@ext4k"}, since).is_object());
             const int fd = connectTo(lumaren::sim::WorldFiles::resolve().socket());
             EXPECT_GE(fd, 0);
             kill(app.pid(), SIGSTOP);
             EXPECT_TRUE(sendLine(fd, "{\"args\":[\"click-item\",\"1\"]}\n"));
             return Check([fd, list] {
                 const auto reply = replyOn(fd);
                 ASSERT_TRUE(reply);
                 const auto answer = nlohmann::json::parse(lastLine(*reply), nullptr, false);
                 EXPECT_EQ(answer.value("status", -1), 0) << *reply;
                 const auto listed = list->finish();
                 EXPECT_EQ(listed.code, 0) << listed.err;
             });
         },
         true},
        // The item pressed over and over by three hands, on through the quit, while the way out
        // answers a request whose monitor read stalls for 1.2 s: the presses that come once the
        // way out has begun open and close no panel (before, the panel opened and closed while
        // the app quit, each opening queuing more monitor reads).
        {"presses of the item on through the quit", SIGTERM,
         [](App& app) {
             const auto since = lastEventSeq();
             auto presses = std::make_shared<ItemPresses>(3);
             // The panel has opened a few times (it watches for presses outside it then).
             EXPECT_TRUE(waitEvents("monitor.add", {}, 5, since).is_object());
             const auto stalled = lastEventSeq();
             sim({"fault", "set", "ddc.stall@ext4k=1200", "count:1"});
             auto list = std::make_shared<Background>(
                 LUMARENCTL_PATH, std::vector<std::string>{"display", "input", "list", "2"});
             EXPECT_TRUE(waitEvent("fault.hit", {"switch=ddc.stall@ext4k"}, stalled).is_object());
             return Check([presses, list, &app] {
                 presses->stop();
                 const auto listed = list->finish();
                 EXPECT_EQ(listed.code, 0) << listed.err;
                 const auto quitting = loggedAfter(app.log(), "Received signal");
                 EXPECT_FALSE(quitting.empty());
                 EXPECT_EQ(panelsOpenedOnTheWayOut(app.log()), std::vector<std::string>{})
                     << quitting;
             });
         }},
        // A monitor that stalls while the DDC/CI pump owes it a brightness: the rest of the
        // teardown keeps its time, so the virtual display the user made is gone from the world
        // (before, the monitor's step spent the whole 2 s, and the display stayed live).
        {"a monitor that stalls, with a virtual display", SIGTERM,
         [](App&) {
             EXPECT_EQ(ask({"virtual", "create", "--width", "1920", "--height", "1080"})
                           .value("ok", false),
                       true);
             sim({"fault", "set", "ddc.stall@ext4k=1100"});
             const auto since = lastEventSeq();
             EXPECT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "2", "30"}).code, 0);
             EXPECT_TRUE(waitEvent("fault.hit", {"switch=ddc.stall@ext4k"}, since).is_object());
             return Check([] {
                 const auto world = nlohmann::json::parse(readFile(worldFile()), nullptr, false);
                 ASSERT_TRUE(world.is_object());
                 for (const auto& d : world["displays"])
                     EXPECT_FALSE(d.value("kind", "") == "virtual" &&
                                  d["virtual"].value("live", false))
                         << d.value("key", "");
                 sim({"fault", "clear", "ddc.stall@ext4k"});
             });
         },
         false, true},
        // A key held for long goes up as the way out begins (before, the machine kept pressing
        // it for the rest of the hold, and the way out waited for it).
        {"a held key", SIGTERM,
         [](App&) {
             auto key = heldKey({"key", "0", "--hold", "20"}, 0);
             return Check([key] {
                 const auto done = key->finish();
                 EXPECT_EQ(done.code, 0) << done.err;
                 EXPECT_TRUE(done.out.ends_with(" times, let go early: the app quit\n"))
                     << done.out;
             });
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::map<std::string, std::optional<std::string>> debugLog{
            {"LUMAREN_LOG_LEVEL", "debug"}};
        App app(debugLog);
        ASSERT_TRUE(app.answering()) << app.log();
        const auto check = row.begin(app);
        if (row.heldStopped && row.signal) kill(app.pid(), row.signal);
        const auto signalled = Clock::now();
        EXPECT_EQ(app.stop(row.heldStopped ? SIGCONT : row.signal),
                  row.signal ? 128 + row.signal : 0)
            << app.log();
        // The way out has 2 s for everything; the process's own end takes the rest.
        EXPECT_LT(secondsSince(signalled), kQuitBound) << app.log();
        const auto log = app.log();
        const bool cut = log.find("Background work still runs") != std::string::npos;
        if (!kSanitized) {
            EXPECT_EQ(cut, row.stuck) << log;
        }
        if (!cut || row.stuck) {
            EXPECT_NE(log.find("Quit step: monitor brightness written"), std::string::npos) << log;
        }
        // Every step had its time.
        if (!kSanitized) {
            EXPECT_EQ(log.find("within 0 s"), std::string::npos) << log;
        }
        check();
    }
}

}  // namespace lumaren::testing::e2e
