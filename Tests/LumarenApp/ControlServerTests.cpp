#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlProtocol/LumarenControlModel.hpp"
#include "LumarenApp/control/LumarenControlServer.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::control;
using lumaren::platform::ManualMainLoop;
using lumaren::platform::Task;
namespace fs = std::filesystem;

namespace {

// The reply of command execution, scripted: it notes each line it gets, answers with the line's
// command name, and holds a request "hold" for `holdSeconds` of virtual time.
struct Script {
    std::vector<std::string> received;
    std::vector<std::string> trace;
    double holdSeconds = 1000;
    std::string fixedReply;  // when set, answered to everything
};

Task<std::string> scriptedReply(Script* script, std::string line) {
    script->received.push_back(line);
    auto request = LumarenControlRequest::decode(line);
    if (!request)
        co_return LumarenControlModel::encode(LumarenControlResponse::failure("invalid request"));
    const std::string tag = request->name.value_or(std::string(toText(request->command)));
    script->trace.push_back("start " + tag);
    if (request->selector == "hold") co_await platform::sleepFor(script->holdSeconds);
    // "hold:<s>": held that long instead.
    if (request->selector && request->selector->starts_with("hold:"))
        co_await platform::sleepFor(std::stod(request->selector->substr(5)));
    script->trace.push_back("end " + tag);
    if (!script->fixedReply.empty()) co_return script->fixedReply;
    auto response = LumarenControlResponse::failure(tag);
    co_return LumarenControlModel::encode(response);
}

// Real sockets against the server; the main loop is pumped while waiting for bytes.
int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// What the server sends before it closes the connection, the loop turning meanwhile as the
// server's threads post to it; none when it has not closed it within 20 s.
std::optional<std::string> bytesUntilClosed(int fd, ManualMainLoop& loop) {
    std::string out;
    bool closed = false;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            char chunk[4096];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed = true;  // closed, or reset for the request it never read
                break;
            }
            out.append(chunk, static_cast<std::size_t>(n));
        }
        done = true;
        loop.wake();
    });
    loop.runUntil([&] { return done.load(); }, 30);
    reader.join();
    if (!closed) return std::nullopt;
    return out;
}

// Everything the server sends until it closes the connection.
std::string readAll(int fd, ManualMainLoop& loop) {
    auto bytes = bytesUntilClosed(fd, loop);
    EXPECT_TRUE(bytes) << "the server did not close the connection";
    return bytes.value_or("");
}

// The longest queue of clients waiting to be accepted on the listening socket at `path`, as the
// kernel's socket diagnostics report it; -1 when no listening socket has that path.
int listenBacklogOf(const std::string& path) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << 10;  // listening
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_RQLEN;
    int backlog = -1;
    if (send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        alignas(nlmsghdr) char buffer[32768];
        for (bool done = false; !done;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            auto size = static_cast<unsigned>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, size);
                 h = NLMSG_NEXT(h, size)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
                auto length = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *message));
                std::string name;
                int queue = -1;
                for (auto* a = reinterpret_cast<rtattr*>(message + 1); RTA_OK(a, length);
                     a = RTA_NEXT(a, length)) {
                    if (a->rta_type == UNIX_DIAG_NAME) {
                        // The bound address may carry the path's zero byte.
                        const auto* text = static_cast<const char*>(RTA_DATA(a));
                        name.assign(text, strnlen(text, RTA_PAYLOAD(a)));
                    }
                    if (a->rta_type == UNIX_DIAG_RQLEN)
                        queue = static_cast<int>(
                            static_cast<const unix_diag_rqlen*>(RTA_DATA(a))->udiag_wqueue);
                }
                if (name == path) backlog = queue;
            }
        }
    }
    close(fd);
    return backlog;
}

class ControlServer : public ::testing::Test {
protected:
    std::shared_ptr<LumarenControlServer> make(std::optional<std::string> path = {}) {
        return LumarenControlServer::create(
            loop, [s = &script](std::string line) { return scriptedReply(s, std::move(line)); },
            path.value_or(socketPath));
    }

    std::string ask(const std::string& bytes) {
        const int fd = connectTo(socketPath);
        EXPECT_GE(fd, 0);
        sendAll(fd, bytes);
        auto reply = readAll(fd, loop);
        close(fd);
        return reply;
    }

