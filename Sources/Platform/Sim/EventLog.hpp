#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Clock.hpp"

namespace lumaren::sim {

// What the machine did, as records {seq, t, pid, kind, ...}: kept in memory for tests in the
// same process and appended to events.jsonl for everyone else. Sequence numbers go on from the
// file's last record, so `lumaren-sim events --since` works across processes. Thread-safe.
class EventLog {
public:
    EventLog(platform::Clock& clock, std::int64_t pid, std::optional<std::filesystem::path> file);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void record(const std::string& kind, nlohmann::json fields = nlohmann::json::object());

    // This process's records with a sequence number above `seq`.
    std::vector<nlohmann::json> since(std::uint64_t seq = 0) const;
    std::vector<nlohmann::json> ofKind(const std::string& kind) const;

    // The records of a log file with a sequence number above `seq`; unreadable lines are skipped.
    static std::vector<nlohmann::json> readFile(const std::filesystem::path& file,
                                                std::uint64_t seq = 0);

private:
    platform::Clock& clock_;
    const std::int64_t pid_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> records_;
    std::uint64_t seq_ = 0;
    int fd_ = -1;
};

}  // namespace lumaren::sim
