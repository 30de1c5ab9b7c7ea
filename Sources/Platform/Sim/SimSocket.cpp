#include "Platform/Sim/SimSocket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>

#include "Platform/Runtime/JsonText.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren::sim {

namespace {

// A request is a short command line; an answer can be the whole world, gamma tables included.
constexpr std::size_t kMaxRequest = 64 * 1024;
constexpr std::size_t kMaxAnswer = 64 * 1024 * 1024;

using SteadyClock = std::chrono::steady_clock;

const platform::Log& simSocketLog() {
    static const platform::Log l("sim");
    return l;
}

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

SteadyClock::time_point deadlineIn(double seconds) {
    // Bounded so that a generous limit can't overflow the clock.
    const double bounded = std::clamp(seconds, 0.0, 1e6);
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(bounded));
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool peerIsUs(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

enum class Wait { ready, timedOut, stopped, failed };

// Until `fd` is ready for `events`, the deadline passes, or `stopFd` (when given) turns readable.
Wait waitFor(int fd, short events, SteadyClock::time_point deadline, int stopFd) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return Wait::timedOut;
        pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int ready =
            poll(p, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::failed;
        }
        if (stopFd >= 0 && p[1].revents) return Wait::stopped;
        // A hang-up or error counts as ready: the next recv or send reports it.
        if (p[0].revents) return Wait::ready;
    }
}

enum class ReadFailure { timedOut, closed, tooLong, stopped };

// One line from a non-blocking socket, by the deadline. `line` starts with what came after
// the last line read (and holds what comes after this one when it returns).
tl::expected<std::string, ReadFailure> readLine(int fd, SteadyClock::time_point deadline,
                                                std::size_t longest, std::string& line,
                                                int stopFd = -1) {
    if (auto end = line.find('\n'); end != std::string::npos) {
        auto first = line.substr(0, end);
        line.erase(0, end + 1);
        return first;
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        switch (waitFor(fd, POLLIN, deadline, stopFd)) {
            case Wait::ready:
                break;
            case Wait::timedOut:
                return tl::unexpected(ReadFailure::timedOut);
            case Wait::stopped:
                return tl::unexpected(ReadFailure::stopped);
            case Wait::failed:
                return tl::unexpected(ReadFailure::closed);
        }
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return tl::unexpected(ReadFailure::closed);
        const auto searchFrom = line.size();
        line.append(buffer.data(), static_cast<std::size_t>(n));
        if (auto end = line.find('\n', searchFrom); end != std::string::npos) {
            auto first = line.substr(0, end);
            line.erase(0, end + 1);
            return first;
        }
        if (line.size() > longest) return tl::unexpected(ReadFailure::tooLong);
    }
}

// All of `text` into a non-blocking socket, by the deadline.
bool writeAll(int fd, const std::string& text, SteadyClock::time_point deadline, int stopFd = -1) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n =
            send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (waitFor(fd, POLLOUT, deadline, stopFd) != Wait::ready) return false;
    }
    return true;
}

}  // namespace

tl::expected<std::unique_ptr<SimSocketServer>, std::string> SimSocketServer::start(
    const std::filesystem::path& path, Runner run, SimSocketLimits limits) {
    sockaddr_un address;
    if (!fillAddress(path, address))
        return tl::unexpected("socket path too long: " + path.string());
    // A socket left by a machine that died is ours to replace (we hold the world lock); anything
    // else at that path is not touched.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
            return tl::unexpected(path.string() + " exists and is not our socket");
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return tl::unexpected(systemError("socket"));
    // The socket file takes the socket's own mode (less the umask) as bind creates it, so it is
    // never reachable by others, and the process-wide umask stays as other threads expect it.
    const char* failed = nullptr;
    if (fchmod(fd, 0600) != 0)
        failed = "fchmod";
    else if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        failed = "bind";
    else if (listen(fd, 16) != 0)
        failed = "listen";
    if (failed) {
        const auto reason = systemError(failed);
        close(fd);
        if (std::strcmp(failed, "listen") == 0) unlink(path.c_str());
        return tl::unexpected(reason);
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        const auto reason = systemError("pipe");
        close(fd);
        unlink(path.c_str());
        return tl::unexpected(reason);
    }
    return std::unique_ptr<SimSocketServer>(
        new SimSocketServer(path, std::move(run), limits, fd, wake[0], wake[1]));
}

