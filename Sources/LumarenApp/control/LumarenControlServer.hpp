#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

#include "ControlProtocol/LumarenControlFrame.hpp"
#include "ControlProtocol/LumarenControlRequest.hpp"
#include "ControlProtocol/LumarenControlResponse.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// The app's end of the control protocol. It listens on the control socket, accepts one request
// line per connection from a client of the same user, has it answered on the main loop and
// writes the answer back. `handle()` takes the same road in process, without a socket.
//
// Threads: one accept thread blocks in accept; each accepted connection gets its own thread,
// which blocks in receive and send (at most 16 at a time, every wait bounded by the socket
// time-outs; a client beyond them is closed without a reply). Answers are always produced on
// the main loop. start(), stop(), handle() and response() are main-loop calls.
class LumarenControlServer : public std::enable_shared_from_this<LumarenControlServer> {
public:
    // Turns one request line into one encoded response line (compact JSON and a newline). Runs
    // on the main loop and never fails: every outcome is a response. The line from a socket
    // ends with its newline; one from handle() has none.
    using Reply = std::function<platform::Task<std::string>(std::string requestLine)>;
    // Called once as stop() lets the answers in flight finish: whatever they still wait for
    // only to confirm a change already made ends now, so they answer with what stands.
    using FinishNow = std::function<void()>;

    struct ServerError {
        std::string errorDescription;
        const std::string& description() const { return errorDescription; }
        bool operator==(const ServerError&) const = default;
    };

    static constexpr double readDeadline = 5.0;
    static constexpr double socketTimeout = 2.0;
    static constexpr std::size_t longestRequest = 8192;
    static constexpr int maximumConnections = 16;
    // How many clients may wait to be accepted.
    static constexpr int listenBacklog = 8;
    static constexpr std::size_t longestPath = 103;  // UTF-8 bytes
    // The answer to a request read once stop() has begun: it is not carried out.
    static constexpr const char* quitting = "the app is quitting";

    // `socketPath` replaces the user's control socket path (tests and benchmarks only).
    static std::shared_ptr<LumarenControlServer> create(platform::MainLoop& loop, Reply reply,
                                                        std::optional<std::string> socketPath = {},
                                                        FinishNow finishNow = {});
    // Stops listening, cuts the connections still open and waits for their threads.
    ~LumarenControlServer();
    LumarenControlServer(const LumarenControlServer&) = delete;
    LumarenControlServer& operator=(const LumarenControlServer&) = delete;

    // Records this server as the running one first, so handle() serves in-process callers even
    // when the socket cannot be opened; then listens. Does nothing more while already listening.
    tl::expected<void, ServerError> start();
    // Takes the socket down and removes its file. Connections already accepted finish on their
    // own: a request handed to the main loop before gets its answer, for which the loop is
    // turned here for up to `finishWithin` seconds (the quit's time; a request still running
    // then is cut); one read from now on is answered `quitting` and not carried out. A second
    // call takes nothing down.
    void stop(double finishWithin = 0);

    // The in-process entry: the same chain and the same answers as a socket request. The caller
    // keeps the server alive (a shared_ptr from running()) until the task ends.
    platform::Task<control::LumarenControlResponse> handle(control::LumarenControlRequest request);

    // One request line in, one response line out. The commands that change connections, inputs
    // or virtual displays run one after another in arrival order; all others start at once.
    platform::Task<std::string> response(std::string bytes);

    bool isListening() const;
    int openConnections() const;
    // A request is on its way to its answer: a client waits to be accepted, a connection is
    // accepted and its request not yet handed to the main loop, or the loop has it and has not
    // answered it yet. Any thread.
    bool requestComing() const;
    // Waits, at most `seconds` of real time, until `count` connections are open (accepted and
    // not yet closed by the server); whether they were.
    bool awaitOpenConnections(int count, double seconds) const;

    // The server on which start() was last called, while it lives.
    static std::shared_ptr<LumarenControlServer> running();

    // Deletes a stale socket of ours at `path`; refuses anything else that is there.
    static tl::expected<void, ServerError> removeOwnedSocket(const std::string& path);
    // "control socket <operation> failed: <the system's message for errno>".
    static ServerError failure(std::string_view operation);

    // Reads one request line from a connected socket within the read deadline of `clock`.
    static control::LumarenControlFrame::Result read(int fd, platform::Clock& clock);
    // Sends all of `bytes`, silently giving up when the peer has gone or stops reading.
    static void write(std::string_view bytes, int fd);

    // Whether a command joins the serialised chain.
    static bool isChained(control::LumarenControlRequest::Command command);

private:
    struct Shared;
    struct Exchange;
    struct ChainLink;

    LumarenControlServer(platform::MainLoop& loop, Reply reply,
                         std::optional<std::string> socketPath, FinishNow finishNow);
    // Turns the loop until every request handed to it has been answered and written back, at
    // most `seconds`.
    void finishAnswers(double seconds);

    tl::expected<std::string, ServerError> socketPath() const;
    platform::Task<> answer(std::string bytes, std::shared_ptr<Exchange> exchange);

    static void acceptConnections(std::shared_ptr<Shared> shared, int listener, std::string path);
    static void serveConnection(std::shared_ptr<Shared> shared, int fd);

    platform::MainLoop& loop_;
    Reply reply_;
    FinishNow finishNow_;
    std::optional<std::string> socketPathOverride_;
    std::shared_ptr<Shared> shared_;
    std::thread acceptThread_;
    std::string listeningPath_;
    std::shared_ptr<ChainLink> connectionChain_;  // main loop only
};

}  // namespace lumaren
