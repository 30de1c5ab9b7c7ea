// sim.sock with clients that misbehave: the others are still answered, and the server's owner
// stops at once whatever a client is doing.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Sim/SimSocket.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
namespace fs = std::filesystem;

namespace {

// Answers every rest probe of the machine at once, as an idle app's loop would, and counts them.
struct IdleApp {
    IdleApp(platform::MainLoop& loop, platform::WindowList& windows)
        : rests(windows.observeRestProbes(loop, [this, &windows](std::uint64_t probe) {
              windows.reportRest(probe);
              ++probes;
          })) {}
    std::atomic<int> probes{0};
    platform::Connection rests;
};

// A connection made by hand, to misbehave with.
class RawClient {
public:
    explicit RawClient(const fs::path& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { hangUp(); }
    bool connected() const { return connected_; }
    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    void hangUp() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Says it will send nothing more, and waits (at most `seconds`) for the server to close its
    // end in turn: whether it did.
    bool finishAndAwaitClose(double seconds = 30) {
        ::shutdown(fd_, SHUT_WR);
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(seconds * 1000));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char byte;
            if (recv(fd_, &byte, 1, 0) <= 0) return true;
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// The default world with a system record far longer than a socket holds, so that whoever asks
// for `show` and does not read keeps the server waiting on a full socket.
sim::World hugeWorld() {
    auto world = sim::defaultWorld();
    world.system.model.assign(4 << 20, 'x');
    return world;
}

struct SimSocket : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), hugeWorld()};
    const fs::path path = lumaren::testing::sandbox() / "run" / "sim.sock";
    std::unique_ptr<sim::SimSocketServer> server;

    void start(sim::SimSocketLimits limits = {}) {
        auto started = sim::SimSocketServer::start(
            path, [this](const auto& args) { return machine.run(args); }, limits);
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    // Whether the server stops within a generous real-time deadline while `stuck` stay
    // connected. Either way they hang up afterwards, so a server that waits on them ends too.
    bool stopsWhileConnected(std::initializer_list<RawClient*> stuck) {
        auto stopping = std::async(std::launch::async, [this] { server.reset(); });
        const bool stopped =
            stopping.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        for (auto* client : stuck) client->hangUp();
        stopping.wait();
        return stopped;
    }
};

// Nobody waits this long: only a shut-down connection or another client's turn can end it.
constexpr double kForever = 3600;

}  // namespace

TEST_F(SimSocket, AClientThatNeverReadsItsAnswerHoldsUpNeitherOthersNorTheOwner) {
    start({.requestSeconds = kForever, .answerSeconds = kForever});
    RawClient wedged(path);
    ASSERT_TRUE(wedged.connected());
    ASSERT_TRUE(wedged.send("{\"args\":[\"show\"]}\n"));

    const std::vector<std::vector<std::string>> others = {
        {"fault", "list"}, {"plug", "uw34"}, {"show"}};
    // Generous: a loaded machine under ThreadSanitizer can take many seconds for a show.
    for (const auto& args : others) {
        auto answer = sim::sendSimCommand(path, args, 60);
        EXPECT_EQ(answer ? answer->status : -1, 0)
            << args[0] << ": " << (answer ? answer->error : answer.error());
    }
    EXPECT_TRUE(machine.world().findKey("uw34"));

    EXPECT_TRUE(stopsWhileConnected({&wedged}));
    EXPECT_FALSE(fs::exists(path));
}

