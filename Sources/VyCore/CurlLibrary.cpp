/*
 * Opens libcurl at run time, fills one process-wide table of function pointers and hands out a
 * pointer to it. get() loads the library and resolves the symbols; forExchanges() builds on that
 * and runs curl's global set-up as a second step. Each step runs once and its outcome is kept, so
 * a failure lasts for the life of the process and later callers get null without another attempt.
 */
#include "VyCore/CurlLibrary.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "Platform/Runtime/Log.hpp"

namespace vy {

namespace {

// The shared library of the libcurl4 package (the OpenSSL flavour the project builds against).
constexpr const char* kLibrary = "libcurl.so.4";

// Set by load() and called in forExchanges(). It is not part of CurlLibrary, so users of the table
// can't reach it.
decltype(&curl_global_init) globalInit = nullptr;

// F is deduced from the table's field, so the cast gives the symbol whatever signature that field
// has. Name and field must belong together: a mismatched pair would compile and fail only when
// called.
template <class F>
bool resolve(void* handle, const char* name, F& into) {
    into = reinterpret_cast<F>(dlsym(handle, name));
    return into != nullptr;
}

bool load(CurlLibrary& lib) {
    const lumaren::platform::Log log("app");
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        log.error("Could not load ", kLibrary, ": ", why ? why : "unknown error",
                  "; update checks, feedback and usage statistics can't reach the network");
        return false;
    }
    // Kept loaded for the life of the process.
    const bool all = resolve(handle, "curl_easy_init", lib.easyInit) &&
                     resolve(handle, "curl_easy_cleanup", lib.easyCleanup) &&
                     resolve(handle, "curl_easy_setopt", lib.easySetopt) &&
                     resolve(handle, "curl_easy_getinfo", lib.easyGetinfo) &&
                     resolve(handle, "curl_easy_strerror", lib.easyStrerror) &&
                     resolve(handle, "curl_easy_escape", lib.easyEscape) &&
                     resolve(handle, "curl_free", lib.release) &&
                     resolve(handle, "curl_slist_append", lib.slistAppend) &&
                     resolve(handle, "curl_slist_free_all", lib.slistFreeAll) &&
                     resolve(handle, "curl_multi_init", lib.multiInit) &&
                     resolve(handle, "curl_multi_cleanup", lib.multiCleanup) &&
                     resolve(handle, "curl_multi_add_handle", lib.multiAddHandle) &&
                     resolve(handle, "curl_multi_remove_handle", lib.multiRemoveHandle) &&
                     resolve(handle, "curl_multi_perform", lib.multiPerform) &&
                     resolve(handle, "curl_multi_info_read", lib.multiInfoRead) &&
                     resolve(handle, "curl_multi_poll", lib.multiPoll) &&
                     resolve(handle, "curl_multi_wakeup", lib.multiWakeup) &&
                     resolve(handle, "curl_url", lib.url) &&
                     resolve(handle, "curl_url_set", lib.urlSet) &&
                     resolve(handle, "curl_url_get", lib.urlGet) &&
                     resolve(handle, "curl_url_cleanup", lib.urlCleanup);
    // The chain stops at the first missing symbol and leaves the later pointers null. get() then
    // returns null, so a half-filled table is not handed out.
    if (!all || !resolve(handle, "curl_global_init", globalInit)) {
        log.error(kLibrary, " lacks a function the services use; they can't reach the network");
        return false;
    }
    return true;
}

}  // namespace

const CurlLibrary* CurlLibrary::get() {
    static std::once_flag once;
    static CurlLibrary lib;
    static bool loaded = false;
    // Concurrent first callers wait here and then see the finished `lib` and `loaded`, which are
    // only read from then on.
    std::call_once(once, [] { loaded = load(lib); });
    return loaded ? &lib : nullptr;
}

const CurlLibrary* CurlLibrary::forExchanges() {
    // This has to come first: globalInit is null until load() has resolved it.
    const CurlLibrary* lib = get();
    if (!lib) return nullptr;
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (!ready)
            lumaren::platform::Log("app").error(
                kLibrary, " could not be set up; the services can't reach the network");
    });
    return ready ? lib : nullptr;
}

}  // namespace vy