    std::string answerOf(const std::string& error) {
        return LumarenControlModel::encode(LumarenControlResponse::failure(error));
    }

    ManualMainLoop loop;
    Script script;
    std::string socketPath = (lumaren::testing::sandbox() / "run" / "test.sock").string();
};

}  // namespace

TEST_F(ControlServer, ListensAnswersOneLinePerConnectionAndStops) {
    // The user's own control socket path.
    auto server = LumarenControlServer::create(
        loop, [s = &script](std::string line) { return scriptedReply(s, std::move(line)); });
    ASSERT_TRUE(server->start());
    EXPECT_EQ(LumarenControlServer::running(), server);
    socketPath = (lumaren::testing::sandbox() / "run" / "lumarenctl.sock").string();
    struct stat st {};
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(ask("{\"command\":\"list\"}\n"), answerOf("list"));
    // Two lines at once: answered once, for the first.
    EXPECT_EQ(ask("{\"command\":\"listPresets\"}\n{\"command\":\"list\"}\n"),
              answerOf("listPresets"));
    EXPECT_EQ(script.received.back(), "{\"command\":\"listPresets\"}\n");
    // Bytes that are not a request reach the reply, which refuses them.
    EXPECT_EQ(ask("\n"), answerOf("invalid request"));
    // The transport's own refusals.
    EXPECT_EQ(ask(std::string(8192, 'x')), answerOf("frame too large"));
    const int fd = connectTo(socketPath);
    sendAll(fd, "{\"command\":\"list\"}");
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(readAll(fd, loop), answerOf("frame must end with newline"));
    close(fd);

    server->stop();
    EXPECT_FALSE(server->isListening());
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath)));
    server->stop();  // a second stop does nothing
    EXPECT_LT(connectTo(socketPath), 0);
    // A stopped server can listen again.
    ASSERT_TRUE(server->start());
    EXPECT_EQ(ask("{\"command\":\"list\"}\n"), answerOf("list"));
}

TEST_F(ControlServer, StartOnAListeningServerCreatesNothing) {
    auto server = make();
    ASSERT_TRUE(server->start());
    struct stat before {
    }, after{};
    lstat(socketPath.c_str(), &before);
    ASSERT_TRUE(server->start());
    lstat(socketPath.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ControlServer, PathLengthLimit) {
    const auto base = lumaren::testing::sandbox().string() + "/";
    const auto longDir = base + std::string(103 - base.size() - 7, 'd');
    fs::create_directories(longDir);
    const std::string fits = longDir + "/a.sock";
    ASSERT_EQ(fits.size(), 103u);
    auto server = make(fits);
    ASSERT_TRUE(server->start());
    socketPath = fits;
    EXPECT_EQ(ask("{\"command\":\"list\"}\n"), answerOf("list"));

    auto tooLong = make(longDir + "/ab.sock");
    EXPECT_EQ(tooLong->start().error().description(), "control socket path is too long");
}

TEST_F(ControlServer, RefusesAPathOccupiedByAnythingButItsOwnSocket) {
    const auto dir = lumaren::testing::sandbox() / "occupied";
    fs::create_directories(dir / "folder");
    lumaren::testing::writeFile(dir / "file", "keep");
    fs::create_symlink(dir / "file", dir / "link");
    for (const auto& path : {dir / "file", dir / "folder", dir / "link"}) {
        auto server = make(path.string());
        auto started = server->start();
        ASSERT_FALSE(started) << path;
        EXPECT_EQ(started.error().description(), "control socket path is occupied by another file");
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        // The in-process entry works even though the socket could not be opened.
        EXPECT_EQ(LumarenControlServer::running(), server);
    }
    EXPECT_EQ(lumaren::testing::readFile(dir / "file"), "keep");

    // A stale socket of our own, left by an earlier run that crashed, is replaced.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
    auto server = make();
    ASSERT_TRUE(server->start());
    EXPECT_EQ(ask("{\"command\":\"list\"}\n"), answerOf("list"));
}

TEST_F(ControlServer, RefusesAPathHoldingAnotherUsersSocket) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
    const auto theirs = lumaren::testing::sandbox() / "theirs.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, theirs.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
    ASSERT_EQ(lchown(theirs.c_str(), 65534, 65534), 0);
    auto server = make(theirs.string());
    auto started = server->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().description(), "control socket path is occupied by another file");
    EXPECT_TRUE(fs::exists(fs::symlink_status(theirs)));
}

