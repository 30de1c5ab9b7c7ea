#include "VyCore/CurlHTTP.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "VyCore/CurlLibrary.hpp"
#include "VyCore/Endpoints.hpp"

namespace vy {

namespace {

struct EasyFree {
    const CurlLibrary* lib;
    void operator()(CURL* c) const { lib->easyCleanup(c); }
};
struct ListFree {
    const CurlLibrary* lib;
    void operator()(curl_slist* l) const { lib->slistFreeAll(l); }
};

struct Body {
    std::string bytes;
    std::size_t limit;
    bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    // Counted as it arrives (after decompression), so neither a lying length nor a small
    // compressed reply can make it grow without bound.
    if (size * count > body.limit - body.bytes.size()) {
        body.tooLarge = true;
        return 0;  // ends the exchange
    }
    body.bytes.append(data, size * count);
    return size * count;
}

// Whether `url` is an address on this machine's loopback under one of `schemes`.
bool isLoopback(const CurlLibrary& lib, const std::string& url,
                std::initializer_list<std::string_view> schemes) {
    CURLU* parsed = lib.url();
    if (!parsed) return false;
    bool loopback = false;
    if (lib.urlSet(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (lib.urlGet(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            lib.urlGet(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            loopback = std::find(schemes.begin(), schemes.end(), std::string_view(scheme)) !=
                           schemes.end() &&
                       Endpoints::isLoopbackHost(host);
        }
        lib.release(scheme);
        lib.release(host);
    }
    lib.urlCleanup(parsed);
    return loopback;
}

bool isLoopbackHTTP(const CurlLibrary& lib, const std::string& url) {
    return isLoopback(lib, url, {"http"});
}

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

struct CurlHTTP::State {
    std::mutex mutex;
    bool closed = false;
    std::set<CURLM*> active;  // exchanges in flight, to be woken by shutdown()
};

std::string CurlHTTP::redirectProtocols(const std::string& url) {
    // Whatever came over https is never handed to plain http by a redirect. A plain-http
    // address is only ever a loopback one (a local test server), which may stay on http, but
    // only on this machine: send() follows those redirects itself.
    const auto* lib = CurlLibrary::get();
    return lib && isLoopbackHTTP(*lib, url) ? "http,https" : "https";
}

// The library is loaded with the first exchange, not here: the client is made at start-up.
CurlHTTP::CurlHTTP(std::size_t maxBodyBytes)
    : state_(std::make_unique<State>()), maxBodyBytes_(maxBodyBytes) {}

CurlHTTP::~CurlHTTP() = default;

void CurlHTTP::shutdown() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    // An exchange in flight means the library is loaded.
    for (CURLM* multi : state_->active) CurlLibrary::get()->multiWakeup(multi);
}

tl::expected<HTTPResponse, HTTPError> CurlHTTP::send(const HTTPRequest& request) {
    const CurlLibrary* lib = CurlLibrary::forExchanges();
    if (!lib) return tl::unexpected(HTTPError{"the network library can't be loaded"});
    const CurlLibrary& c = *lib;
    std::unique_ptr<CURL, EasyFree> curl(c.easyInit(), EasyFree{lib});
    if (!curl) return tl::unexpected(HTTPError{"no response"});
    CURL* h = curl.get();

    char errorText[CURL_ERROR_SIZE] = {};
    Body received{{}, maxBodyBytes_};
    // A time-out of 0 would mean none at all to curl; every request here has a bound. It is the
    // bound of the whole request, redirects followed here included.
    const long timeoutMs =
        std::max(1L, static_cast<long>(std::ceil(std::max(0.0, request.timeout) * 1000.0)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    c.easySetopt(h, CURLOPT_URL, request.url.c_str());
    c.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    const std::string redirects = redirectProtocols(request.url);
    c.easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirects.c_str());
    c.easySetopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes_));
    // A plain-http address is a service on this machine (see redirectProtocols). curl would
    // follow its redirects to any host, taking the request's headers and body along: they are
    // followed here instead, one at a time, only while they stay on this machine.
    const bool local = isLoopbackHTTP(c, request.url);
    c.easySetopt(h, CURLOPT_FOLLOWLOCATION, local ? 0L : 1L);
    c.easySetopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    c.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easySetopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    c.easySetopt(h, CURLOPT_ACCEPT_ENCODING, "");
    c.easySetopt(h, CURLOPT_ERRORBUFFER, errorText);
    c.easySetopt(h, CURLOPT_WRITEFUNCTION, collect);
    c.easySetopt(h, CURLOPT_WRITEDATA, &received);
    c.easySetopt(h, CURLOPT_USERAGENT, kUserAgent);

    if (request.method == "GET" && !request.body) {
        c.easySetopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST")
            c.easySetopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body || request.method == "POST") {
            const char* data = request.body ? request.body->data() : "";
            const auto size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
            c.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
            c.easySetopt(h, CURLOPT_POSTFIELDS, data);
        }
    }

    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        if (curl_slist* next = c.slistAppend(list, line.c_str())) list = next;
    };
    for (const auto& [name, value] : request.headers) {
        // Our own User-Agent wins; a header that would split the request is not sent.
        if (sameName(name, "User-Agent") || hasLineBreak(name) || hasLineBreak(value)) continue;
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    add("Expect:");  // no 100-continue pause before larger bodies
    const std::unique_ptr<curl_slist, ListFree> headers(list, ListFree{lib});
    c.easySetopt(h, CURLOPT_HTTPHEADER, headers.get());

    const auto cancelled = [] { return tl::unexpected(HTTPError{"cancelled"}); };
    struct MultiFree {
        const CurlLibrary* lib;
        void operator()(CURLM* m) const { lib->multiCleanup(m); }
    };
    const std::unique_ptr<CURLM, MultiFree> multi(c.multiInit(), MultiFree{lib});
    if (!multi) return tl::unexpected(HTTPError{"no response"});

    // One exchange, run here on the caller's thread; shutdown() wakes the wait to end it.
    // Nothing when it was stopped.
    const auto exchange = [&]() -> std::optional<CURLcode> {
        if (c.multiAddHandle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) {
                c.multiRemoveHandle(multi.get(), h);
                return std::nullopt;
            }
            state_->active.insert(multi.get());
        }
        bool stopped = false;
        CURLcode code = CURLE_OK;
        for (;;) {
            int running = 0;
            if (c.multiPerform(multi.get(), &running) != CURLM_OK) {
                code = CURLE_RECV_ERROR;
                break;
            }
            if (running == 0) {
                int left = 0;
                for (CURLMsg* msg; (msg = c.multiInfoRead(multi.get(), &left));)
                    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
                break;
            }
            {
                std::lock_guard lock(state_->mutex);
                stopped = state_->closed;
            }
            if (stopped) break;
            c.multiPoll(multi.get(), nullptr, 0, 1000, nullptr);
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->active.erase(multi.get());
        }
        c.multiRemoveHandle(multi.get(), h);
        if (stopped) return std::nullopt;
        return code;
    };

