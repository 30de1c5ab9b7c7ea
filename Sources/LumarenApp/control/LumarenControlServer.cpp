#include "LumarenApp/control/LumarenControlServer.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "ControlProtocol/LumarenControlModel.hpp"
#include "ControlProtocol/LumarenControlSocket.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

using control::LumarenControlFrame;
using control::LumarenControlRequest;
using control::LumarenControlResponse;
namespace LumarenControlModel = control::LumarenControlModel;

namespace {

std::weak_ptr<LumarenControlServer>& runningServer() {
    static std::weak_ptr<LumarenControlServer> server;
    return server;
}

bool setTimeout(int fd, int option, double seconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Both ends of the connection must run as the same user.
bool peerIsUs(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    return peer.uid == geteuid();
}

}  // namespace

// State the accept and connection threads share with the server. They hold it, never the
// server, so the server can go away while they finish.
struct LumarenControlServer::Shared {
    explicit Shared(platform::MainLoop& loop) : loop(loop) {}

    platform::MainLoop& loop;
    std::weak_ptr<LumarenControlServer> server;

    mutable std::mutex mutex;
    std::condition_variable connectionsChanged;  // opened, closed, a thread ended
    int listenerFD = -1;
    bool stopping = false;  // stop() shut the listener down on purpose
    bool closing = false;   // the server is going away: no more answers
    int openConnections = 0;
    int connectionThreads = 0;
    int unposted = 0;  // accepted connections whose request is not on the main loop yet
    std::set<int> connectionFDs;
    // Requests handed to the main loop, from then until their answer is written.
    std::set<std::shared_ptr<Exchange>> pending;
};

// Hands one answer from the main loop to the connection thread that waits for it.
struct LumarenControlServer::Exchange {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<std::string> reply;

    void finish(std::optional<std::string> line) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            reply = std::move(line);
        }
        ready.notify_all();
    }
    bool answered() {
        std::lock_guard lock(mutex);
        return done;
    }
    std::optional<std::string> wait() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return done; });
        return std::move(reply);
    }
};

// One request of the serialised chain; the next one waits until it is finished.
struct LumarenControlServer::ChainLink {
    bool finished = false;
    std::vector<std::function<void()>> waiters;

    void finish() {
        finished = true;
        for (auto& resume : std::exchange(waiters, {})) resume();
    }

    // Finishes the link when the request leaves the chain, also when its task is dropped, so
    // the requests behind it never wait forever.
    struct Finisher {
        std::shared_ptr<ChainLink> link;
        ~Finisher() { link->finish(); }
    };

    // Holds the link by plain pointer: the awaiting frame keeps it alive, and a temporary with a
    // destructor inside co_await is best avoided with this compiler.
    struct Awaiter {
        ChainLink* link;
        bool await_ready() const noexcept { return link->finished; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) {
            auto context = h.promise().context;
            link->waiters.push_back(
                [context, h] { platform::detail::resumeChainLater(context, h); });
        }
        void await_resume() noexcept {}
    };
};

namespace {

// Gives the connection thread its answer, or tells it that none will come when the task is
// dropped before it finishes.
template <class Exchange>
struct ExchangeGuard {
    std::shared_ptr<Exchange> exchange;
    ~ExchangeGuard() { exchange->finish(std::nullopt); }
};

}  // namespace

std::shared_ptr<LumarenControlServer> LumarenControlServer::create(
    platform::MainLoop& loop, Reply reply, std::optional<std::string> socketPath,
    FinishNow finishNow) {
    std::shared_ptr<LumarenControlServer> server(new LumarenControlServer(
        loop, std::move(reply), std::move(socketPath), std::move(finishNow)));
    server->shared_->server = server;
    return server;
}

LumarenControlServer::LumarenControlServer(platform::MainLoop& loop, Reply reply,
                                           std::optional<std::string> socketPath,
                                           FinishNow finishNow)
    : loop_(loop),
      reply_(std::move(reply)),
      finishNow_(std::move(finishNow)),
      socketPathOverride_(std::move(socketPath)),
      shared_(std::make_shared<Shared>(loop)) {}