SimSocketServer::SimSocketServer(std::filesystem::path path, Runner run, SimSocketLimits limits,
                                 int listenFd, int wakeRead, int wakeWrite)
    : path_(std::move(path)),
      run_(std::move(run)),
      limits_(limits),
      listenFd_(listenFd),
      wakeRead_(wakeRead),
      wakeWrite_(wakeWrite) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sim.sock");
        serve();
    });
}

SimSocketServer::~SimSocketServer() {
    // A tool that comes from now on finds no machine here rather than one that will not answer.
    removeSocketFile();
    // The pipe stays readable from now on: the accepting thread and every wait on a client end,
    // so a client still sending its request, or not taking its answer, is let go at once.
    const char stop = 1;
    (void)!write(wakeWrite_, &stop, 1);
    thread_.join();
    // Those still waiting to be accepted hear so now; nothing of theirs ran.
    close(listenFd_);
    // A command that is running is not cut off from its answer: its effect stands, and a tool
    // that saw its connection end unanswered would send it again (an approved admin prompt
    // would then be "no admin prompt is open"). The machine lets go of commands blocked on it
    // before its server stops. Nobody adds clients any more; their threads only mark
    // themselves done.
    for (auto& client : clients_) client.thread.join();
    close(wakeRead_);
    close(wakeWrite_);
}

void SimSocketServer::removeSocketFile() {
    // Once only: by the time the server goes, the path may be another server's.
    if (!socketRemoved_.exchange(true)) unlink(path_.c_str());
}

void SimSocketServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            simSocketLog().error("sim.sock: ", std::strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            admit(fd);
        } else if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
            // Out of descriptors, say: try again in a moment rather than spin on the backlog.
            simSocketLog().error("sim.sock: ", std::strerror(errno));
            pollfd wake{wakeRead_, POLLIN, 0};
            if (poll(&wake, 1, 100) > 0) return;
        }
    }
}

void SimSocketServer::admit(int fd) {
    if (!peerIsUs(fd)) {
        simSocketLog().error("sim.sock: refused a peer of another user");
        close(fd);
        return;
    }
    reapFinished();
    std::lock_guard lock(mutex_);
    if (clients_.size() >= limits_.clients) {
        simSocketLog().error("sim.sock: turned a client away while answering ", clients_.size(),
                             " others");
        close(fd);
        return;
    }
    auto& client = clients_.emplace_back();
    client.fd = fd;
    try {
        client.thread = std::thread([this, &client, fd] {
            // One per client while it is answered: named so a count of the app's threads can
            // tell them from those it keeps.
            pthread_setname_np(pthread_self(), "sim.sock-client");
            answer(fd);
            finish(client);
        });
    } catch (const std::system_error& e) {
        simSocketLog().error("sim.sock: can't answer a client: ", e.what());
        clients_.pop_back();
        close(fd);
    }
}

void SimSocketServer::finish(Client& client) {
    std::lock_guard lock(mutex_);
    close(client.fd);
    client.fd = -1;
    client.done = true;
}

void SimSocketServer::reapFinished() {
    std::list<Client> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), clients_, it);
            it = next;
        }
    }
    for (auto& client : finished) client.thread.join();
}