TEST_F(ControlServer, SixteenConnectionsAtMostAndTheNextIsClosedWithoutAWord) {
    auto server = make();
    ASSERT_TRUE(server->start());
    // The queue of clients not yet accepted, as the kernel holds it for the socket.
    EXPECT_EQ(listenBacklogOf(socketPath), 8);
    std::vector<int> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(connectTo(socketPath));
        sendAll(held.back(), "{\"command\":\"list\",\"selector\":\"hold\"}\n");
    }
    ASSERT_TRUE(loop.runUntil([&] { return script.received.size() == 16; }));
    EXPECT_EQ(server->openConnections(), 16);

    const int refused = connectTo(socketPath);
    ASSERT_GE(refused, 0);
    // The server may have closed it already; then the send fails, which is as good.
    (void)send(refused, "{\"command\":\"getImage\"}\n", 23, MSG_NOSIGNAL);
    const auto cut = bytesUntilClosed(refused, loop);
    ASSERT_TRUE(cut) << "the seventeenth client was left waiting";
    EXPECT_EQ(*cut, "");
    close(refused);
    EXPECT_EQ(script.received.size(), 16u);
    EXPECT_EQ(server->openConnections(), 16);

    loop.advance(script.holdSeconds);  // the held requests are answered and closed
    for (int fd : held) {
        EXPECT_EQ(readAll(fd, loop), answerOf("list"));
        close(fd);
    }
    ASSERT_TRUE(server->awaitOpenConnections(0, 20));
    // Once they are done, new clients are served again.
    EXPECT_EQ(ask("{\"command\":\"list\"}\n"), answerOf("list"));
    EXPECT_EQ(script.received.size(), 17u);
}

TEST_F(ControlServer, AClientThatLeavesBeforeItsReplyDoesNotHurtTheApp) {
    auto server = make();
    ASSERT_TRUE(server->start());
    const int fd = connectTo(socketPath);
    sendAll(fd, "{\"command\":\"list\",\"selector\":\"hold\"}\n");
    ASSERT_TRUE(loop.runUntil([&] { return script.received.size() == 1; }));
    close(fd);
    loop.advance(script.holdSeconds);  // the reply goes to a closed peer: no SIGPIPE
    ASSERT_TRUE(server->awaitOpenConnections(0, 20));
    EXPECT_EQ(ask("{\"command\":\"list\"}\n"), answerOf("list"));
}

TEST_F(ControlServer, GoingAwayWithRequestsInFlightNeitherHangsNorAnswers) {
    auto server = make();
    ASSERT_TRUE(server->start());
    const int fd = connectTo(socketPath);
    sendAll(fd, "{\"command\":\"list\",\"selector\":\"hold\"}\n");
    ASSERT_TRUE(loop.runUntil([&] { return script.received.size() == 1; }));
    const int silent = connectTo(socketPath);  // blocked in its first receive
    ASSERT_TRUE(server->awaitOpenConnections(2, 20));
    server.reset();
    char byte;
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);
    close(fd);
    close(silent);
    loop.advance(script.holdSeconds);  // the abandoned task finds its owner gone
}

// At the quit, stop() turns the loop for what is left of the way out: a request handed over
// before gets its answer when it is made within that time, and one still running then is cut;
// what the answers wait for only to confirm is ended first; a request read afterwards is refused
// without being carried out (before, the loop stopped with stop() and every answer was cut).
TEST_F(ControlServer, StopAnswersWhatWasHandedOverWithinItsTimeAndRefusesTheRest) {
    int finishNowCalls = 0;
    auto server = LumarenControlServer::create(
        loop, [s = &script](std::string line) { return scriptedReply(s, std::move(line)); },
        socketPath, [&] { ++finishNowCalls; });
    ASSERT_TRUE(server->start());
    const int quick = connectTo(socketPath);
    const int slow = connectTo(socketPath);
    const int late = connectTo(socketPath);
    sendAll(quick, R"({"command":"setInput","name":"quick","selector":"hold:1.5"})"
                   "\n");
    sendAll(slow, R"({"command":"list","name":"slow","selector":"hold:3"})"
                  "\n");
    ASSERT_TRUE(loop.runUntil([&] { return script.received.size() == 2; }));
    ASSERT_TRUE(server->awaitOpenConnections(3, 20));

    const double before = loop.clock().monotonic();
    server->stop(2);
    EXPECT_DOUBLE_EQ(loop.clock().monotonic() - before, 2);
    EXPECT_EQ(finishNowCalls, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath)));
    EXPECT_EQ(readAll(quick, loop), answerOf("quick"));
    sendAll(late, "{\"command\":\"list\"}\n");
    EXPECT_EQ(readAll(late, loop), answerOf(LumarenControlServer::quitting));
    EXPECT_EQ(script.received.size(), 2u);

    // The way out goes on without the slow one; it is cut when the server goes.
    server.reset();
    EXPECT_EQ(readAll(slow, loop), "");
    for (const int fd : {quick, slow, late}) close(fd);
}

