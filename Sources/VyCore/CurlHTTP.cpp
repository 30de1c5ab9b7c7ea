#include "CurlHTTP.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace vy {

namespace {

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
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

bool isLoopbackHTTP(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool loopback = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string_view h(host);
            loopback = std::string_view(scheme) == "http" &&
                       (h == "localhost" || h == "[::1]" || h.starts_with("127."));
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return loopback;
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
    // address is only ever a loopback one (a local test server), which may stay on http.
    return isLoopbackHTTP(url) ? "http,https" : "https";
}

CurlHTTP::CurlHTTP(std::size_t maxBodyBytes)
    : state_(std::make_unique<State>()), maxBodyBytes_(maxBodyBytes) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHTTP::~CurlHTTP() = default;

void CurlHTTP::shutdown() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (CURLM* multi : state_->active) curl_multi_wakeup(multi);
}

tl::expected<HTTPResponse, HTTPError> CurlHTTP::send(const HTTPRequest& request) {
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) return tl::unexpected(HTTPError{"no response"});
    CURL* h = curl.get();

    char errorText[CURL_ERROR_SIZE] = {};
    Body received{{}, maxBodyBytes_};
    // A time-out of 0 would mean none at all to curl; every request here has a bound.
    const long timeoutMs =
        std::max(1L, static_cast<long>(std::ceil(std::max(0.0, request.timeout) * 1000.0)));

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    const std::string redirects = redirectProtocols(request.url);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirects.c_str());
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes_));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);

    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body || request.method == "POST") {
            const char* data = request.body ? request.body->data() : "";
            const auto size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
        }
    }

    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    };
    for (const auto& [name, value] : request.headers) {
        // Our own User-Agent wins; a header that would split the request is not sent.
        if (sameName(name, "User-Agent") || hasLineBreak(name) || hasLineBreak(value)) continue;
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    add("Expect:");  // no 100-continue pause before larger bodies
    const std::unique_ptr<curl_slist, ListFree> headers(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const auto cancelled = [] { return tl::unexpected(HTTPError{"cancelled"}); };
    struct MultiFree {
        void operator()(CURLM* m) const { curl_multi_cleanup(m); }
    };
    const std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK)
        return tl::unexpected(HTTPError{"no response"});
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) {
            curl_multi_remove_handle(multi.get(), h);
            return cancelled();
        }
        state_->active.insert(multi.get());
    }
    // The exchange runs here, on the caller's thread; shutdown() wakes the wait to end it.
    bool stopped = false;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            for (CURLMsg* msg; (msg = curl_multi_info_read(multi.get(), &left));)
                if (msg->msg == CURLMSG_DONE) code = msg->data.result;
            break;
        }
        {
            std::lock_guard lock(state_->mutex);
            stopped = state_->closed;
        }
        if (stopped) break;
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->active.erase(multi.get());
    }
    curl_multi_remove_handle(multi.get(), h);
    if (stopped) return cancelled();
    if (received.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return tl::unexpected(HTTPError{"the reply is too large"});
    if (code != CURLE_OK) {
        std::string message = errorText[0] ? errorText : curl_easy_strerror(code);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        return tl::unexpected(HTTPError{message.empty() ? "no response" : message});
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HTTPResponse{static_cast<int>(status), std::move(received.bytes)};
}

}  // namespace vy