// A command that runs while the server stops still gets its answer: its effect stands, and a
// tool that saw its connection end unanswered would send it again (an admin prompt approved
// this way was answered a second time, "no admin prompt is open"). The command is held on a
// fault switch until the server has begun to stop, or has cut the connection.
TEST_F(SimSocket, ACommandRunningAsTheServerStopsStillGetsItsAnswer) {
    start();
    ASSERT_TRUE(machine.setFault("cp.set=hang"));
    const auto profile = std::string("/Library/ColorSync/Profiles/sRGB Profile.icc");
    const auto answered = path.parent_path() / "answered";
    auto reply = std::async(std::launch::async, [&] {
        auto r = sim::sendSimCommand(path, {"profile", "1", profile}, kForever);
        lumaren::testing::writeFile(answered, "");
        return r;
    });
    ASSERT_TRUE(machine.events().awaitRecord("fault.hit", 0, 60));

    auto stopping = std::async(std::launch::async, [this] { server.reset(); });
    EXPECT_TRUE(lumaren::testing::whenFilesChange(
        path.parent_path(), [&] { return !fs::exists(path) || fs::exists(answered); }));
    machine.clearFault("cp.set");
    const auto got = reply.get();
    stopping.wait();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 0) << got->error;
    EXPECT_EQ(got->output, "profile of 1 " + profile + "\n");
    EXPECT_EQ(machine.world().find(1)->profiles->custom.at("1").value, profile);
}

TEST_F(SimSocket, ClientsBeyondTheLimitAreTurnedAwayUntilOneLeaves) {
    start({.requestSeconds = kForever, .answerSeconds = kForever, .clients = 2});
    // Two clients that never say anything hold both places.
    RawClient first(path), second(path);
    ASSERT_TRUE(first.connected() && second.connected());
    auto turnedAway = sim::sendSimCommand(path, {"fault", "list"}, 20);
    ASSERT_FALSE(turnedAway);
    EXPECT_EQ(turnedAway.error(), "the simulated machine closed the connection unanswered");

    // Once the server has let one go, the next is answered.
    ASSERT_TRUE(first.finishAndAwaitClose());
    auto answered = sim::sendSimCommand(path, {"fault", "list"}, 20);
    EXPECT_EQ(answered ? answered->status : -1, 0)
        << (answered ? answered->error : answered.error());
    first.hangUp();
    // A client that is silent for good does not keep the owner either.
    EXPECT_TRUE(stopsWhileConnected({&second}));
}

TEST_F(SimSocket, TheSocketIsPrivateWithoutTouchingTheProcessUmask) {
    const mode_t usual = 022;
    const mode_t saved = umask(usual);
    // Another thread watches the process-wide umask while servers start and stop.
    auto umaskNow = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Umask:"))
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        return static_cast<mode_t>(-1);
    };
    std::atomic<bool> running{true};
    std::atomic<int> changes{0};
    std::thread watcher([&] {
        while (running)
            if (umaskNow() != usual) ++changes;
    });
    for (int i = 0; i < 200 && !HasFailure(); ++i) {
        start();
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        server.reset();
    }
    running = false;
    watcher.join();
    umask(saved);
    EXPECT_EQ(changes, 0);
}

// The machine going away ends a lumaren-sim command blocked on a fault switch (a profile
// assigned under cp.set=hang) at once, instead of when the switch gives up, so whoever lets the
// machine go (the app on its way out) does not wait for it.
TEST(SimSocketLifetime, AMachineGoingAwayReleasesACommandBlockedOnAFaultSwitch) {
    platform::ManualMainLoop loop;
    auto machine = sim::Machine::open(loop.clock()).value();
    ASSERT_TRUE(machine->setFault("cp.set=hang"));
    const auto socket = sim::WorldFiles::resolve().socket();
    std::thread client([&socket] {
        (void)sim::sendSimCommand(socket, {"profile", "1", "/Library/ColorSync/Profiles/x.icc"},
                                  kForever);
    });
    ASSERT_TRUE(machine->events().awaitRecord("fault.hit", 0, 60));

    // Virtual time stands still: only the machine itself can end the hang.
    std::promise<void> going;
    auto gone = going.get_future();
    platform::runInBackground([&] {
        machine.reset();
        going.set_value();
    });
    const bool released = gone.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!released) {
        // The hang's own end, so that the machine goes before this test does.
        loop.manualClock().advanceTo(loop.clock().monotonic() + 31);
        gone.wait();
    }
    EXPECT_TRUE(released) << "the machine waited for the command blocked on cp.set=hang";
    client.join();
}