LumarenControlServer::~LumarenControlServer() {
    stop();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::set<std::shared_ptr<Exchange>> abandoned;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
        // Wakes threads blocked in receive or send; each closes its own descriptor.
        for (int fd : shared_->connectionFDs) shutdown(fd, SHUT_RDWR);
        abandoned = std::move(shared_->pending);
    }
    for (const auto& exchange : abandoned) exchange->finish(std::nullopt);
    std::unique_lock lock(shared_->mutex);
    shared_->connectionsChanged.wait(lock, [&] { return shared_->connectionThreads == 0; });
}

std::shared_ptr<LumarenControlServer> LumarenControlServer::running() {
    return runningServer().lock();
}

bool LumarenControlServer::isListening() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->listenerFD >= 0;
}

int LumarenControlServer::openConnections() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->openConnections;
}

bool LumarenControlServer::requestComing() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->unposted > 0) return true;
    // On the loop and not answered yet: a job posted before it (a piece of the panel's warm-up)
    // would keep it waiting as well.
    if (std::any_of(shared_->pending.begin(), shared_->pending.end(),
                    [](const auto& exchange) { return !exchange->answered(); }))
        return true;
    // A client in the listener's queue: the accept thread takes it next. Under the mutex the
    // listener is not closed meanwhile.
    if (shared_->listenerFD < 0) return false;
    pollfd p{shared_->listenerFD, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool LumarenControlServer::awaitOpenConnections(int count, double seconds) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->connectionsChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                                [&] { return shared_->openConnections == count; });
}

LumarenControlServer::ServerError LumarenControlServer::failure(std::string_view operation) {
    const int error = errno;
    return {"control socket " + std::string(operation) + " failed: " + std::strerror(error)};
}

tl::expected<void, LumarenControlServer::ServerError> LumarenControlServer::removeOwnedSocket(
    const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return tl::unexpected(failure("lstat"));
    }
    if (st.st_uid != geteuid() || !S_ISSOCK(st.st_mode))
        return tl::unexpected(ServerError{"control socket path is occupied by another file"});
    if (unlink(path.c_str()) != 0) return tl::unexpected(failure("unlink"));
    return {};
}

tl::expected<std::string, LumarenControlServer::ServerError> LumarenControlServer::socketPath()
    const {
    if (socketPathOverride_) return *socketPathOverride_;
    const auto& path = control::LumarenControlSocket::path();
    if (!path)
        return tl::unexpected(ServerError{"control socket folder is unusable: " + path.error()});
    return *path;
}

tl::expected<void, LumarenControlServer::ServerError> LumarenControlServer::start() {
    runningServer() = weak_from_this();
    if (isListening()) return {};
    // An accept thread that ended on its own (its listener failed) is done; collect it.
    if (acceptThread_.joinable()) acceptThread_.join();

    auto path = socketPath();
    if (!path) return tl::unexpected(path.error());
    if (path->size() > longestPath)
        return tl::unexpected(ServerError{control::LumarenControlSocket::pathTooLong});
    if (auto removed = removeOwnedSocket(*path); !removed) return removed;

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return tl::unexpected(failure("socket"));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->data(), path->size());
    // Linux has no length byte: the length is the family plus the path and its zero byte.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);

    auto abandon = [&](std::string_view operation) {
        auto error = failure(operation);  // before close() can change errno
        close(fd);
        (void)removeOwnedSocket(*path);
        return tl::unexpected(std::move(error));
    };
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return abandon("bind");
    if (chmod(path->c_str(), 0600) != 0) return abandon("chmod");
    if (listen(fd, listenBacklog) != 0) return abandon("listen");

    {
        std::lock_guard lock(shared_->mutex);
        shared_->listenerFD = fd;
        shared_->stopping = false;
    }
    listeningPath_ = *path;
    acceptThread_ = std::thread(acceptConnections, shared_, fd, *path);
    return {};
}

void LumarenControlServer::stop(double finishWithin) {
    int fd = -1;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        fd = std::exchange(shared_->listenerFD, -1);
    }
    // On Linux close() alone does not wake a blocked accept; shutdown() does.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    shared_->loop.clock().notifyWaiters();  // ends a back-off wait early
    if (acceptThread_.joinable()) acceptThread_.join();
    // Not listening, or the listener already failed and cleaned up: nothing to take down.
    if (fd >= 0) {
        close(fd);
        (void)removeOwnedSocket(listeningPath_);
    }
    if (finishWithin > 0) finishAnswers(finishWithin);
}

