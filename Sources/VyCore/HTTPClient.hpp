#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace vy {

struct HTTPRequest {
    std::string method;                          // "GET", "POST"
    std::string url;                             // the full address, query included
    std::map<std::string, std::string> headers;  // the client sets its own User-Agent
    std::optional<std::string> body;
    double timeout = 15.0;  // seconds for the whole exchange

    bool operator==(const HTTPRequest&) const = default;

    // A POST of `object` as compact JSON with sorted keys.
    static HTTPRequest json(const std::string& url, const nlohmann::json& object, double timeout);
};

struct HTTPResponse {
    int status = 0;  // 0 when the reply was not an HTTP reply
    std::string body;

    bool operator==(const HTTPResponse&) const = default;

    // The body as UTF-8, invalid sequences replaced.
    std::string text() const;
    // The body when it parses as a JSON object.
    std::optional<nlohmann::json> json() const;
};

// A transport failure: no connection, time-out, TLS failure, unknown host. Error statuses are
// not failures: the caller reads the status.
struct HTTPError {
    std::string message;

    bool operator==(const HTTPError&) const = default;
    std::string description() const { return message; }
};

// One blocking exchange per call; safe to call from several threads at once. Never call it on
// the main loop: it waits for the network.
class HTTPClient {
public:
    virtual ~HTTPClient() = default;
    virtual tl::expected<HTTPResponse, HTTPError> send(const HTTPRequest& request) = 0;
};

// Compact JSON with sorted keys; invalid UTF-8 in strings is replaced rather than refused.
std::string compactJSONText(const nlohmann::json& value);
// The JSON value of `text`, or nothing when it does not parse.
std::optional<nlohmann::json> parseJSON(std::string_view text);

}  // namespace vy