// Nothing handed over: stop() takes the socket down and returns at once.
TEST_F(ControlServer, StopWithNothingInFlightTurnsNoLoop) {
    int finishNowCalls = 0;
    auto server = LumarenControlServer::create(
        loop, [s = &script](std::string line) { return scriptedReply(s, std::move(line)); },
        socketPath, [&] { ++finishNowCalls; });
    ASSERT_TRUE(server->start());
    const double before = loop.clock().monotonic();
    server->stop(2);
    EXPECT_EQ(loop.clock().monotonic(), before);
    EXPECT_EQ(finishNowCalls, 0);
    EXPECT_FALSE(server->isListening());
}

namespace {

// The test loop's clock, with a gate: while it is closed, a reading taken by any thread but the
// test's waits until it opens (and is taken then). So time can pass between a client's
// acceptance and the start of its read.
class GatedClock final : public platform::Clock {
public:
    explicit GatedClock(platform::ManualClock& base) : base_(base) {}

    double now() const override {
        return read([&] { return base_.now(); });
    }
    double monotonic() const override {
        return read([&] { return base_.monotonic(); });
    }
    double uptime() const override {
        return read([&] { return base_.uptime(); });
    }
    bool waitUntil(double deadline, const std::function<bool()>& pred) override {
        return base_.waitUntil(deadline, pred);
    }
    void notifyWaiters() override { base_.notifyWaiters(); }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    // Waits, at most `seconds` of real time, until `count` readings wait at the gate.
    bool awaitHeld(int count, double seconds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return held_ == count; });
    }

private:
    template <class F>
    double read(F reading) const {
        if (base_.isOwnerThread()) return reading();
        std::unique_lock lock(mutex_);
        if (!closed_) return reading();
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !closed_; });
        const double value = reading();  // taken before the gate counts it as through
        --held_;
        changed_.notify_all();
        return value;
    }

    platform::ManualClock& base_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool closed_ = false;
    mutable int held_ = 0;
};

// The test's loop with the gated clock.
class GatedLoop final : public platform::MainLoop {
public:
    GatedLoop(ManualMainLoop& loop, GatedClock& clock) : loop_(loop), clock_(clock) {}
    void post(Job job) override { loop_.post(std::move(job)); }
    platform::TimerId postAfter(double seconds, Job job) override {
        return loop_.postAfter(seconds, std::move(job));
    }
    platform::TimerId repeating(double interval, Job job) override {
        return loop_.repeating(interval, std::move(job));
    }
    void cancel(platform::TimerId id) override { loop_.cancel(id); }
    platform::Clock& clock() override { return clock_; }
    bool isCurrent() const override { return loop_.isCurrent(); }
    void discardPending() override { loop_.discardPending(); }

private:
    ManualMainLoop& loop_;
    GatedClock& clock_;
};

}  // namespace

