#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vy::testing {

// A real HTTP server on 127.0.0.1 in this process, answering every path with scripted replies
// and recording what it received. stop() closes the port, so later requests fail in transport.
class TestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> params;  // decoded query values
        std::string rawTarget;                           // path and query as sent
        std::map<std::string, std::string> headers;      // names lower-cased
        std::string body{};
    };
    struct Reply {
        static Reply dropped() {
            Reply r;
            r.drop = true;
            return r;
        }

        int status = 200;
        std::string body{};
        std::string contentType = "application/json";
        bool stall = false;      // answer only when the test releases it (or ends)
        bool drop = false;       // break the connection after the headers: a transport failure
        std::string location{};  // sent as the Location header (with a 3xx status: a redirect)
        bool chunked = false;    // the body without a length, in chunks
    };

    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::string base() const;
    // The reply for every request once the queued ones are used up.
    void setDefault(Reply reply);
    // Replies for the next requests, in order.
    void queue(std::vector<Reply> replies);
    std::vector<Request> requests() const;
    // Waits until a request for `path` has come (false when `seconds` pass first).
    bool waitForRequest(const std::string& path, double seconds = 60) const;
    void stop();

private:
    Reply next();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    mutable std::condition_variable arrived_;
    bool stopping_ = false;
    Reply default_;
    std::deque<Reply> queued_;
    std::vector<Request> requests_;
};

}  // namespace vy::testing
