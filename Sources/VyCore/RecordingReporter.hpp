#pragma once

#include <mutex>
#include <vector>

#include "VyCore/EventReporting.hpp"

namespace vy {

// Keeps every event in memory as it was reported: no filtering, no message rule, no tags.
class RecordingReporter final : public EventReporting {
public:
    struct Entry {
        std::string name;
        std::string message;
        nlohmann::json payload;
    };

    using EventReporting::event;
    void event(Events event, const std::string& message, const nlohmann::json& payload,
               const std::vector<std::string>& tags) override;

    std::vector<Entry> entries() const;
    std::vector<std::string> names() const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace vy
