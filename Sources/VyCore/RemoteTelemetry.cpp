/*
 * Reports usage events by queueing filtered records in memory and uploading them in batches over
 * HTTP. event() filters, echoes to the log, appends to the queue and then calls the queued
 * handler; both flush overloads share one loop that takes batches off the front and puts a failed
 * one back. One mutex guards the queue, the reporting switch and the handler. It is released
 * during requests and handler calls, so reporting threads do not wait for the network.
 */
#include "VyCore/RemoteTelemetry.hpp"

#include <cmath>
#include <limits>

#include "VyCore/Text.hpp"

namespace vy {

using Json = nlohmann::json;

// The clock is kept by reference, so it must outlive this object.
RemoteTelemetry::RemoteTelemetry(std::shared_ptr<HTTPClient> http, lumaren::platform::Clock& clock,
                                 Identity identity, bool enabled, std::shared_ptr<AppLog> log,
                                 std::string endpoint)
    : http_(std::move(http)),
      clock_(clock),
      identity_(std::move(identity)),
      log_(std::move(log)),
      endpoint_(std::move(endpoint)),
      reportingEnabled_(enabled) {}

bool RemoteTelemetry::enabled() const {
    std::lock_guard lock(mutex_);
    return reportingEnabled_;
}

void RemoteTelemetry::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    reportingEnabled_ = enabled;
    // Clearing under the same lock as the switch leaves no gap: event() tests the switch again
    // under this lock before it appends.
    if (!enabled) queue_.clear();
}

std::size_t RemoteTelemetry::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::string RemoteTelemetry::compactJSON(const nlohmann::json& payload) {
    Json copy = payload;
    if (copy.is_object()) {
        // Values JSON can't hold are shown as text.
        for (auto& [key, value] : copy.items()) {
            if (!value.is_number_float()) continue;
            const double d = value.get<double>();
            if (std::isnan(d))
                value = "nan";
            else if (std::isinf(d))
                value = d > 0 ? "inf" : "-inf";
        }
    }
    // Decoding comes first because the character helpers below expect valid UTF-8.
    const std::string text = Text::decodeUTF8(compactJSONText(copy));
    if (Text::characterCount(text) <= 2000) return text;
    return Text::characterPrefix(text, 2000) + "\u2026";
}

void RemoteTelemetry::event(Events event, const std::string& message, const nlohmann::json& payload,
                            const std::vector<std::string>&) {
    // The log echo and the upload both use the filtered values, and the echo is written even while
    // reporting is off.
    Json kept = filtered(event, payload);
    const std::string keptMessage = filteredMessage(event, message);
    const std::string name(eventName(event));

    if (log_) {
        std::string line = "event ";
        line.append(name).append(" ").append(keptMessage);
        if (!kept.empty()) line.append(" ").append(compactJSON(kept));
        log_->write("INFO", line);
    }
    if (!enabled()) return;

    if (!identity_.channel.empty() && !kept.contains("channel"))
        kept["channel"] = identity_.channel;
    // Whole milliseconds: 1700000000.1234 becomes 1700000000123. NaN, infinity or a value too
    // large for 64 bits gives 0, since casting those would be undefined.
    const double ms = std::trunc(clock_.now() * 1000.0);
    const auto timestamp = std::fabs(ms) < 9.2e18 ? static_cast<std::int64_t>(ms) : std::int64_t{0};
    Json record = {
        {"level", "info"},
        {"event", name},
        {"message", keptMessage},
        {"app_id", identity_.appID},
        {"app_version", identity_.appVersion},
        {"session_id", identity_.sessionID},
        {"device_id", identity_.deviceID},
        {"platform", "macos"},  // the platform name the service files this app under
        {"payload", std::move(kept)},
        {"tags", Json::array()},
        {"timestamp", timestamp},
    };

    std::function<void()> queued;
    {
        std::lock_guard lock(mutex_);
        // The switch may have changed since the first test, so it is read again here. A full queue
        // drops the new record and keeps the older ones.
        if (!reportingEnabled_ || queue_.size() >= kMaxQueue) return;
        queue_.push_back(std::move(record));
        // The handler is copied and called after the lock is gone, so it may call back into this
        // object without deadlock. A copy taken earlier can still run after setQueuedHandler has
        // replaced it.
        queued = queued_;
    }
    if (queued) queued();
}

void RemoteTelemetry::setQueuedHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    queued_ = std::move(handler);
}

int RemoteTelemetry::flush(double timeout) {
    // With an infinite deadline the time left stays infinite, so each request gets the full
    // timeout.
    return flushUntil(timeout, std::numeric_limits<double>::infinity());
}

int RemoteTelemetry::flush(double timeout, double budget) {
    return flushUntil(timeout, clock_.monotonic() + budget);
}

int RemoteTelemetry::flushUntil(double timeout, double deadline) {
    int sent = 0;
    for (;;) {
        const double left = deadline - clock_.monotonic();
        if (left <= 0) return sent;
        std::deque<Json> batch;
        {
            std::lock_guard lock(mutex_);
            const std::size_t n = std::min(kBatchSize, queue_.size());
            batch.assign(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.begin() + static_cast<long>(n)));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
        }
        if (batch.empty()) return sent;

        Json events = Json::array();
        // Records are copied, not moved, because a failed batch must go back intact.
        for (auto& record : batch) events.push_back(record);
        const Json body = {{"events", std::move(events)}};
        HTTPRequest request{"POST",
                            endpoint_,
                            {{"Content-Type", "application/json"}},
                            compactJSONText(body),
                            std::min(timeout, left)};
        const auto response = http_->send(request);
        if (response && response->status < 300) {
            sent += static_cast<int>(batch.size());
            continue;
        }
        std::lock_guard lock(mutex_);
        if (reportingEnabled_) {
            // Back at the front, the batch keeps its oldest-first order. If 980 records wait by
            // then, 50 more make 1030 and the 30 oldest are dropped.
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
            while (queue_.size() > kMaxQueue) queue_.pop_front();
        }
        return sent;
    }
}

}  // namespace vy
