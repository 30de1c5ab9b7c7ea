#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Runtime/Clock.hpp"
#include "VyCore/AppLog.hpp"
#include "VyCore/EventReporting.hpp"
#include "VyCore/HTTPClient.hpp"

namespace vy {

// The app's one sink for usage events: filters each event through the catalogue, echoes it to
// the log file, and keeps it in a bounded in-memory queue that `flush` uploads in batches. Nothing
// is written to disk: what is not uploaded before quit is lost.
class RemoteTelemetry final : public EventReporting {
public:
    // Fixed for the life of the process; copied into every record.
    struct Identity {
        std::string appID;
        std::string appVersion;
        std::string deviceID;
        std::string sessionID;
        std::string channel;

        bool operator==(const Identity&) const = default;
    };

    static constexpr std::size_t kMaxQueue = 1000;
    static constexpr std::size_t kBatchSize = 50;
    // Request time-outs: the periodic upload, and the last one at quit (also its whole budget).
    static constexpr double kUploadTimeout = 10.0;
    static constexpr double kQuitTimeout = 1.0;

    // `endpoint` is the usage-statistics address (Endpoints::logs()); `log` may be null.
    RemoteTelemetry(std::shared_ptr<HTTPClient> http, lumaren::platform::Clock& clock,
                    Identity identity, bool enabled, std::shared_ptr<AppLog> log,
                    std::string endpoint);

    bool enabled() const;
    // Switching off empties the queue; switching on again brings nothing back.
    void setEnabled(bool enabled);
    std::size_t pending() const;
    const Identity& identity() const { return identity_; }
    // Called, from the reporting thread and without any lock held, after a record was queued:
    // whoever uploads knows there is work again.
    void setQueuedHandler(std::function<void()> handler);

    using EventReporting::event;
    void event(Events event, const std::string& message, const nlohmann::json& payload,
               const std::vector<std::string>& tags) override;

    // Uploads queued records, oldest first, `kBatchSize` per request with `timeout` each, until
    // the queue is empty or an upload fails; a failed batch goes back to the front. Returns how
    // many records were delivered. Blocks: never call it on the main loop, except through
    // flushAtQuit.
    int flush(double timeout);
    // The same, but starts no request once `budget` seconds (on the clock) have passed, and
    // bounds each request by what is left of the budget.
    int flush(double timeout, double budget);
    // The last upload at quit: the whole flush is over within kQuitTimeout, or within `within`
    // when the way out has less left.
    int flushAtQuit(double within = kQuitTimeout) {
        const double bound = std::min(kQuitTimeout, within);
        return flush(bound, bound);
    }

    // The one-line text of a payload used in the log echo, cut at 2000 characters.
    static std::string compactJSON(const nlohmann::json& payload);

private:
    int flushUntil(double timeout, double deadline);

    const std::shared_ptr<HTTPClient> http_;
    lumaren::platform::Clock& clock_;
    const Identity identity_;
    const std::shared_ptr<AppLog> log_;
    const std::string endpoint_;
    mutable std::mutex mutex_;
    bool reportingEnabled_;
    std::deque<nlohmann::json> queue_;
    std::function<void()> queued_;
};

}  // namespace vy