// A request line must be whole within five seconds of the start of its read, on the loop's
// clock: bytes that keep trickling in do not stretch that, and time the client spent accepted
// before its read began does not shorten it. Here each read begins three seconds after its
// client's acceptance. Each client sends a last byte and ends its side: a read still going on
// finds the line unfinished, one past its deadline stops at the byte.
TEST_F(ControlServer, ATricklingClientIsCutFiveSecondsAfterItsReadBegan) {
    GatedClock clock(loop.manualClock());
    GatedLoop gated(loop, clock);
    auto server = LumarenControlServer::create(
        gated, [s = &script](std::string line) { return scriptedReply(s, std::move(line)); },
        socketPath);
    // A server thread held at the gate must not outlive the test: the gate opens first.
    const struct Opener {
        GatedClock& clock;
        ~Opener() { clock.open(); }
    } opener{clock};
    ASSERT_TRUE(server->start());
    const struct {
        const char* what;
        double after;  // since the read began
        std::string reply;
    } cases[] = {
        {"a byte just before", 4.9, answerOf("frame must end with newline")},
        {"a byte at the deadline", 5.0, answerOf("request read timed out")},
    };
    for (const auto& c : cases) {
        clock.close();
        const int fd = connectTo(socketPath);
        ASSERT_GE(fd, 0);
        sendAll(fd, "{\"command\":");
        // Accepted, and its read waits at the gate for its first look at the clock.
        ASSERT_TRUE(server->awaitOpenConnections(1, 20)) << c.what;
        ASSERT_TRUE(clock.awaitHeld(1, 20)) << c.what;
        loop.advance(3);
        clock.open();
        // Its read has begun: its time runs from here.
        ASSERT_TRUE(clock.awaitHeld(0, 20)) << c.what;
        loop.advance(c.after);
        sendAll(fd, "\"");
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(readAll(fd, loop), c.reply) << c.what;
        close(fd);
        ASSERT_TRUE(server->awaitOpenConnections(0, 20)) << c.what;
    }
}

// The server's end of a connection gives up on a peer that sends or takes nothing for two
// seconds (the socket's own time-outs, in real time): a silent client is cut then.
TEST_F(ControlServer, ASilentClientIsCutByItsSocketsTwoSecondTimeOut) {
    auto server = make();
    ASSERT_TRUE(server->start());
    const int fd = connectTo(socketPath);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(server->awaitOpenConnections(1, 20));
    // The server's end: the connected socket named by the socket's path (the listener is too,
    // but it listens; the client's own end has no name).
    int accepted = -1;
    for (int other = 3; other < 1024 && accepted < 0; ++other) {
        sockaddr_un a{};
        socklen_t length = sizeof a;
        int listening = 1;
        socklen_t optionLength = sizeof listening;
        if (getsockname(other, reinterpret_cast<sockaddr*>(&a), &length) == 0 &&
            a.sun_family == AF_UNIX && socketPath == a.sun_path &&
            getsockopt(other, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optionLength) == 0 &&
            !listening)
            accepted = other;
    }
    ASSERT_GE(accepted, 0);
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval limit{};
        socklen_t length = sizeof limit;
        ASSERT_EQ(getsockopt(accepted, SOL_SOCKET, option, &limit, &length), 0);
        EXPECT_EQ(limit.tv_sec, 2) << option;
        EXPECT_EQ(limit.tv_usec, 0) << option;
    }
    EXPECT_EQ(readAll(fd, loop), answerOf("request read failed"));
    close(fd);
}

TEST_F(ControlServer, AFailedListenerIsTakenDownSoClientsFailAtOnce) {
    auto server = make();
    ASSERT_TRUE(server->start());
    // Find the listening socket and break it behind the server's back.
    int listener = -1;
    for (int fd = 3; fd < 1024 && listener < 0; ++fd) {
        sockaddr_un a{};
        socklen_t length = sizeof a;
        int accepting = 0;
        socklen_t optionLength = sizeof accepting;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 &&
            a.sun_family == AF_UNIX && socketPath == a.sun_path &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &optionLength) == 0 && accepting)
            listener = fd;
    }
    ASSERT_GE(listener, 0);
    shutdown(listener, SHUT_RDWR);
    ASSERT_TRUE(lumaren::testing::whenFilesChange(fs::path(socketPath).parent_path(), [&] {
        return !fs::exists(fs::symlink_status(socketPath));
    }));
    EXPECT_FALSE(server->isListening());
    EXPECT_LT(connectTo(socketPath), 0);
    bool logged = false;
    for (const auto& line : platform::Log::readBack(50))
        logged |= line.find("Control socket stopped accepting connections") != std::string::npos;
    EXPECT_TRUE(logged);
    server->stop();
    // Listening again works.
    ASSERT_TRUE(server->start());
    EXPECT_EQ(ask("{\"command\":\"list\"}\n"), answerOf("list"));
}