void LumarenControlServer::finishAnswers(double seconds) {
    const auto unanswered = [this] {
        std::lock_guard lock(shared_->mutex);
        return std::any_of(shared_->pending.begin(), shared_->pending.end(),
                           [](const auto& exchange) { return !exchange->answered(); });
    };
    if (!unanswered()) {
        std::lock_guard lock(shared_->mutex);
        if (shared_->pending.empty()) return;
    } else if (finishNow_) {
        finishNow_();
    }
    // The answers are made on the loop; nothing else turns it now that the app quits.
    auto& clock = loop_.clock();
    const double deadline = clock.monotonic() + seconds;
    loop_.turnUntil([&] { return !unanswered(); }, seconds);
    // Their threads write them back.
    const double left = std::max(0.0, deadline - clock.monotonic());
    std::unique_lock lock(shared_->mutex);
    shared_->connectionsChanged.wait_for(lock, std::chrono::duration<double>(left),
                                         [&] { return shared_->pending.empty(); });
}

void LumarenControlServer::acceptConnections(std::shared_ptr<Shared> shared, int listener,
                                             std::string path) {
    pthread_setname_np(pthread_self(), "control-accept");
    auto stopping = [&] {
        std::lock_guard lock(shared->mutex);
        return shared->stopping;
    };
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == ENOMEM || error == ENFILE || error == EMFILE || error == ENOBUFS) {
                shared->loop.clock().waitFor(0.1, stopping);
                if (stopping()) return;
                continue;
            }
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stopping) return;  // stop() shut the listener down
                shared->listenerFD = -1;
            }
            // Nothing restarts accepting, so take the socket away: clients then fail at once
            // instead of waiting on a listener nobody serves.
            platform::Log("app").error("Control socket stopped accepting connections: ",
                                       std::strerror(error));
            close(listener);
            (void)removeOwnedSocket(path);
            return;
        }
        {
            // Counted from its accept on, so requestComing() misses it at no moment after.
            std::lock_guard lock(shared->mutex);
            ++shared->unposted;
        }
        const auto refuse = [&] {
            close(fd);
            std::lock_guard lock(shared->mutex);
            --shared->unposted;
        };
        // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead.
        if (!setTimeout(fd, SO_RCVTIMEO, socketTimeout) ||
            !setTimeout(fd, SO_SNDTIMEO, socketTimeout) || !peerIsUs(fd)) {
            refuse();
            continue;
        }
        {
            std::unique_lock lock(shared->mutex);
            // With every connection taken, the next client is accepted and closed without a
            // word: it learns at once, instead of waiting in the queue.
            if (shared->openConnections >= maximumConnections || shared->closing) {
                lock.unlock();
                refuse();
                continue;
            }
            ++shared->openConnections;
            ++shared->connectionThreads;
            shared->connectionFDs.insert(fd);
        }
        shared->connectionsChanged.notify_all();
        try {
            std::thread(serveConnection, shared, fd).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(shared->mutex);
            --shared->unposted;
            --shared->openConnections;
            --shared->connectionThreads;
            shared->connectionFDs.erase(fd);
            close(fd);
            shared->connectionsChanged.notify_all();
        }
    }
}

