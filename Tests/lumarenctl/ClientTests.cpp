/*
 * Runs the control client against real Unix sockets. Files and listeners in a sandbox folder show
 * which paths connectToLumaren turns down, and a forked process under another user shows its check
 * of the peer. Connected socket pairs then drive send and receive without a path, through the
 * length limit, a missing newline, a time-out and a closed far end. Tests that need a second user
 * are skipped unless run as root.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "Support/TestSupport.hpp"
#include "lumarenctl/ControlClient.hpp"

using namespace lumarenctl;
namespace fs = std::filesystem;

namespace {

// Returns a listening descriptor that the caller closes, or -1 if bind or listen fails. bind
// leaves a file at the path and nothing here removes it, so a path can be bound only once.
int listenAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Both ends of a connected socket, closed on scope exit. A test that closes theirs early must
// leave -1 in it, or the destructor would close that number a second time.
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
        if (theirs >= 0) close(theirs);
    }
};

const fs::path dir() {
    auto d = lumaren::testing::sandbox() / "client";
    fs::create_directories(d);
    return d;
}

}  // namespace

TEST(ControlClient, RefusesAnythingButOurOwnSocketBeforeConnecting) {
    const auto untrusted = ClientFailure{ControlClient::untrusted};
    EXPECT_EQ(ControlClient::connectToLumaren((dir() / "missing").string(), 2).error(), untrusted);
    lumaren::testing::writeFile(dir() / "file", "x");
    EXPECT_EQ(ControlClient::connectToLumaren((dir() / "file").string(), 2).error(), untrusted);
    fs::create_symlink(dir() / "file", dir() / "link");
    EXPECT_EQ(ControlClient::connectToLumaren((dir() / "link").string(), 2).error(), untrusted);

    const auto base = dir().string() + "/";
    // Pads the path to exactly 104 characters whatever the sandbox's length: a base of 60 gets 44
    // letters. On macOS that leaves sun_path no room for the terminator. The base must not be
    // longer than 104, since the subtraction is unsigned.
    EXPECT_EQ(
        ControlClient::connectToLumaren(base + std::string(104 - base.size(), 's'), 2).error(),
        ClientFailure{"control socket path is too long"});

    // A socket nobody listens on any more (the app crashed).
    const std::string stale = (dir() / "stale.sock").string();
    // Closing the descriptor leaves the socket file behind, so the path still names a socket of
    // ours and the failure comes from the connect itself.
    close(listenAt(stale));
    EXPECT_EQ(ControlClient::connectToLumaren(stale, 2).error().message,
              "control socket connect failed: Connection refused");

    const std::string live = (dir() / "live.sock").string();
    const int listener = listenAt(live);
    auto fd = ControlClient::connectToLumaren(live, 2);
    ASSERT_TRUE(fd) << fd.error().message;
    close(*fd);
    close(listener);
}

TEST(ControlClient, RefusesASocketOfAnotherUserBeforeConnecting) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
    const std::string theirs = (dir() / "theirs.sock").string();
    const int other = listenAt(theirs);
    // The listener stays open, so a connect could succeed; the owner of the file is what causes
    // the refusal.
    ASSERT_EQ(lchown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ControlClient::connectToLumaren(theirs, 2).error(),
              ClientFailure{ControlClient::untrusted});
    close(other);
}

TEST(ControlClient, RefusesAPeerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    // The socket file is ours, but the process listening on it runs as nobody: the peer's
    // credentials are those of whoever called listen().
    const std::string path = (dir() / "peer.sock").string();
    // ready carries one byte to the parent once the child listens. done is never written to: the
    // parent closing it is what lets the child exit.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // Without this the child would hold a write end of done itself, and its read would never
        // see end of file.
        close(done[1]);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
        // The order matters: bind has already run as root, so the file is ours; the group changes
        // while the process may still do so; listen follows, under the other user.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        if (listen(fd, 8) != 0) _exit(3);
        (void)!write(ready[1], "r", 1);
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the peer could not listen";
    EXPECT_EQ(ControlClient::connectToLumaren(path, 2).error(),
              ClientFailure{"control socket peer is untrusted"});
    close(done[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ControlClient, ReceivesOneLineWithinItsLimit) {
    {
        Pair p;
        // The limit counts the newline: these 65536 bytes pass, and the 65537 of the next block
        // are refused.
        const std::string line = std::string(65535, 'x') + "\n";
        // send can block until receive drains the socket, hence the thread. It borrows line and p,
        // so it must be joined before they go out of scope.
        std::thread writer([&] { send(p.theirs, line.data(), line.size(), 0); });
        EXPECT_EQ(ControlClient::receive(p.ours).value(), line);
        writer.join();
    }
    {
        Pair p;
        const std::string line = std::string(65536, 'x') + "\n";
        std::thread writer([&] { send(p.theirs, line.data(), line.size(), MSG_NOSIGNAL); });
        EXPECT_EQ(ControlClient::receive(p.ours).error().message, "frame too large");
        // receive may stop with bytes unread and the writer still blocked in send. Shutting down
        // before the join wakes it, and MSG_NOSIGNAL makes that an error instead of a SIGPIPE.
        shutdown(p.ours, SHUT_RDWR);
        writer.join();
    }
    {
        Pair p;
        send(p.theirs, "{\"ok\":true}", 11, 0);
        close(std::exchange(p.theirs, -1));
        EXPECT_EQ(ControlClient::receive(p.ours).error().message, "frame must end with newline");
    }
    {
        Pair p;
        timeval tv{0, 20000};
        setsockopt(p.ours, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(ControlClient::receive(p.ours).error().message,
                  "control socket read failed: Resource temporarily unavailable");
    }
    {
        Pair p;
        close(std::exchange(p.theirs, -1));
        EXPECT_EQ(ControlClient::send("{}\n", p.ours).error().message,
                  "control socket write failed: Broken pipe");
    }
}

// A queue of waiting connections that is full makes the connect wait its time-out (the send
// time-out, 2 s) and fail as any connect does.
TEST(ControlClient, AFullQueueOfWaitingConnectionsFailsTheConnect) {
    const auto path = (dir() / "full.sock").string();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 0), 0);  // one waits; nobody is accepted
    const auto first = ControlClient::connectToLumaren(path, 2);
    ASSERT_TRUE(first) << first.error().message;
    // The first connection holds the only place in the queue, so this call waits out its full 2 s.
    const auto second = ControlClient::connectToLumaren(path, 2);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message,
              "control socket connect failed: Resource temporarily unavailable");
    close(*first);
    close(fd);
}
