#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vy {

struct EndpointError {
    std::string base;
    std::string reason;

    std::string description() const;
};

// The addresses of the maker's web service: fixed paths under one base address, which is a
// setting ($LUMAREN_SERVICE_URL for a run, else the one built in). A build ships with none.
class Endpoints {
public:
    static constexpr std::string_view kEnvironmentKey = "LUMAREN_SERVICE_URL";

    // The base built into the app; empty when it has none (the default).
    static std::string defaultBase();
    // The base this run should use: the environment's when set and not empty, else the one
    // built in; empty when there is none.
    static std::string configuredBase();

    // Checks `base`: an absolute https address with a host and nothing after the path (plain
    // http only for this machine's loopback address, where nothing leaves the machine).
    static tl::expected<Endpoints, EndpointError> make(std::string_view base);
    // Whether `host` (as in an address, an IPv6 one in brackets) names this machine's loopback
    // address: "localhost", "[::1]" or a dotted 127.x.x.x. Only these may be spoken to over
    // plain http, as nothing sent there leaves the machine.
    static bool isLoopbackHost(std::string_view host);

    // The endpoints of configuredBase(). No base, or an unusable one, is logged and yields
    // nothing: the services then run without the network (no update checks, feedback or usage
    // uploads, and no device identity leaves the machine).
    static std::optional<Endpoints> configured();
    // The same for a base read before.
    static std::optional<Endpoints> configured(std::string_view base);

    const std::string& base() const { return base_; }
    std::string logs() const { return base_ + "/lumaren/api/logs"; }
    std::string feedback() const { return base_ + "/lumaren/api/feedback"; }
    // The update check appends its query to this one.
    std::string version() const { return base_ + "/lumaren/api/version"; }

private:
    explicit Endpoints(std::string base) : base_(std::move(base)) {}
    std::string base_;  // without a trailing slash
};

}  // namespace vy