// The app's way out lets go of what lumaren-sim waits for from it: a `wait` under way answers
// at once that the app quit, and so does one that comes later (before, it waited out its own
// time-out, and the machine's going waited with it: 30 s by default).
TEST(SimSocketLifetime, LettingGoOfTheAppsWaitsAnswersAWaitAtOnce) {
    platform::ManualMainLoop loop;
    auto machine = sim::Machine::open(loop.clock()).value();
    auto& windows = machine->windowList();
    IdleApp app(loop, windows);
    windows.registerWindow("Lumaren panel", 101, {});  // never shown
    std::optional<tl::expected<sim::Machine::CommandResult, std::string>> waited;
    std::thread client([&] {
        waited = sim::sendSimCommand(sim::WorldFiles::resolve().socket(),
                                     {"wait", "panel", "shown"}, kForever);
    });
    ASSERT_TRUE(loop.runUntil([&] { return app.probes > 0; }));
    // At rest, and now waiting for the panel to show.
    ASSERT_TRUE(machine->events().awaitRecord("wait.ready", 0, 60));

    machine->releaseAppWaits();
    client.join();
    ASSERT_TRUE(waited && *waited) << (waited ? waited->error() : "");
    EXPECT_EQ((*waited)->status, 1);
    EXPECT_EQ((*waited)->error, "the app quit while waiting for panel: the window is not shown\n");
    const auto later = machine->run({"wait", "--timeout", "3600"});
    EXPECT_EQ(later.status, 1);
    EXPECT_EQ(later.error, "the app quit while waiting for it to come to rest\n");
    // A later wait for a window says what the window lacks (before, that it waited for rest).
    const auto laterForWindow = machine->run({"wait", "panel", "shown", "--timeout", "3600"});
    EXPECT_EQ(laterForWindow.status, 1);
    EXPECT_EQ(laterForWindow.error,
              "the app quit while waiting for panel: the window is not shown\n");
}

// Waits held by reports the machine still owes the app (held back by a fault switch) answer that
// the app quit when its way out lets go of them, each of several at once, a wait for a window
// with what the window lacked (before, one that the deliveries let go of before the rest could
// answer "the machine still had reports and notifications for the app due after 3600 s", and a
// wait for a window that it waited for rest).
TEST(SimSocketLifetime, WaitsForDeliveriesStillOwedAnswerThatTheAppQuit) {
    platform::ManualMainLoop loop;
    auto machine = sim::Machine::open(loop.clock()).value();
    auto& windows = machine->windowList();
    IdleApp app(loop, windows);
    // Virtual time stands still: the reports stay owed.
    ASSERT_TRUE(machine->setFault("ws.reconfig=delay:30"));
    ASSERT_EQ(machine->run({"unplug", "ext1080"}).status, 0);
    constexpr int kWaits = 24;
    std::vector<sim::Machine::CommandResult> waited(kWaits);
    const auto forWindow = [&](const sim::Machine::CommandResult& result) {
        return (&result - waited.data()) % 2 == 1;
    };
    std::vector<std::thread> clients;
    for (auto& result : waited)
        clients.emplace_back([&] {
            result = forWindow(result)
                         ? machine->run({"wait", "panel", "shown", "--timeout", "3600"})
                         : machine->run({"wait", "--timeout", "3600"});
        });
    // Each has seen the app at rest and waits for the reports.
    ASSERT_TRUE(loop.runUntil([&] { return app.probes >= kWaits; }));

    machine->releaseAppWaits();
    for (auto& client : clients) client.join();
    for (const auto& result : waited) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error,
                  forWindow(result)
                      ? "the app quit while waiting for panel: the window is not shown\n"
                      : "the app quit while waiting for it to come to rest\n");
    }
}
