#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tl/expected.hpp>
#include <vector>

#include "Machine.hpp"

// sim.sock: how lumaren-sim reaches the machine of a running app. One JSON line each way:
// {"args": [...]} in, {"status", "output", "error"} out. Peers of another user are refused.
namespace lumaren::sim {

class SimSocketServer {
public:
    static tl::expected<std::unique_ptr<SimSocketServer>, std::string> start(
        const std::filesystem::path& path, Machine& machine);
    // Stops answering and removes the socket file.
    ~SimSocketServer();
    SimSocketServer(const SimSocketServer&) = delete;
    SimSocketServer& operator=(const SimSocketServer&) = delete;

private:
    SimSocketServer(std::filesystem::path path, Machine& machine, int listenFd, int wakeRead,
                    int wakeWrite);
    void serve();
    void answer(int fd);

    const std::filesystem::path path_;
    Machine& machine_;
    const int listenFd_;
    const int wakeRead_;
    const int wakeWrite_;
    // A plain thread on purpose: it waits on the socket, never on the platform clock, so it
    // must not count as pending work for the manual main loop.
    std::thread thread_;
};

// Sends one command to the machine serving `path` and waits up to `timeoutSeconds` (real time)
// for its answer.
tl::expected<Machine::CommandResult, std::string> sendSimCommand(
    const std::filesystem::path& path, const std::vector<std::string>& args,
    double timeoutSeconds = 30.0);

}  // namespace lumaren::sim
