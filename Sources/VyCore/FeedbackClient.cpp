/*
 * Delivers a user's feedback to the service by HTTP POST and keeps what could not be delivered for
 * later. send() builds the body and post() turns the reply into one of three verdicts: delivered,
 * rejected for good, or worth retrying. A body still worth retrying is stored as a file in the
 * outbox, from which resendQueued() sends it, oldest first. One mutex guards the outbox files and
 * another the last failure and queued flag that the user interface can ask for after a send.
 */
#include "VyCore/FeedbackClient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/Runtime/FileIO.hpp"
#include "VyCore/Digest.hpp"
#include "VyCore/PrivateFiles.hpp"
#include "VyCore/Text.hpp"

namespace vy {

using Json = nlohmann::json;

namespace {

// A failure text as shown: trimmed and cut to 200 characters.
std::string failureText(const std::string& text) {
    return truncated(text, 200);
}

// How the transport error reads in the failure text: network("<message>").
std::string quotedNetworkError(const std::string& message) {
    // A message of a"b becomes network("a\"b"), so quotes and line breaks in it cannot be mistaken
    // for the end of the text.
    std::string out = "network(\"";
    for (const char c : message) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char hex[12];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out + "\")";
}

// Replies that say "not now" rather than "never": the body waits in the outbox.
bool isTransient(int status) {
    // Besides server errors, 408 is a request timeout and 429 means too many requests; both may
    // succeed later with the same body.
    return status >= 500 || status == 408 || status == 429;
}

}  // namespace

std::string_view feedbackTypeName(FeedbackType type) {
    return type == FeedbackType::bug ? "bug" : "idea";
}

FeedbackClient::FeedbackClient(std::shared_ptr<HTTPClient> http,
                               std::optional<std::filesystem::path> outbox,
                               std::shared_ptr<EventReporting> events, std::string endpoint,
                               lumaren::platform::Clock& clock, double timeout)
    : http_(std::move(http)),
      outbox_(std::move(outbox)),
      events_(std::move(events)),
      endpoint_(std::move(endpoint)),
      clock_(clock),
      timeout_(timeout) {
    // A message whose write a crash cut short is gone; its temporary file need not stay.
    if (outbox_) lumaren::platform::FileIO::sweepLeftovers(*outbox_);
}

// The text stays until a later send() is delivered or fails anew; resendQueued() does not touch
// it.
std::string FeedbackClient::lastFailure() const {
    std::lock_guard lock(stateMutex_);
    return lastFailure_;
}

bool FeedbackClient::lastQueued() const {
    std::lock_guard lock(stateMutex_);
    return lastQueued_;
}

bool FeedbackClient::isValidEmail(std::string_view address) {
    const std::string s = Text::trimmed(Text::decodeUTF8(address));
    if (Text::containsWhitespace(s)) return false;
    const auto at = s.find('@');
    if (at == 0 || at == std::string::npos || s.find('@', at + 1) != std::string::npos)
        return false;
    // A domain of two or more non-empty labels.
    const std::string domain = s.substr(at + 1);
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
        domain.find("..") != std::string::npos || domain.find('.') == std::string::npos)
        return false;
    return true;
}

