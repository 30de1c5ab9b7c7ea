#pragma once

#include <memory>

#include "HTTPClient.hpp"

namespace vy {

// The HTTP client over libcurl: a fresh handle per exchange (no cookies, cache or credentials
// kept), the system's certificate checks, redirects followed within http and https, one total
// time-out per request, and "User-Agent: Lumaren" whatever the caller set.
class CurlHTTP final : public HTTPClient {
public:
    static constexpr const char* kUserAgent = "Lumaren";

    CurlHTTP();
    ~CurlHTTP() override;
    tl::expected<HTTPResponse, HTTPError> send(const HTTPRequest& request) override;

    // Ends every exchange in flight at once (they fail as "cancelled") and refuses new ones, so
    // quitting never waits for the network. For the end of the process.
    void shutdown();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vy
