#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "Platform/Runtime/Clock.hpp"

namespace lumaren::sim {

// What the machine did, as records {seq, t, pid, kind, ...}: the latest ones kept in memory for
// tests in the same process, every one appended to events.jsonl for everyone else. Sequence
// numbers go on from the file's last record, so `lumaren-sim events --since` works across
// processes. The file moves to events.jsonl.1 once it grows past a size, so the two together
// hold the recent history and never grow without bound. Thread-safe.
class SimEventLog {
public:
    // Records kept in memory; older ones are only in the file.
    static constexpr std::size_t kMemoryRecords = 4096;
    // events.jsonl is rotated when a record would take it past this.
    static constexpr std::uintmax_t kRotateBytes = 4u << 20;

    SimEventLog(platform::Clock& clock, std::int64_t pid,
                std::optional<std::filesystem::path> file);
    ~SimEventLog();
    SimEventLog(const SimEventLog&) = delete;
    SimEventLog& operator=(const SimEventLog&) = delete;

    void record(const std::string& kind, nlohmann::json fields = nlohmann::json::object());

    // This process's records kept in memory with a sequence number above `seq`.
    std::vector<nlohmann::json> since(std::uint64_t seq = 0) const;
    std::vector<nlohmann::json> ofKind(const std::string& kind) const;
    // Waits, at most `seconds` of real time, until this process has recorded one of `kind` with a
    // sequence number above `seq`: the first such record kept in memory, or none. For tests and
    // helpers in the same process that act once the machine has done something.
    std::optional<nlohmann::json> awaitRecord(const std::string& kind, std::uint64_t seq,
                                              double seconds) const;

    // Where a log file's older records go when it is rotated.
    static std::filesystem::path archiveOf(const std::filesystem::path& file);
    // The records of a log file (its archive first) with a sequence number above `seq`;
    // unreadable lines are skipped.
    static std::vector<nlohmann::json> readFile(const std::filesystem::path& file,
                                                std::uint64_t seq = 0);

private:
    struct Kept {
        std::uint64_t seq;
        std::string kind;
        std::string line;
    };
    void openFile();
    // Appends under the file lock, numbering the record after the file's last one; returns it
    // as written.
    std::string appendLocked(nlohmann::json& fields);
    bool rotateLocked(const std::string& line);

    platform::Clock& clock_;
    const std::int64_t pid_;
    const std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::deque<Kept> kept_;
    std::uint64_t seq_ = 0;
    int fd_ = -1;
    // The file's size after this process's last write: another size means someone else wrote.
    std::optional<off_t> knownSize_;
};

// Reads an event log file from the start of its archive and follows it as it grows and
// rotates: each next() returns the whole records written since the last call, oldest first,
// each once, with a sequence number above the one given at the start.
class EventFileReader {
public:
    EventFileReader(std::filesystem::path file, std::uint64_t since);
    ~EventFileReader();
    EventFileReader(const EventFileReader&) = delete;
    EventFileReader& operator=(const EventFileReader&) = delete;

    std::vector<nlohmann::json> next();
    // The same, handing each record over as it is read.
    void next(const std::function<void(nlohmann::json&)>& each);
    // The lowest sequence number the first next() found: records below it were rotated away.
    std::optional<std::uint64_t> firstSeen() const { return firstSeen_; }

private:
    using Each = std::function<void(nlohmann::json&)>;
    void readFrom(int fd, std::string& partial, const Each& each);
    void take(const std::string& line, const Each& each);

    const std::filesystem::path file_;
    std::uint64_t last_;
    int fd_ = -1;
    std::string partial_;
    bool started_ = false;
    std::optional<std::uint64_t> firstSeen_;
};

// A record's field and the value it must hold, from "<field>=<value>": the value as the record
// would hold it, JSON when it reads as JSON (a number, true, false), else the text itself. None
// for a word without a field name and "=".
using FieldCondition = std::pair<std::string, nlohmann::json>;
std::optional<FieldCondition> fieldCondition(const std::string& word);
// Whether the record is of `kind` and holds every field's value.
bool recordMatches(const nlohmann::json& record, const std::string& kind,
                   const std::vector<FieldCondition>& fields);

// Follows an event log file past record `since` as it grows and rotates, woken by the file
// system (never by polling), and hands each record to `wanted` in order until it takes one or
// `seconds` pass: the record taken, or none. One reader, however many records go by, so a
// waiter never falls behind a writer that logs faster than it could look one up at a time.
// An error only when the log's folder can't be watched.
tl::expected<std::optional<nlohmann::json>, std::string> waitForRecord(
    const std::filesystem::path& file, std::uint64_t since, double seconds,
    const std::function<bool(const nlohmann::json&)>& wanted);

}  // namespace lumaren::sim