// Makes a single attempt and changes no member, so send() and resendQueued() each decide what
// follows from the verdict.
FeedbackClient::Verdict FeedbackClient::post(const Json& body) const {
    const auto response = http_->send(HTTPRequest{"POST",
                                                  endpoint_,
                                                  {{"Content-Type", "application/json"}},
                                                  compactJSONText(body),
                                                  timeout_});
    // No reply at all says nothing about the message itself, so it counts as worth retrying.
    if (!response)
        return {Verdict::Kind::retryLater,
                failureText("network: " + quotedNetworkError(response.error().message))};

    const auto reply = parseJSON(response->body);
    if (reply && reply->is_object()) {
        // Only a boolean true counts, and it counts whatever the status. A JSON reply without it
        // is a failure even with status 200, and since 200 is not transient, the message is then
        // rejected.
        const auto success = reply->find("success");
        if (success != reply->end() && success->is_boolean() && success->get<bool>())
            return {Verdict::Kind::delivered, {}};
    }
    const std::string text = response->text();
    // Only a plain-text 2xx answer is read for the word; a JSON answer said what it meant.
    if (!reply && response->status >= 200 && response->status <= 299 &&
        Text::lowercased(text).find("succ") != std::string::npos)
        return {Verdict::Kind::delivered, {}};

    std::string detail = text;
    if (reply && reply->is_object()) {
        if (const auto error = reply->find("error"); error != reply->end() && error->is_string())
            detail = error->get<std::string>();
    }
    // The "http <status>" beginning is more than wording: send() looks for "http 413" in it, so
    // the two must change together.
    const std::string failure =
        failureText("http " + std::to_string(response->status) + ": " + detail);
    return {isTransient(response->status) ? Verdict::Kind::retryLater : Verdict::Kind::rejected,
            failure};
}

bool FeedbackClient::send(const std::string& email, const std::string& message,
                          const nlohmann::json& context, const std::string& logTail,
                          const RemoteTelemetry::Identity& identity, FeedbackType type) {
    Json body = {
        {"name", ""},
        {"email", email},
        {"message", message},
        {"question", message},
        {"log_summary", Text::lastBytes(logTail, kLogTailBytes)},
        {"type", feedbackTypeName(type)},
        {"device_id", identity.deviceID},
        {"app_version", identity.appVersion},
        {"app_id", identity.appID},
        {"platform", "macos"},  // the platform name the service files this app under
        {"session_id", identity.sessionID},
        {"context", context},
    };
    {
        // Cleared first, so that an earlier send's queued flag does not outlive it.
        std::lock_guard lock(stateMutex_);
        lastQueued_ = false;
    }
    Verdict verdict = post(body);
    // One immediate second try covers a brief outage before the message goes to the outbox.
    if (verdict.kind == Verdict::Kind::retryLater) verdict = post(body);
    // 413 means the body was too large. The log is the part that can shrink, so it is cut further
    // and sent once more; if that attempt ends in retryLater, the smaller body is the one queued.
    if (verdict.kind == Verdict::Kind::rejected && verdict.text.starts_with("http 413")) {
        body["log_summary"] = Text::lastBytes(logTail, kSmallLogTailBytes);
        verdict = post(body);
    }

    switch (verdict.kind) {
        case Verdict::Kind::delivered: {
            reportSent(std::string(feedbackTypeName(type)));
            {
                std::lock_guard lock(stateMutex_);
                lastFailure_.clear();
            }
            // An earlier failed send of the same text may have left a copy in the outbox, which
            // resendQueued() would otherwise deliver a second time.
            dropQueued(email, message);
            return true;
        }
        case Verdict::Kind::rejected: {
            std::lock_guard lock(stateMutex_);
            lastFailure_ = verdict.text;
            return false;
        }
        case Verdict::Kind::retryLater: {
            // Enqueued before stateMutex_ is taken, so readers of the last failure do not wait for
            // the disk.
            const bool queued = enqueue(body);
            std::lock_guard lock(stateMutex_);
            lastFailure_ = verdict.text;
            lastQueued_ = queued;
            return false;
        }
    }
    return false;
}

// The sink is optional; without one nothing is reported.
void FeedbackClient::reportSent(const std::string& type) const {
    if (events_) events_->event(Events::feedback_sent, "", {{"type", type}});
}

