/*
 * Runs an httplib accept loop on thread_ while the test scripts replies and reads back requests.
 * Each handled request is copied, recorded and matched with a reply in one locked step, then
 * answered outside the lock. The test thread and the handlers share requests_, queued_, default_
 * and stopping_ under mutex_; arrived_ wakes a test waiting for a request, released_ wakes a
 * stalled handler at shutdown.
 */
#include "VyCore/TestServer.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace vy::testing {

namespace {

// Registered ahead of the catch-all handler, so the start-up probe stays out of requests() and
// uses up no queued reply.
constexpr const char* kReadyPath = "/--test-server-ready";

}  // namespace

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        Request seen;
        seen.method = req.method;
        seen.path = req.path;
        seen.rawTarget = req.target;
        for (const auto& [k, v] : req.params) seen.params.emplace(k, v);
        for (const auto& [k, v] : req.headers) {
            std::string name = k;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Assignment, not emplace: of a header sent twice, the value visited last remains.
            seen.headers[name] = v;
        }
        seen.body = req.body;
        Reply reply;
        {
            std::unique_lock lock(mutex_);
            // Recording and next() share one lock, so the order in requests_ is also the order in
            // which queued replies are handed out.
            requests_.push_back(std::move(seen));
            arrived_.notify_all();
            reply = next();
            // A stalled reply waits in real time for the end of the test, bounded.
            if (reply.stall)
                released_.wait_for(lock, std::chrono::seconds(10), [&] { return stopping_; });
        }
        res.status = reply.status;
        if (!reply.location.empty()) res.set_header("Location", reply.location);
        if (reply.chunked)
            res.set_chunked_content_provider(
                reply.contentType,
                [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
                    // A 10000-byte body goes out as 4096, 4096 and 1808 bytes; at offset 10000
                    // done() ends it. The body is captured by copy because the provider runs after
                    // the handler has returned.
                    if (offset < body.size())
                        sink.write(body.data() + offset,
                                   std::min<std::size_t>(body.size() - offset, 4096));
                    else
                        sink.done();
                    return true;
                });
        else if (reply.drop)
            res.set_chunked_content_provider("application/json",
                                             [](std::size_t, httplib::DataSink&) { return false; });
        else if (!reply.body.empty())
            res.set_content(reply.body, reply.contentType.c_str());
    };
    // Answered, and not recorded, once the accept loop runs.
    server_->Get(kReadyPath,
                 [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    // Binding here, before the thread starts, makes port_ known to the client below and to base().
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave it running for good: the
    // constructor returns once the loop has answered (the socket listens already, so the
    // request waits for it).
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    const auto ready = client.Get(kReadyPath);
    if (!ready || ready->status != 204) ADD_FAILURE() << "the test server did not come up";
}

TestServer::~TestServer() {
    stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestServer::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TestServer::setDefault(Reply reply) {
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

void TestServer::queue(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    for (auto& r : replies) queued_.push_back(std::move(r));
}

std::vector<TestServer::Request> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool TestServer::waitForRequest(const std::string& path, double seconds) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return std::any_of(requests_.begin(), requests_.end(),
                           [&](const Request& r) { return r.path == path; });
    });
}

// The caller must hold mutex_. The default is copied, so it can serve again; a queued reply is
// moved out and used once.
TestServer::Reply TestServer::next() {
    if (queued_.empty()) return default_;
    Reply r = std::move(queued_.front());
    queued_.pop_front();
    return r;
}

// Stalled handlers are woken first, since the join waits for them to finish. The lock is released
// before that, because a woken handler needs mutex_ to go on. A second call finds nothing to join.
void TestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace vy::testing
