#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "VyCore/Events.hpp"

namespace vy {

// A value handed to the event log: a point in time, a list, a string-keyed map, a number, a
// string, or anything else, which the log writes as its description.
struct EventValue {
    using TimePoint = std::chrono::system_clock::time_point;
    using Array = std::vector<EventValue>;
    using Map = std::map<std::string, EventValue>;
    struct Other {
        std::string description;
    };
    std::variant<TimePoint, Array, Map, bool, std::int64_t, std::uint64_t, double, std::string,
                 Other>
        value;

    EventValue(TimePoint t) : value(t) {}
    EventValue(Array a) : value(std::move(a)) {}
    EventValue(Map m) : value(std::move(m)) {}
    EventValue(bool b) : value(b) {}
    EventValue(int i) : value(std::int64_t{i}) {}
    EventValue(std::int64_t i) : value(i) {}
    EventValue(std::uint64_t u) : value(u) {}
    EventValue(double d) : value(d) {}
    EventValue(std::string s) : value(std::move(s)) {}
    EventValue(const char* s) : value(std::string(s)) {}
    EventValue(Other o) : value(std::move(o)) {}
};

// Appends usage events, filtered by the event catalogue, to a file of JSON lines with one older
// generation (the path with ".1" appended), and reads it back. The file is personal data: 0600
// in a 0700 folder. Every file error is swallowed. Safe from any thread.
class EventLog {
public:
    using Payload = std::map<std::string, EventValue>;
    using Clock = std::function<EventValue::TimePoint()>;
    using Observer = std::function<void(Events, const nlohmann::json&)>;

    // Without a file the log keeps nothing and reads answer empty.
    EventLog(std::optional<std::filesystem::path> url, std::int64_t maxBytes, Clock now);

    // `name` in the folder Library/Logs of the application group's shared folder
    // ($XDG_DATA_HOME/<group>); none for an empty group or one that would leave that folder.
    static std::optional<std::filesystem::path> groupFile(const std::string& name,
                                                          const std::string& group);
    // The value as JSON: time points as ISO 8601 UTC text, other values as their description.
    static nlohmann::json clean(const EventValue& value);
    // "2024-01-02T09:05:03Z".
    static std::string isoTime(EventValue::TimePoint time);

    // Records one event: cleaned, filtered, handed to the observer, then written with "t",
    // "ev" and "pid". A payload holding a number that is not finite writes nothing.
    void event(Events name, const Payload& payload);
    // The newest whole lines, about `maxBytes` at most, older generation first.
    std::string tail(std::int64_t maxBytes) const;
    std::int64_t size() const;
    // What was appended since `offset`, and the offset to pass next time (after a rotation,
    // everything the current file holds).
    std::pair<std::string, std::int64_t> read(std::int64_t since) const;

    void setOnEvent(Observer observer);
    const std::optional<std::filesystem::path>& url() const { return url_; }

private:
    std::filesystem::path older() const;

    const std::optional<std::filesystem::path> url_;
    const std::int64_t maxBytes_;
    const Clock now_;
    mutable std::mutex mutex_;  // appends and reads of the file
    mutable std::mutex observerMutex_;
    Observer onEvent_;
};

}  // namespace vy
