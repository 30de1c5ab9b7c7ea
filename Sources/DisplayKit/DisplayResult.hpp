#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "DisplayKit/HiDPIError.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace lumaren::displaykit {

// What an engine operation reports: whether it worked, why not, how long it took and its value.
// The engine never throws to its callers.
template <class T>
struct DisplayResult {
    bool success = false;
    std::optional<HiDPIError> reason;
    double elapsedMs = 0;
    std::optional<T> value;

    // Runs `body` (returning tl::expected<T, HiDPIError>) and records its outcome and the
    // uptime it took. Errors that are not the engine's own reach the body's result as
    // restoreFailed already.
    template <class Body>
    static DisplayResult timed(platform::Clock& clock, Body&& body) {
        const double start = clock.uptime();
        tl::expected<T, HiDPIError> outcome = std::forward<Body>(body)();
        const double end = clock.uptime();
        DisplayResult r;
        if (outcome) {
            r.success = true;
            r.value = std::move(*outcome);
        } else {
            r.reason = outcome.error();
        }
        // Whole nanoseconds, as the uptime counter gives them, then milliseconds.
        const double nanoseconds = static_cast<double>(static_cast<long long>((end - start) * 1e9));
        r.elapsedMs = nanoseconds / 1'000'000.0;
        return r;
    }
};

// "success", "elapsedMs", and "reason" or "value" only when there is one.
template <class T>
void to_json(nlohmann::json& j, const DisplayResult<T>& r) {
    j = nlohmann::json{{"success", r.success}, {"elapsedMs", r.elapsedMs}};
    if (r.reason) j["reason"] = *r.reason;
    if (r.value) j["value"] = *r.value;
}

}  // namespace lumaren::displaykit
