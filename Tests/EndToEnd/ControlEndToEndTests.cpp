// The real lumarenctl against the real control server, each in its own process. The server is
// a scripted stand-in for the app, so these tests see exactly the bytes both sides exchange.
// Socket time-outs are real time here; only the test of a silent client waits for one.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EndToEnd/AppProcess.hpp"
#include "Support/TestSupport.hpp"

using lumaren::testing::whenFilesChange;
using lumaren::testing::e2e::Clock;
using lumaren::testing::e2e::secondsSince;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path socketPath() {
    return lumaren::testing::sandbox() / "run" / "lumarenctl.sock";
}

// Milliseconds left until `seconds` after `start`, at least 0.
int millisecondsLeft(Clock::time_point start, double seconds) {
    return static_cast<int>(std::max(0.0, (seconds - secondsSince(start)) * 1000));
}

// Reads what `fds` deliver until each is closed, woken by what comes; at most `seconds`.
std::vector<std::string> drain(std::vector<int> fds, double seconds) {
    std::vector<std::string> out(fds.size());
    const auto start = Clock::now();
    std::vector<bool> open(fds.size(), true);
    for (;;) {
        std::vector<pollfd> polls;
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (open[i]) polls.push_back({fds[i], POLLIN, 0});
        if (polls.empty()) break;
        const int ready = poll(polls.data(), polls.size(), millisecondsLeft(start, seconds));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        for (const auto& p : polls) {
            if (!p.revents) continue;
            const std::size_t i = std::find(fds.begin(), fds.end(), p.fd) - fds.begin();
            char chunk[65536];
            const ssize_t n = read(p.fd, chunk, sizeof chunk);
            if (n <= 0)
                open[i] = false;
            else
                out[i].append(chunk, static_cast<std::size_t>(n));
        }
    }
    return out;
}

struct Output {
    int code = -1;
    std::string out, err;
};