// Takes no lock, so callers hold mutex_ while they use the list. Sorting by name gives the oldest
// first, thanks to the time stamp enqueue() puts in front.
std::vector<std::filesystem::path> FeedbackClient::queuedFiles() const {
    std::vector<std::filesystem::path> files;
    if (!outbox_) return files;
    std::error_code ec;
    // The error_code forms do not throw: a missing folder gives an empty list, and an error midway
    // ends the walk with what was found so far.
    for (std::filesystem::directory_iterator it(*outbox_, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    return files;
}

std::size_t FeedbackClient::queuedCount() const {
    std::lock_guard lock(mutex_);
    return queuedFiles().size();
}

bool FeedbackClient::enqueue(const Json& body) {
    if (!outbox_) return false;
    const std::string bytes = compactJSONText(body);
    std::lock_guard lock(mutex_);
    // The outbox holds e-mail addresses and messages: private from the first byte.
    PrivateFiles::createFolders(*outbox_);
    char stamp[32];
    // Milliseconds padded with zeros to 13 digits, so that order by name is order by time: 12.345
    // seconds gives "0000000012345". The random part keeps apart two messages stamped with the
    // same millisecond.
    std::snprintf(stamp, sizeof stamp, "%013.0f", std::round(clock_.now() * 1000.0));
    const auto file =
        *outbox_ / (std::string(stamp) + "-" + hexEncode(secureRandomBytes(4)) + ".json");
    if (!PrivateFiles::writeAtomically(file, bytes)) return false;
    auto files = queuedFiles();
    // Removes the oldest files beyond the limit, the new one included in the count: with two too
    // many, i takes 0 and 1. Adding to i rather than subtracting from size() avoids unsigned
    // wraparound when there are fewer files than kOutboxMax.
    for (std::size_t i = 0; i + kOutboxMax < files.size(); ++i) {
        std::error_code ec;
        std::filesystem::remove(files[i], ec);
    }
    return true;
}

void FeedbackClient::dropQueued(const std::string& email, const std::string& message) {
    std::lock_guard lock(mutex_);
    for (const auto& file : queuedFiles()) {
        const auto bytes = lumaren::platform::FileIO::read(file);
        // An unreadable or malformed file is left alone here; resendQueued() is what discards
        // those.
        if (!bytes) continue;
        const auto body = parseJSON(*bytes);
        if (!body || !body->is_object()) continue;
        const auto e = body->find("email");
        const auto m = body->find("message");
        // Address and message must both be equal; type, log and context are not compared, and each
        // matching file is removed.
        if (e != body->end() && e->is_string() && *e == email && m != body->end() &&
            m->is_string() && *m == message) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
    }
}

int FeedbackClient::resendQueued() {
    std::vector<std::string> sentTypes;
    {
        // Held across the requests so two passes never send one file twice.
        std::lock_guard lock(mutex_);
        for (const auto& file : queuedFiles()) {
            std::error_code ec;
            const auto bytes = lumaren::platform::FileIO::read(file);
            auto body = bytes ? parseJSON(*bytes) : std::nullopt;
            // A file that cannot be read or parsed can never be sent, so it is removed instead of
            // being met again on every pass.
            if (!body || !body->is_object()) {
                std::filesystem::remove(file, ec);
                continue;
            }
            Json context = body->contains("context") && (*body)["context"].is_object()
                               ? (*body)["context"]
                               : Json::object();
            // Marks the copy being sent as a resend; the file on disk is not rewritten. A context
            // that is not an object is replaced, as it could not hold the mark.
            context["resent"] = true;
            (*body)["context"] = std::move(context);
            const Verdict verdict = post(*body);
            // The service is likely unavailable for the rest too, so the pass ends and this file
            // and the later ones keep their place.
            if (verdict.kind == Verdict::Kind::retryLater) break;
            if (verdict.kind == Verdict::Kind::delivered) {
                const auto type = body->find("type");
                sentTypes.push_back(type != body->end() && type->is_string()
                                        ? type->get<std::string>()
                                        : std::string("bug"));
            }
            // Reached for delivered and rejected messages alike, since a rejected one would be
            // refused again.
            std::filesystem::remove(file, ec);
        }
    }
    // Reported outside the lock: the sink may take its own.
    for (const auto& type : sentTypes) reportSent(type);
    // Counts deliveries only, not files discarded or rejected.
    return static_cast<int>(sentTypes.size());
}

}  // namespace vy
