#include "Endpoints.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "Log.hpp"

#ifndef LUMAREN_BUILTIN_SERVICE_URL
#define LUMAREN_BUILTIN_SERVICE_URL ""
#endif

namespace vy {

std::string EndpointError::description() const {
    return "The web service address \"" + base + "\" can't be used: " + reason;
}

std::string Endpoints::defaultBase() {
    return LUMAREN_BUILTIN_SERVICE_URL;
}

std::string Endpoints::configuredBase() {
    if (const char* v = std::getenv(std::string(kEnvironmentKey).c_str()); v && *v) return v;
    return defaultBase();
}

std::optional<Endpoints> Endpoints::configured() {
    const auto base = configuredBase();
    if (base.empty()) {
        // Nothing is sent anywhere, not even a first launch's, until someone names the service.
        lumaren::platform::Log("app").notice(
            "No web service address is configured (", kEnvironmentKey,
            " sets one): update checks, feedback and usage statistics are off");
        return std::nullopt;
    }
    auto endpoints = make(base);
    if (endpoints) return std::move(*endpoints);
    lumaren::platform::Log("app").error(endpoints.error().description(),
                                        "; update checks, feedback and usage statistics are off");
    return std::nullopt;
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using Part = std::unique_ptr<char, CurlFree>;

Part part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK) return nullptr;
    return Part(value);
}

bool isLoopback(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

}  // namespace

tl::expected<Endpoints, EndpointError> Endpoints::make(std::string_view base) {
    auto fail = [&](std::string reason) {
        return tl::unexpected(EndpointError{std::string(base), std::move(reason)});
    };
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return fail("out of memory");
    const std::string text(base);
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos)
        return fail("it is not a web address");
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return fail("it is not a web address");
    const auto scheme = part(url.get(), CURLUPART_SCHEME);
    const auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || !*host.get()) return fail("it names no host");
    const std::string s = scheme.get();
    if (s != "https" && !(s == "http" && isLoopback(host.get())))
        return fail("it must be an https address");
    if (part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD))
        return fail("it must not carry a user name or password");
    if (part(url.get(), CURLUPART_QUERY) || part(url.get(), CURLUPART_FRAGMENT))
        return fail("it must not carry a query or fragment");
    const auto normal = part(url.get(), CURLUPART_URL);
    std::string cleaned = normal ? normal.get() : text;
    while (!cleaned.empty() && cleaned.back() == '/') cleaned.pop_back();
    return Endpoints(std::move(cleaned));
}

}  // namespace vy