namespace {

// A clock whose every reading is `step` seconds after the previous one.
class SteppingClock final : public platform::Clock {
public:
    explicit SteppingClock(double step) : step_(step) {}
    double now() const override { return monotonic(); }
    double monotonic() const override { return (readings_++) * step_; }
    double uptime() const override { return monotonic(); }
    bool waitUntil(double, const std::function<bool()>& pred) override { return pred(); }
    void notifyWaiters() override {}

private:
    double step_;
    mutable int readings_ = 0;
};

struct Pair {
    int ours = -1, theirs = -1;
    Pair() {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        ours = fds[0];
        theirs = fds[1];
    }
    ~Pair() {
        close(ours);
        close(theirs);
    }
};

}  // namespace

TEST(ControlServerRead, DeadlineFramingAndTimeOuts) {
    using Result = LumarenControlFrame::Result;
    {
        // Bytes keep arriving but the deadline passes: the read stops.
        Pair p;
        SteppingClock clock(6);
        send(p.theirs, "{\"command\"", 10, 0);
        EXPECT_EQ(LumarenControlServer::read(p.ours, clock),
                  Result::failed("request read timed out"));
    }
    {
        Pair p;
        SteppingClock clock(0.001);
        send(p.theirs, "{}\n{}\n", 6, 0);
        EXPECT_EQ(LumarenControlServer::read(p.ours, clock), Result::frame("{}\n"));
    }
    {
        Pair p;
        SteppingClock clock(0.001);
        send(p.theirs, "{}", 2, 0);
        shutdown(p.theirs, SHUT_WR);
        EXPECT_EQ(LumarenControlServer::read(p.ours, clock),
                  Result::failed("frame must end with newline"));
    }
    {
        // A receive that times out ends the read; the server's sockets time out after 2 s.
        Pair p;
        SteppingClock clock(0.001);
        timeval tv{0, 20000};
        setsockopt(p.ours, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(LumarenControlServer::read(p.ours, clock), Result::failed("request read failed"));
    }
}

TEST_F(ControlServer, StateChangingCommandsRunOneAfterAnotherAndOthersDoNotWait) {
    auto server = make();
    std::vector<std::string> answers;
    auto ask = [&](std::string line) {
        [](LumarenControlServer* s, std::string line,
           std::vector<std::string>* out) -> Task<> {
            out->push_back(co_await s->response(std::move(line)));
        }(server.get(), std::move(line), &answers)
                                                 .detach(loop);
    };
    ask(R"({"command":"setInput","selector":"hold","name":"first"})");
    ask(R"({"command":"setInput","selector":"2","name":"second"})");
    ask(R"({"command":"list"})");
    ask("not json");  // answered at once, outside the chain
    loop.runUntilIdle();
    EXPECT_EQ(script.trace, (std::vector<std::string>{"start first", "start list", "end list"}));
    EXPECT_EQ(answers.size(), 2u);
    loop.advance(script.holdSeconds);
    EXPECT_EQ(script.trace, (std::vector<std::string>{"start first", "start list", "end list",
                                                      "end first", "start second", "end second"}));
    EXPECT_EQ(answers.size(), 4u);
}

TEST_F(ControlServer, HandleJoinsTheSameRoadInProcess) {
    auto server = make();
    std::vector<LumarenControlResponse> responses;
    auto handle = [&](LumarenControlRequest request) {
        [](LumarenControlServer* s, LumarenControlRequest r,
           std::vector<LumarenControlResponse>* out) -> Task<> {
            out->push_back(co_await s->handle(std::move(r)));
        }(server.get(), std::move(request), &responses)
                                                            .detach(loop);
    };
    LumarenControlRequest held;
    held.command = LumarenControlRequest::Command::disconnectDisplay;
    held.selector = "hold";
    handle(held);
    LumarenControlRequest next;
    next.command = LumarenControlRequest::Command::toggleDisplay;
    handle(next);
    LumarenControlRequest notFinite;
    notFinite.command = LumarenControlRequest::Command::setBrightness;
    notFinite.brightness = std::nan("");
    handle(notFinite);
    loop.runUntilIdle();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0], LumarenControlResponse::failure("invalid request"));
    loop.advance(script.holdSeconds);
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[1], LumarenControlResponse::failure("disconnectDisplay"));
    EXPECT_EQ(responses[2], LumarenControlResponse::failure("toggleDisplay"));
    EXPECT_EQ(script.received[0], R"({"command":"disconnectDisplay","selector":"hold"})");

    script.fixedReply = "garbage\n";
    handle(LumarenControlRequest{});
    loop.runUntilIdle();
    EXPECT_EQ(responses.back(), LumarenControlResponse::failure("response decoding failed"));
}