    long status = 0;
    for (long redirects = 0;; ++redirects) {
        const auto code = exchange();
        if (!code) return cancelled();
        if (*code == CURLE_FAILED_INIT) return tl::unexpected(HTTPError{"no response"});
        if (received.tooLarge || *code == CURLE_FILESIZE_EXCEEDED)
            return tl::unexpected(HTTPError{"the reply is too large"});
        if (*code != CURLE_OK) {
            std::string message = errorText[0] ? errorText : c.easyStrerror(*code);
            while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                message.pop_back();
            return tl::unexpected(HTTPError{message.empty() ? "no response" : message});
        }
        status = 0;
        c.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (!local || status < 300 || status > 399) break;
        char* location = nullptr;
        if (c.easyGetinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) break;
        // Owned by the handle until its next exchange.
        const std::string next = location;
        // A redirect that would leave this machine is not followed: its answer is the reply.
        if (!isLoopback(c, next, {"http", "https"})) break;
        if (redirects == kMaxRedirects)
            return tl::unexpected(
                HTTPError{"Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"});
        // As curl would: 303 asks for the new address with GET, and so do 301 and 302 after a
        // POST; 307 and 308 repeat the request as it was.
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            c.easySetopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
            c.easySetopt(h, CURLOPT_HTTPGET, 1L);
        }
        c.easySetopt(h, CURLOPT_URL, next.c_str());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        c.easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left)));
        received.bytes.clear();
        errorText[0] = '\0';
    }
    return HTTPResponse{static_cast<int>(status), std::move(received.bytes)};
}

}  // namespace vy
