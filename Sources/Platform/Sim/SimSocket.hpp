#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tl/expected.hpp>
#include <vector>

#include "Platform/Sim/CommandResult.hpp"

// sim.sock: how lumaren-sim reaches the machine of a running app. One JSON line in,
// {"args": [...]}; out, {"taken": true} as the machine begins to run the command, then
// {"status", "output", "error"} once it has (a malformed request gets only the latter). Peers
// of another user are refused.
namespace lumaren::sim {

// How long, in real time, the server waits on one client, and how many it answers at once.
// A client that stalls loses its connection; one beyond the limit is turned away at once (the
// tool tries again), so no client can hold up the others or the server's owner.
struct SimSocketLimits {
    double requestSeconds = 5.0;  // to receive the request line
    double answerSeconds = 10.0;  // to send the whole answer
    std::size_t clients = 8;
};

class SimSocketServer {
public:
    // What runs a command the server took (the machine's `run`), on a thread of the server's.
    using Runner = std::function<CommandResult(const std::vector<std::string>& args)>;

    static tl::expected<std::unique_ptr<SimSocketServer>, std::string> start(
        const std::filesystem::path& path, Runner run, SimSocketLimits limits = {});
    // Stops answering: removes the socket file first, lets go at once of clients that are
    // still sending their request or do not take their answer, and waits for the commands
    // already running, whose answers still go out (as far as the socket takes them at once).
    ~SimSocketServer();
    // Removes the socket file now, for a process that ends without stopping the server.
    void removeSocketFile();
    SimSocketServer(const SimSocketServer&) = delete;
    SimSocketServer& operator=(const SimSocketServer&) = delete;

private:
    struct Client {
        std::thread thread;
        int fd = -1;  // -1 once the client's thread closed it
        bool done = false;
    };

    SimSocketServer(std::filesystem::path path, Runner run, SimSocketLimits limits, int listenFd,
                    int wakeRead, int wakeWrite);
    void serve();
    void admit(int fd);
    void answer(int fd);
    void finish(Client& client);
    void reapFinished();

    const std::filesystem::path path_;
    const Runner run_;
    const SimSocketLimits limits_;
    const int listenFd_;
    // Readable once the server stops; every wait on a client watches it too.
    const int wakeRead_;
    const int wakeWrite_;
    std::atomic<bool> socketRemoved_{false};
    std::mutex mutex_;
    std::list<Client> clients_;
    // Plain threads on purpose: they wait on sockets, never on the platform clock, so they
    // must not count as pending work for the manual main loop.
    std::thread thread_;
};

// Sends one command to the machine serving `path` and waits up to `timeoutSeconds` (real time)
// for its answer. An error means the machine did not take the command, which may then be sent
// again; one it took whose answer never came is failed (status 1), since it may have run.
tl::expected<CommandResult, std::string> sendSimCommand(const std::filesystem::path& path,
                                                        const std::vector<std::string>& args,
                                                        double timeoutSeconds = 30.0);

}  // namespace lumaren::sim
