#pragma once

#include <curl/curl.h>

namespace vy {

// libcurl, loaded when it is first needed rather than with the program. With it come some
// twenty libraries, two TLS stacks among them (one sets itself up as it loads), which every
// start paid for before main although the first exchange comes seconds later, off the main
// loop. The functions the services use. Any thread.
struct CurlLibrary {
    // The library, loaded on the first call (which waits for a load under way); none when it
    // can't be loaded, which is logged once. Enough for its URL and escaping functions.
    static const CurlLibrary* get();
    // The library set up for exchanges as well (curl_global_init, which also sets up the TLS
    // stack), once, on the first call: by the first exchange, not by the address checks made
    // at start-up.
    static const CurlLibrary* forExchanges();

    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_easy_escape) easyEscape = nullptr;
    decltype(&curl_free) release = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) urlSet = nullptr;
    decltype(&curl_url_get) urlGet = nullptr;
    decltype(&curl_url_cleanup) urlCleanup = nullptr;
};

}  // namespace vy