void SimSocketServer::answer(int fd) {
    std::string rest;
    auto line = readLine(fd, deadlineIn(limits_.requestSeconds), kMaxRequest, rest, wakeRead_);
    if (!line) {
        if (line.error() == ReadFailure::timedOut)
            simSocketLog().error("sim.sock: no request from a client within ",
                                 limits_.requestSeconds, " s");
        return;
    }
    CommandResult result;
    auto request = platform::JsonText::parseBounded(*line, false);
    std::vector<std::string> args;
    bool valid = request.is_object() && request.contains("args") && request["args"].is_array();
    if (valid)
        for (const auto& a : request["args"]) {
            if (!a.is_string()) {
                valid = false;
                break;
            }
            args.push_back(a.get<std::string>());
        }
    if (valid) {
        // Said before the command runs: a tool that hears it and then loses the connection
        // (the app left without stopping its server) knows the command may have run and does
        // not send it again. One that can't be told is gone, and its command is not run.
        if (!writeAll(fd, nlohmann::json{{"taken", true}}.dump() + "\n",
                      deadlineIn(limits_.answerSeconds), wakeRead_)) {
            simSocketLog().error("sim.sock: a client went before its command was taken");
            return;
        }
        result = run_(args);
    } else {
        result = {2, {}, "sim.sock: a request is {\"args\": [strings]}\n"};
    }
    const nlohmann::json reply{
        {"status", result.status}, {"output", result.output}, {"error", result.error}};
    if (!writeAll(fd, reply.dump() + "\n", deadlineIn(limits_.answerSeconds), wakeRead_))
        simSocketLog().error("sim.sock: a client did not take its answer");
}

tl::expected<CommandResult, std::string> sendSimCommand(const std::filesystem::path& path,
                                                        const std::vector<std::string>& args,
                                                        double timeoutSeconds) {
    const auto deadline = deadlineIn(timeoutSeconds);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return tl::unexpected("no simulated machine at " + path.string());
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
        return tl::unexpected(path.string() + " is not our socket");
    sockaddr_un address;
    if (!fillAddress(path, address))
        return tl::unexpected("socket path too long: " + path.string());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return tl::unexpected(systemError("socket"));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    const std::string noAnswer = "no answer from the simulated machine";
    // A full backlog refuses a non-blocking connect for now: try again until the deadline.
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t length = sizeof error;
            if (waitFor(fd, POLLOUT, deadline, -1) != Wait::ready ||
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return tl::unexpected(noAnswer);
            break;
        }
        if (errno != EAGAIN) return tl::unexpected(systemError("connect"));
        if (SteadyClock::now() >= deadline) return tl::unexpected(noAnswer);
        poll(nullptr, 0, 10);
    }
    if (!peerIsUs(fd))
        return tl::unexpected("the machine at " + path.string() + " runs as another user");
    const std::string closedUnanswered = "the simulated machine closed the connection unanswered";
    errno = 0;
    if (!writeAll(fd, nlohmann::json{{"args", args}}.dump() + "\n", deadline))
        // A machine that turns us away may close before our request is out.
        return tl::unexpected(errno == EPIPE || errno == ECONNRESET ? closedUnanswered : noAnswer);
    std::string rest;
    auto line = readLine(fd, deadline, kMaxAnswer, rest);
    nlohmann::json reply;
    bool taken = false;
    for (;;) {
        if (!line) {
            if (line.error() == ReadFailure::tooLong)
                return tl::unexpected(std::string("the simulated machine's answer is too long"));
            // Taken, the command may have run (or still runs): sending it again could run it
            // twice, so it fails here instead.
            if (taken)
                return CommandResult{
                    1,
                    {},
                    std::string(line.error() == ReadFailure::closed
                                    ? "the simulated machine took the command and closed the "
                                      "connection unanswered (the app quit meanwhile?)"
                                    : "the simulated machine took the command and did not answer "
                                      "in time") +
                        ": it may have run, so it is not sent again\n"};
            return tl::unexpected(line.error() == ReadFailure::closed ? closedUnanswered
                                                                      : noAnswer);
        }
        reply = platform::JsonText::parseBounded(*line, false);
        if (taken || !reply.is_object() || !reply.contains("taken") || reply.contains("status"))
            break;
        taken = true;
        line = readLine(fd, deadline, kMaxAnswer, rest);
    }
    auto text = [&](const char* key) {
        const auto it = reply.find(key);
        return it == reply.end() || it->is_string();
    };
    if (!reply.is_object() || !reply.contains("status") || !reply["status"].is_number_integer() ||
        !text("output") || !text("error"))
        return tl::unexpected(std::string("unreadable answer from the simulated machine"));
    return CommandResult{reply["status"].get<int>(), reply.value("output", std::string()),
                         reply.value("error", std::string())};
}

}  // namespace lumaren::sim
