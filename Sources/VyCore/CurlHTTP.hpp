#pragma once

#include "HTTPClient.hpp"

namespace vy {

// The HTTP client over libcurl: a fresh handle per exchange (no cookies, cache or credentials
// kept), the system's certificate checks, redirects followed within http and https, one total
// time-out per request, and "User-Agent: Lumaren" whatever the caller set.
class CurlHTTP final : public HTTPClient {
public:
    static constexpr const char* kUserAgent = "Lumaren";

    CurlHTTP();
    tl::expected<HTTPResponse, HTTPError> send(const HTTPRequest& request) override;
};

}  // namespace vy
