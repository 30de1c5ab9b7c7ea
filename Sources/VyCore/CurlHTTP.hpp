#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "VyCore/HTTPClient.hpp"

namespace vy {

// The HTTP client over libcurl: a fresh handle per exchange (no cookies, cache or credentials
// kept), the system's certificate checks, redirects followed to https only (those of a loopback
// http address only while they stay on the loopback address, over http or https; one that
// would leave the machine is not followed, and its 3xx reply is the answer), one total time-out
// per request, replies of at most `maxBodyBytes` (a bigger one fails as a transport failure),
// and "User-Agent: Lumaren" whatever the caller set.
class CurlHTTP final : public HTTPClient {
public:
    static constexpr const char* kUserAgent = "Lumaren";
    // Every reply the services expect is a small JSON document.
    static constexpr std::size_t kMaxBodyBytes = 4u << 20;
    // Redirects followed for one request at most.
    static constexpr long kMaxRedirects = 10;

    explicit CurlHTTP(std::size_t maxBodyBytes = kMaxBodyBytes);
    ~CurlHTTP() override;
    tl::expected<HTTPResponse, HTTPError> send(const HTTPRequest& request) override;

    // Ends every exchange in flight at once (they fail as "cancelled") and refuses new ones, so
    // quitting never waits for the network. For the end of the process.
    void shutdown();

    // The schemes a redirect from `url` may lead to, as curl takes them.
    static std::string redirectProtocols(const std::string& url);

private:
    struct State;
    std::unique_ptr<State> state_;
    const std::size_t maxBodyBytes_;
};

}  // namespace vy