Output lumarenctl(const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> words = {"lumarenctl"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(LUMARENCTL_PATH, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto texts = drain({out[0], err[0]}, 90);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, texts[0], texts[1]};
}

// The scripted app: started with a script, stopped (and reaped) when the test ends.
class TestServer {
public:
    explicit TestServer(json replies, std::string defaultLine = "{\"ok\":true}") {
        static int count = 0;
        const auto script =
            lumaren::testing::sandbox() / ("script-" + std::to_string(++count) + ".json");
        log_ = lumaren::testing::sandbox() / ("requests-" + std::to_string(count) + ".log");
        lumaren::testing::writeFile(
            script,
            json{{"replies", replies}, {"default", defaultLine}, {"log", log_.string()}}.dump());
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
            dup2(ready[1], 1);
            execl(TEST_SERVER_PATH, "lumaren-control-testserver", script.c_str(), nullptr);
            _exit(127);
        }
        close(ready[1]);
        std::string line;
        const auto start = Clock::now();
        while (line.find('\n') == std::string::npos) {
            pollfd p{ready[0], POLLIN, 0};
            const int woken = poll(&p, 1, millisecondsLeft(start, 60));
            if (woken < 0 && errno == EINTR) continue;
            if (woken <= 0) break;
            char chunk[256];
            const ssize_t n = read(ready[0], chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, static_cast<std::size_t>(n));
        }
        close(ready[0]);
        EXPECT_EQ(line, "ready\n");
    }
    ~TestServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string requests() const {
        return fs::exists(log_) ? lumaren::testing::readFile(log_) : std::string();
    }
    std::size_t requestCount() const {
        const auto text = requests();
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // The server logs each request as it takes it: the log's folder changes with every one.
    bool waitForRequests(std::size_t count) const {
        return whenFilesChange(log_.parent_path(), [&] { return requestCount() >= count; });
    }
    bool alive() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Lets every held reply go, now and later.
    void release() const { kill(pid_, SIGUSR1); }

private:
    pid_t pid_ = -1;
    fs::path log_;
};

int connectRaw(const fs::path& path = socketPath()) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendRaw(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

std::string replyTo(int fd, double seconds = 20) {
    return drain({fd}, seconds)[0];
}

std::string failureLine(const std::string& error) {
    return "{\"error\":\"" + error + "\",\"ok\":false}\n";
}

// The error of a one-line failure object; empty for anything else.
std::string errorOf(const std::string& line) {
    const auto failure = json::parse(line, nullptr, false);
    if (!failure.is_object() || failure.value("ok", true) || !failure["error"].is_string())
        return "";
    return failure["error"];
}

}  // namespace

TEST(EndToEnd, ExitCodesAndOutput) {
    const std::string oddList = R"({"ok":true,  "displays":[ ] ,"note":"\u00e9 kept as sent"})";
    TestServer server({
        {"list", {{"line", oddList}}},
        {"getBrightness", {{"line", R"({"ok":false,"error":"display not found"})"}}},
        {"getHDR", {{"line", "{\"ok\":false,\"error\":\"bad\\u001b[2Jname\"}"}}},
        {"getRotation", {{"line", R"({"ok":false})"}}},
        {"setHDR", {{"line", R"({"ok":true})"}, {"raw", true}}},
        {"toggleDisplay", {{"line", R"({"ok":tr)"}, {"raw", true}}},
        {"applyPreset", {{"line", R"({"ok":tr)"}, {"raw", true}}},
        {"setImage", {{"line", R"({"ok":tr)"}, {"raw", true}}},
        {"getImage", {{"line", R"({"ok":true})"}, {"hold", true}}},
        {"listPresets", {{"line", std::string(70000, ' ') + R"({"ok":true})"}}},
        {"getBrightnessBoost",
         {{"line",
           R"({"ok":true,"brightnessBoost":{"displayID":2,"eligible":true,"enabled":true}})"}}},
    });

    // --json passes the reply line through byte for byte, wherever the flag stands.
    auto listed = lumarenctl({"display", "--json", "list"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out, oddList + "\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(lumarenctl({"display", "list"}).out,
              "ID  NAME  BRIGHTNESS  RESOLUTION  BACKEND  UUID\n");
    EXPECT_EQ(lumarenctl({"brightness", "boost", "get", "2"}).out, "on\n");

    // A set prints nothing; the request goes out sorted, compact and on one line.
    auto set = lumarenctl({"brightness", "set", "2", "50"});
    EXPECT_EQ(set.code, 0);
    EXPECT_EQ(set.out, "");
    EXPECT_NE(server.requests().find(
                  "{\"brightness\":50.0,\"command\":\"setBrightness\",\"selector\":\"2\"}\n"),
              std::string::npos);
    EXPECT_EQ(lumarenctl({"brightness", "set", "2", "50", "--json"}).out, "{\"ok\":true}\n");

    // Refusals: 3, the text on stderr, or with --json the reply itself on stdout.
    auto refused = lumarenctl({"brightness", "get", "9"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error: display not found\n");
    auto refusedJSON = lumarenctl({"brightness", "get", "9", "--json"});
    EXPECT_EQ(refusedJSON.code, 3);
    EXPECT_EQ(refusedJSON.out, "{\"ok\":false,\"error\":\"display not found\"}\n");
    EXPECT_EQ(refusedJSON.err, "");
    EXPECT_EQ(lumarenctl({"hdr", "get", "2"}).err, "error: bad?[2Jname\n");

    // Unusable replies: 1.
    auto invalid = lumarenctl({"display", "rotation", "get", "2"});
    EXPECT_EQ(invalid.code, 1);
    EXPECT_EQ(invalid.err, "error: server returned invalid response\n");
    auto lostHDR = lumarenctl({"hdr", "set", "2", "on"});
    EXPECT_EQ(lostHDR.code, 1);
    EXPECT_EQ(
        lostHDR.err,
        "error: HDR response timed out or was lost; outcome is uncertain; do not retry "
        "automatically\u2014run 'lumarenctl hdr get <display>' before deciding whether to retry\n");
    EXPECT_EQ(lumarenctl({"display", "toggle", "2"}).err,
              "error: toggle response timed out or was lost; the display may already have changed "
              "state, run 'display list' before retrying\n");
    // Every other command whose reply is lost says what the transport saw, a preset's too.
    EXPECT_EQ(lumarenctl({"preset", "apply", "Night"}).err, "error: frame must end with newline\n");
    // A reply held past the tool's receive time-out.
    auto slow = lumarenctl({"image", "get", "2"});
    EXPECT_EQ(slow.code, 1);
    EXPECT_EQ(slow.err, "error: control socket read failed: Resource temporarily unavailable\n");
    server.release();
    // With --json the tool's own failures are the one object on standard error; only the app's
    // refusal goes to standard output.
    auto lostImage = lumarenctl({"image", "set", "2", "contrast", "10", "--json"});
    EXPECT_EQ(lostImage.code, 1);
    EXPECT_EQ(lostImage.out, "");
    EXPECT_EQ(lostImage.err, failureLine("frame must end with newline"));
    auto tooLong = lumarenctl({"preset", "list", "--json"});
    EXPECT_EQ(tooLong.code, 1);
    EXPECT_EQ(tooLong.out, "");
    EXPECT_EQ(tooLong.err, failureLine("frame too large"));

    // An input word goes to the app as typed, whatever it looks like.
    for (const char* input : {"-1", "0x1FF"}) {
        EXPECT_EQ(lumarenctl({"display", "input", "set", "2", input}).code, 0) << input;
        EXPECT_NE(server.requests().find(std::string("{\"command\":\"setInput\",\"input\":\"") +
                                         input + "\",\"selector\":\"2\"}\n"),
                  std::string::npos)
            << input;
    }

    // Usage errors touch no socket; help, version and the skill work without asking the app.
    const auto before = server.requestCount();
    auto usage = lumarenctl({"brightness", "set", "2", "50%"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err, "error: usage: lumarenctl brightness set <display> <percent>\n");
    auto unknown = lumarenctl({"frobnicate", "--json"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err,
              failureLine("unknown command 'frobnicate'; run 'lumarenctl help' for the commands"));
    EXPECT_EQ(lumarenctl({"--json"}).out.substr(0, 16), "Control a runnin");
    EXPECT_EQ(lumarenctl({"version"}).out, "lumarenctl " LUMAREN_VERSION "\n");
    EXPECT_EQ(lumarenctl({"skill", "show"}).out.substr(0, 4), "---\n");
    EXPECT_EQ(
        lumarenctl({"skill", "install", "claude"}).out,
        "Installed " +
            (lumaren::testing::sandbox() / "home/.claude/skills/lumarenctl/SKILL.md").string() +
            "\n");
    // A skill that cannot be written: its failure line on standard error, nothing on output.
    const auto blocked = lumaren::testing::sandbox() / "home/.agents";
    lumaren::testing::writeFile(blocked, "not a folder");
    auto unwritten = lumarenctl({"skill", "install", "codex", "--json"});
    EXPECT_EQ(unwritten.code, 1);
    EXPECT_EQ(unwritten.out, "");
    EXPECT_TRUE(errorOf(unwritten.err)
                    .starts_with("could not write " +
                                 (blocked / "skills/lumarenctl/SKILL.md").string() + ": "))
        << unwritten.err;
    EXPECT_TRUE(unwritten.err.ends_with("}\n")) << unwritten.err;
    EXPECT_EQ(server.requestCount(), before);
}

TEST(EndToEnd, NoAppRunning) {
    auto text = lumarenctl({"display", "list"});
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "error: Lumaren control socket is unavailable or untrusted\n");
    auto asJSON = lumarenctl({"--json", "display", "list"});
    EXPECT_EQ(asJSON.code, 1);
    EXPECT_EQ(asJSON.out, "");
    EXPECT_EQ(asJSON.err, failureLine("Lumaren control socket is unavailable or untrusted"));

    // A copy outside any bundle cannot tell its version.
    const auto copy = lumaren::testing::sandbox() / "lumarenctl";
    fs::copy_file(LUMARENCTL_PATH, copy);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(copy.c_str(), "lumarenctl", "version", nullptr);
        _exit(127);
    }
    close(out[1]);
    EXPECT_EQ(drain({out[0]}, 30)[0], "lumarenctl unknown (not inside Lumaren.app)\n");
    close(out[0]);
    waitpid(pid, nullptr, 0);
}

TEST(EndToEnd, AFileOfAnotherOwnerAtTheSocketPath) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
    lumaren::testing::writeFile(socketPath(), "");
    ASSERT_EQ(chown(socketPath().c_str(), 65534, 65534), 0);
    auto result = lumarenctl({"display", "list"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "error: Lumaren control socket is unavailable or untrusted\n");
    // The app refuses to take it over as well.
    fs::remove(socketPath());
}

TEST(EndToEnd, APeerOfAnotherUserGetsNoReply) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    TestServer server(json::object());
    // Let nobody reach the socket at all, so only the peer check stands in its way. It connects
    // from the socket's folder, as the folders above it, up to TMPDIR's, may be closed to others
    // (a private `mktemp -d`).
    const auto run = socketPath().parent_path();
    chmod(run.c_str(), 0711);
    chmod(socketPath().c_str(), 0666);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(run.c_str()) != 0) _exit(10);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        const int fd = connectRaw(socketPath().filename());
        if (fd < 0) _exit(11);
        send(fd, "{\"command\":\"list\"}\n", 19, MSG_NOSIGNAL);
        char byte;
        _exit(recv(fd, &byte, 1, 0) > 0 ? 12 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(socketPath().c_str(), 0600);
    chmod(run.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: could not drop to nobody in the socket's folder, 11: no connection, 12: a reply";
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(lumarenctl({"display", "list", "--json"}).code, 0);
}

// Sixteen are served at once; the next client is accepted and closed without a byte, and the
// tool, as such a client, says what its transport saw. The sixteen are answered once the test
// lets their replies go.
TEST(EndToEnd, TheSeventeenthConnectionIsClosedWithoutAByte) {
    TestServer server(json{{"getImage", {{"line", R"({"ok":true})"}, {"hold", true}}}});
    std::vector<int> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(connectRaw());
        sendRaw(held.back(), "{\"command\":\"getImage\",\"selector\":\"1\"}\n");
    }
    ASSERT_TRUE(server.waitForRequests(16));
    const int refused = connectRaw();
    ASSERT_GE(refused, 0);
    // The server may already have closed it; then the send fails, which is as good.
    const std::string request = "{\"command\":\"list\"}\n";
    (void)send(refused, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(replyTo(refused), "");
    close(refused);

    auto tool = lumarenctl({"display", "list", "--json"});
    EXPECT_EQ(tool.code, 1);
    EXPECT_EQ(tool.out, "");
    const std::string error = errorOf(tool.err);
    EXPECT_TRUE(error.starts_with("control socket read failed: ") ||
                error.starts_with("control socket write failed: ") ||
                error == "frame must end with newline")
        << tool.err;

    server.release();
    for (int fd : held) {
        EXPECT_EQ(replyTo(fd), "{\"ok\":true}\n");
        close(fd);
    }
    EXPECT_EQ(server.requestCount(), 16u);
    // Once they are done, new clients are served again.
    EXPECT_EQ(lumarenctl({"display", "list", "--json"}).out, "{\"ok\":true}\n");
}

// Cut by the receive time-out of its connection's socket (two seconds, which the server's own
// tests check, with a trickling client's deadline on the virtual clock): the reply says so.
TEST(EndToEnd, ASilentClientIsCut) {
    TestServer server(json::object());
    const int fd = connectRaw();
    EXPECT_EQ(replyTo(fd), failureLine("request read failed"));
    close(fd);
}

TEST(EndToEnd, AnOversizedFrameAndAClientThatLeavesEarly) {
    TestServer server(json{{"setInput", {{"line", R"({"ok":true})"}, {"hold", true}}}});
    int fd = connectRaw();
    sendRaw(fd, std::string(9000, 'x'));
    EXPECT_EQ(replyTo(fd), failureLine("frame too large"));
    close(fd);

    // A client that leaves before its reply: the app writes into the void and carries on.
    fd = connectRaw();
    sendRaw(fd, "{\"command\":\"setInput\",\"selector\":\"2\",\"input\":\"hdmi1\"}\n");
    ASSERT_TRUE(server.waitForRequests(1));
    close(fd);
    server.release();
    // Chained behind the first, so it is answered only after that reply was written.
    auto next = lumarenctl({"display", "toggle", "2", "--json"});
    EXPECT_EQ(next.code, 0);
    EXPECT_EQ(next.out, "{\"ok\":true}\n");
    EXPECT_TRUE(server.alive());
}
