#include "SimSocket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Log.hpp"

namespace lumaren::sim {

namespace {

// A request is a short command line; an answer can be the whole world, gamma tables included.
constexpr std::size_t kMaxRequest = 64 * 1024;
constexpr std::size_t kMaxAnswer = 64 * 1024 * 1024;

const platform::Log& log() {
    static const platform::Log l("sim");
    return l;
}

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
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

// One line, within `seconds` of real time; none on time-out, a closed peer or an oversized line.
std::optional<std::string> readLine(int fd, double seconds, std::size_t longest) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string line;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
        if (line.size() > longest) return std::nullopt;
    }
}

bool writeAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

tl::expected<std::unique_ptr<SimSocketServer>, std::string> SimSocketServer::start(
    const std::filesystem::path& path, Machine& machine) {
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
    const mode_t old = umask(0177);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old);
    if (bound != 0 || listen(fd, 8) != 0) {
        const auto reason = systemError("bind");
        close(fd);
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
        new SimSocketServer(path, machine, fd, wake[0], wake[1]));
}

SimSocketServer::SimSocketServer(std::filesystem::path path, Machine& machine, int listenFd,
                                 int wakeRead, int wakeWrite)
    : path_(std::move(path)),
      machine_(machine),
      listenFd_(listenFd),
      wakeRead_(wakeRead),
      wakeWrite_(wakeWrite) {
    thread_ = std::thread([this] { serve(); });
}

SimSocketServer::~SimSocketServer() {
    const char stop = 1;
    (void)!write(wakeWrite_, &stop, 1);
    thread_.join();
    close(listenFd_);
    close(wakeRead_);
    close(wakeWrite_);
    unlink(path_.c_str());
}

void SimSocketServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log().error("sim.sock: ", std::strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        close(fd);
    }
}

void SimSocketServer::answer(int fd) {
    if (!peerIsUs(fd)) {
        log().error("sim.sock: refused a peer of another user");
        return;
    }
    auto line = readLine(fd, 5.0, kMaxRequest);
    if (!line) return;
    Machine::CommandResult result;
    auto request = nlohmann::json::parse(*line, nullptr, false);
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
    if (valid)
        result = machine_.run(args);
    else
        result = {2, {}, "sim.sock: a request is {\"args\": [strings]}\n"};
    const nlohmann::json reply{
        {"status", result.status}, {"output", result.output}, {"error", result.error}};
    writeAll(fd, reply.dump() + "\n");
}

tl::expected<Machine::CommandResult, std::string> sendSimCommand(
    const std::filesystem::path& path, const std::vector<std::string>& args,
    double timeoutSeconds) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return tl::unexpected("no simulated machine at " + path.string());
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
        return tl::unexpected(path.string() + " is not our socket");
    sockaddr_un address;
    if (!fillAddress(path, address))
        return tl::unexpected("socket path too long: " + path.string());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return tl::unexpected(systemError("socket"));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return tl::unexpected(systemError("connect"));
    if (!peerIsUs(fd))
        return tl::unexpected("the machine at " + path.string() + " runs as another user");
    if (!writeAll(fd, nlohmann::json{{"args", args}}.dump() + "\n"))
        return tl::unexpected(systemError("send"));
    auto line = readLine(fd, timeoutSeconds, kMaxAnswer);
    if (!line) return tl::unexpected(std::string("no answer from the simulated machine"));
    auto reply = nlohmann::json::parse(*line, nullptr, false);
    if (!reply.is_object() || !reply.contains("status") || !reply["status"].is_number_integer())
        return tl::unexpected(std::string("unreadable answer from the simulated machine"));
    return Machine::CommandResult{reply["status"].get<int>(), reply.value("output", std::string()),
                                  reply.value("error", std::string())};
}

}  // namespace lumaren::sim
