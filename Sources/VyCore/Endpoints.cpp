/*
 * Decides which web service address is used and checks it before an Endpoints is made from it. The
 * address comes from the environment or the built-in default; configured() passes it to make(),
 * which splits it by hand into scheme, host, port and path, stops at the first broken rule and
 * otherwise returns a normalised base. A missing or refused address gives a log line and no
 * Endpoints. isLoopbackHost() also serves the HTTP client, so both agree on which hosts count as
 * this machine.
 */
#include "VyCore/Endpoints.hpp"

#include <algorithm>
#include <cstdlib>

#include "Platform/Runtime/Log.hpp"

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
    // A variable that is set but empty counts as unset, so it can't be used to switch off a
    // built-in address.
    if (const char* v = std::getenv(std::string(kEnvironmentKey).c_str()); v && *v) return v;
    return defaultBase();
}

std::optional<Endpoints> Endpoints::configured() {
    return configured(configuredBase());
}

std::optional<Endpoints> Endpoints::configured(std::string_view base) {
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

// These helpers know ASCII alone and ignore the locale, unlike std::isalpha and its kin, which
// must not be given a negative char either.
bool addressDigit(char c) {
    return c >= '0' && c <= '9';
}

bool addressLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char addressLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string addressLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = addressLower(c);
    return out;
}

bool addressHexDigit(char c) {
    return addressDigit(c) || (addressLower(c) >= 'a' && addressLower(c) <= 'f');
}

// A dotted address of four decimal parts, none above 255.
bool isDottedIPv4(std::string_view host, int& first) {
    // A trailing dot still starts another part: for "1.2.3." `at` reaches 6, the length, and the
    // empty part is refused. After a proper last part `at` is one past the length and the loop
    // ends. `first` may be set even when the result is false, so read it only after true.
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        const std::size_t dot = std::min(host.find('.', at), host.size());
        const auto part = host.substr(at, dot - at);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (!addressDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (parts++ == 0) first = value;
        at = dot + 1;
    }
    return parts == 4;
}

// A host name (letters, digits, dots, hyphens) or an address in brackets.
bool isAddressHost(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!addressHexDigit(c) && c != ':' && c != '.') return false;
        return true;
    }
    for (char c : host)
        if (!addressLetter(c) && !addressDigit(c) && c != '.' && c != '-') return false;
    return true;
}

// '%' is absent because make() checks escapes itself; '?' and '#' are refused there before the
// path is walked.
bool isAddressPathCharacter(char c) {
    static constexpr std::string_view kOthers = "-._~!$&'()*+,;=:@/";
    return addressLetter(c) || addressDigit(c) || kOthers.find(c) != std::string_view::npos;
}

}  // namespace

bool Endpoints::isLoopbackHost(std::string_view host) {
    // The name is compared, not resolved. A dotted address counts when its first part is 127, and
    // the IPv6 form must be in brackets.
    const std::string lowered = addressLowered(host);
    int first = 0;
    return lowered == "localhost" || lowered == "[::1]" ||
           (isDottedIPv4(lowered, first) && first == 127);
}

// Checked here rather than by the network library: loading it and its TLS stacks costs some
// twenty libraries and megabytes, which only an exchange needs. The rules are narrower than a
// general address parser's, as an address we only ever build paths under may be.
tl::expected<Endpoints, EndpointError> Endpoints::make(std::string_view base) {
    auto fail = [&](std::string reason) {
        return tl::unexpected(EndpointError{std::string(base), std::move(reason)});
    };
    const auto schemeEnd = base.find("://");
    if (base.empty() || schemeEnd == std::string_view::npos || schemeEnd == 0 ||
        !addressLetter(base.front()))
        return fail("it is not a web address");
    // Spaces, control characters and non-ASCII bytes are refused here, so the steps below see
    // printable ASCII only. The casts matter where plain char is signed.
    for (char c : base)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            return fail("it is not a web address");
    const std::string scheme = addressLowered(base.substr(0, schemeEnd));
    for (char c : scheme)
        if (!addressLetter(c) && !addressDigit(c) && c != '+' && c != '-' && c != '.')
            return fail("it is not a web address");

    const auto rest = base.substr(schemeEnd + 3);
    // min() turns "not found" into the end of the text. "Host:8443/v1/" splits into the authority
    // "Host:8443" and the tail "/v1/".
    const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const auto authority = rest.substr(0, authorityEnd);
    const auto tail = rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return fail("it must not carry a user name or password");
    // The port follows the last colon outside the brackets of an address.
    const auto bracket = authority.rfind(']');
    // In "[::1]:80" the last colon is at 5, after the bracket at 4, so a port follows; in "[::1]"
    // it is at 2, inside the address, and there is none.
    const auto colon = authority.rfind(':');
    const bool hasPort =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    const std::string host =
        addressLowered(authority.substr(0, hasPort ? colon : authority.size()));
    if (host.empty()) return fail("it names no host");
    if (!isAddressHost(host)) return fail("it is not a web address");
    if (hasPort) {
        const auto port = authority.substr(colon + 1);
        // At most five digits keeps the value below 100000, so it can't overflow however long the
        // input is.
        if (port.empty() || port.size() > 5) return fail("it is not a web address");
        long value = 0;
        for (char c : port) {
            if (!addressDigit(c)) return fail("it is not a web address");
            value = value * 10 + (c - '0');
        }
        if (value == 0 || value > 65535) return fail("it is not a web address");
    }
    // Plain http depends on the host, so the scheme can be judged only after the host has been
    // parsed.
    if (scheme != "https" && !(scheme == "http" && isLoopbackHost(host)))
        return fail("it must be an https address");
    if (tail.find_first_of("?#") != std::string_view::npos)
        return fail("it must not carry a query or fragment");
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (tail[i] == '%') {
            // Both digits must be there: in "/a%2" i is 2 and i + 2 equals the length 4, which
            // fails, while "/a%2F" has length 5 and passes. The jump by 2 and the loop's own step
            // then move past the escape.
            if (i + 2 >= tail.size() || !addressHexDigit(tail[i + 1]) ||
                !addressHexDigit(tail[i + 2]))
                return fail("it is not a web address");
            i += 2;
        } else if (!isAddressPathCharacter(tail[i])) {
            return fail("it is not a web address");
        }
    }
    // Scheme and host are in lower case by now; port and path keep the spelling they were given.
    std::string cleaned = scheme + "://" + host;
    if (hasPort) cleaned += std::string(authority.substr(colon));
    // A tail of "/v1/" ends up as "/v1" and a lone "/" vanishes. The stripping stops at the host
    // or port at the latest, as neither is empty or holds a slash.
    cleaned += std::string(tail);
    while (cleaned.back() == '/') cleaned.pop_back();
    return Endpoints(std::move(cleaned));
}

}  // namespace vy
