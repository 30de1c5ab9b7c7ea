/*
 * Appends each reported event to a list under a mutex and hands out copies, so callers can go
 * through them while other threads keep reporting.
 */
#include "VyCore/RecordingReporter.hpp"

namespace vy {

void RecordingReporter::event(Events event, const std::string& message,
                              const nlohmann::json& payload, const std::vector<std::string>&) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::string(eventName(event)), message, payload});
}

std::vector<RecordingReporter::Entry> RecordingReporter::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// In order of reporting, with repeated names kept.
std::vector<std::string> RecordingReporter::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
}

}  // namespace vy