void LumarenControlServer::serveConnection(std::shared_ptr<Shared> shared, int fd) {
    pthread_setname_np(pthread_self(), "control-conn");
    auto frame = read(fd, shared->loop.clock());
    if (frame.kind == LumarenControlFrame::Result::Kind::failed) {
        {
            std::lock_guard lock(shared->mutex);
            --shared->unposted;
        }
        write(LumarenControlModel::encode(LumarenControlResponse::failure(frame.message)), fd);
    } else {
        auto exchange = std::make_shared<Exchange>();
        bool closing = false;
        bool stopping = false;
        {
            // Posted and counted off in one step: requestComing() sees the request either
            // coming or on the loop, never in between.
            std::lock_guard lock(shared->mutex);
            closing = shared->closing;
            stopping = shared->stopping;
            if (!closing && !stopping) {
                shared->pending.insert(exchange);
                shared->loop.post(
                    [server = shared->server, bytes = std::move(frame.bytes), exchange]() mutable {
                        auto self = server.lock();
                        if (!self) return exchange->finish(std::nullopt);
                        self->answer(std::move(bytes), exchange).detach(self->loop_, server);
                    });
            }
            --shared->unposted;
        }
        if (stopping && !closing) {
            // The app quits: nothing more is carried out, and the client hears so.
            write(LumarenControlModel::encode(LumarenControlResponse::failure(quitting)), fd);
        } else if (!closing) {
            auto reply = exchange->wait();
            if (reply) write(*reply, fd);
            {
                std::lock_guard lock(shared->mutex);
                shared->pending.erase(exchange);
            }
            shared->connectionsChanged.notify_all();
        }
    }
    std::lock_guard lock(shared->mutex);
    shared->connectionFDs.erase(fd);
    close(fd);
    --shared->openConnections;
    --shared->connectionThreads;
    shared->connectionsChanged.notify_all();
}

platform::Task<> LumarenControlServer::answer(std::string bytes,
                                              std::shared_ptr<Exchange> exchange) {
    ExchangeGuard<Exchange> guard{exchange};
    std::string line = co_await response(std::move(bytes));
    exchange->finish(std::move(line));
}

LumarenControlFrame::Result LumarenControlServer::read(int fd, platform::Clock& clock) {
    // The request's time runs from the start of its read.
    const double deadline = clock.monotonic() + readDeadline;
    std::string buffer;
    char chunk[1024];
    for (;;) {
        const ssize_t received = recv(fd, chunk, sizeof chunk, 0);
        const int error = errno;
        if (received > 0) buffer.append(chunk, static_cast<std::size_t>(received));
        auto result = LumarenControlFrame::parse(buffer, longestRequest, received == 0);
        if (result.kind != LumarenControlFrame::Result::Kind::needMore) return result;
        // A receive that timed out (2 s without a byte) lands here as an error.
        if (received < 0 && error != EINTR)
            return LumarenControlFrame::Result::failed("request read failed");
        // Bytes that keep trickling in must still make a whole line within the deadline.
        if (clock.monotonic() >= deadline)
            return LumarenControlFrame::Result::failed("request read timed out");
    }
}

void LumarenControlServer::write(std::string_view bytes, int fd) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

bool LumarenControlServer::isChained(LumarenControlRequest::Command command) {
    using Command = LumarenControlRequest::Command;
    switch (command) {
        case Command::connectDisplay:
        case Command::disconnectDisplay:
        case Command::toggleDisplay:
        case Command::setInput:
        case Command::setVirtualDisplay:
        case Command::createVirtualDisplay:
        case Command::reconfigureVirtualDisplay:
        case Command::removeVirtualDisplay:
            return true;
        default:
            return false;
    }
}

platform::Task<std::string> LumarenControlServer::response(std::string bytes) {
    const auto request = LumarenControlRequest::decode(bytes);
    // An undecodable line goes straight to the reply, which answers "invalid request".
    if (!request || !isChained(request->command)) {
        std::string line = co_await reply_(std::move(bytes));
        co_return line;
    }
    const std::shared_ptr<ChainLink> predecessor = connectionChain_;
    connectionChain_ = std::make_shared<ChainLink>();
    const ChainLink::Finisher finisher{connectionChain_};
    if (predecessor) co_await ChainLink::Awaiter{predecessor.get()};
    std::string line = co_await reply_(std::move(bytes));
    co_return line;
}

platform::Task<LumarenControlResponse> LumarenControlServer::handle(LumarenControlRequest request) {
    auto bytes = request.encoded();
    if (!bytes) co_return LumarenControlResponse::failure("invalid request");
    const std::string line = co_await response(std::move(*bytes));
    auto decoded = LumarenControlResponse::decode(line);
    if (!decoded) co_return LumarenControlResponse::failure("response decoding failed");
    co_return std::move(*decoded);
}

}  // namespace lumaren
