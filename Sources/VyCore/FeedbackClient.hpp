#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "VyCore/EventReporting.hpp"
#include "VyCore/HTTPClient.hpp"
#include "VyCore/RemoteTelemetry.hpp"

namespace vy {

enum class FeedbackType { bug, idea };

std::string_view feedbackTypeName(FeedbackType type);

// Sends a user's feedback to the maker's web service. What could not be delivered because the
// network (or the service, for a while) failed waits in an outbox folder of JSON files, at most
// kOutboxMax of them, and is sent again by resendQueued().
class FeedbackClient {
public:
    static constexpr std::size_t kOutboxMax = 5;
    static constexpr double kTimeout = 15.0;
    static constexpr std::size_t kLogTailBytes = 3 * 1024 * 1024;
    static constexpr std::size_t kSmallLogTailBytes = 12 * 1024;

    // `endpoint` is the feedback address (Endpoints::feedback()); without an outbox nothing is
    // ever queued. `events` (may be null) receives "feedback_sent"; `clock` names outbox files.
    FeedbackClient(std::shared_ptr<HTTPClient> http, std::optional<std::filesystem::path> outbox,
                   std::shared_ptr<EventReporting> events, std::string endpoint,
                   lumaren::platform::Clock& clock, double timeout = kTimeout);

    // True only when the service accepted the feedback. Blocks for up to three requests; never
    // call it on the main loop.
    bool send(const std::string& email, const std::string& message, const nlohmann::json& context,
              const std::string& logTail, const RemoteTelemetry::Identity& identity,
              FeedbackType type);
    // One pass over the outbox, oldest first; stops at the first failure that may pass. Returns
    // how many were delivered.
    int resendQueued();
    std::size_t queuedCount() const;

    std::string lastFailure() const;
    bool lastQueued() const;

    static bool isValidEmail(std::string_view address);

private:
    struct Verdict {
        enum class Kind { delivered, rejected, retryLater } kind;
        std::string text;
    };

    Verdict post(const nlohmann::json& body) const;
    bool enqueue(const nlohmann::json& body);
    void dropQueued(const std::string& email, const std::string& message);
    std::vector<std::filesystem::path> queuedFiles() const;  // under mutex_
    void reportSent(const std::string& type) const;

    const std::shared_ptr<HTTPClient> http_;
    const std::optional<std::filesystem::path> outbox_;
    const std::shared_ptr<EventReporting> events_;
    const std::string endpoint_;
    lumaren::platform::Clock& clock_;
    const double timeout_;
    mutable std::mutex mutex_;  // serialises every pass over the outbox folder
    mutable std::mutex stateMutex_;
    std::string lastFailure_;
    bool lastQueued_ = false;
};

}  // namespace vy
