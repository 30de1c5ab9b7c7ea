/*
 * Turns a usage event into one line of JSON and appends it to a file that rotates by size, then
 * serves the file's end or newest part back. event() cleans the payload to plain JSON, passes it
 * through filtered(), shows the result to the observer and only then stamps and writes it. One
 * mutex covers rotation, append and the reads in tail() and read(), a second covers just the
 * observer. Failures on the way to disk drop the line silently, so callers never learn of them.
 */
#include "VyCore/EventLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "Platform/Runtime/Paths.hpp"
#include "VyCore/PrivateFiles.hpp"
#include "VyCore/Text.hpp"

namespace vy {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::optional<std::string> readWhole(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return out;
}

// Walks arrays and objects recursively, so one NaN at any depth makes the whole value fail.
bool allFinite(const Json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const auto& element : value)
            if (!allFinite(element)) return false;
    return true;
}

// write() may accept only part of the bytes, so the loop continues from where the last call
// stopped.
bool writeWhole(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

EventLog::EventLog(std::optional<fs::path> url, std::int64_t maxBytes, Clock now)
    : url_(std::move(url)), maxBytes_(maxBytes), now_(std::move(now)) {
    if (url_) PrivateFiles::createFolders(url_->parent_path());
}

std::optional<fs::path> EventLog::groupFile(const std::string& name, const std::string& group) {
    // The group names one folder under the data home: nothing that climbs out of it.
    if (group.empty() || group.find('/') != std::string::npos ||
        group.find("..") != std::string::npos)
        return std::nullopt;
    return lumaren::platform::Paths::dataHome() / group / "Library" / "Logs" / name;
}

std::string EventLog::isoTime(EventValue::TimePoint time) {
    // Flooring drops the fraction: 09:05:03.9 is written as 09:05:03Z.
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Recurses through lists and maps, so nested time points become text as well.
Json EventLog::clean(const EventValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, EventValue::TimePoint>) {
                return isoTime(v);
            } else if constexpr (std::is_same_v<T, EventValue::Array>) {
                Json out = Json::array();
                for (const auto& element : v) out.push_back(clean(element));
                return out;
            } else if constexpr (std::is_same_v<T, EventValue::Map>) {
                Json out = Json::object();
                for (const auto& [key, element] : v) out[key] = clean(element);
                return out;
            } else if constexpr (std::is_same_v<T, EventValue::Other>) {
                return v.description;
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Invalid UTF-8 would make the line unwritable; it is replaced instead.
                return Text::decodeUTF8(v);
            } else {
                return v;
            }
        },
        value.value);
}

void EventLog::setOnEvent(Observer observer) {
    std::lock_guard lock(observerMutex_);
    onEvent_ = std::move(observer);
}

// Appends to the whole file name, so "a.log" gives "a.log.1". It dereferences url_, so callers
// must first check that there is a file.
fs::path EventLog::older() const {
    auto path = *url_;
    path += ".1";
    return path;
}

void EventLog::event(Events name, const Payload& payload) {
    Json cleaned = Json::object();
    for (const auto& [key, value] : payload) cleaned[key] = clean(value);
    // Filtering comes before "t", "ev" and "pid" are added, since no catalogue entry lists those
    // keys and they would be dropped.
    Json object = filtered(name, cleaned);
    Observer observer;
    {
        // The observer is copied out and called without the lock, so it may itself call
        // setOnEvent() without deadlock.
        std::lock_guard lock(observerMutex_);
        observer = onEvent_;
    }
    if (observer) observer(name, object);
    if (!url_) return;
    object["t"] = isoTime(now_ ? now_() : std::chrono::system_clock::now());
    object["ev"] = std::string(eventName(name));
    object["pid"] = static_cast<std::int64_t>(::getpid());
    // JSON has no spelling for NaN or infinity: such an object is not written at all.
    if (!allFinite(object)) return;
    std::string line;
    // dump() throws on a string that is not valid UTF-8; the event is then lost rather than the
    // caller interrupted.
    try {
        line = object.dump() + "\n";
    } catch (const Json::exception&) {
        return;
    }

    std::lock_guard lock(mutex_);
    struct stat st {};
    // Rotates before the write would pass the limit: with maxBytes_ 1000 and 950 bytes on file, a
    // 50-byte line still fits, a 51-byte one starts a new file.
    if (::stat(url_->c_str(), &st) == 0 &&
        static_cast<std::int64_t>(st.st_size) + static_cast<std::int64_t>(line.size()) >
            maxBytes_) {
        const auto old = older();
        ::unlink(old.c_str());
        std::rename(url_->c_str(), old.c_str());
    }
    PrivateFiles::createFolders(url_->parent_path());
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // if the path itself is a symbolic link.
    const int fd =
        ::open(url_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    writeWhole(fd, line);
    ::close(fd);
}

std::string EventLog::tail(std::int64_t maxBytes) const {
    if (!url_ || maxBytes < 0) return {};
    std::lock_guard lock(mutex_);
    std::string content = readWhole(*url_).value_or("");
    const auto n = static_cast<std::size_t>(maxBytes);
    if (content.size() < n && n > 0)
        if (auto old = readWhole(older())) content = *old + content;
    // The cut usually lands inside a line, so the rest of that line goes too: of 120 bytes with n
    // at 100, the first 20 are erased, then everything through the next newline.
    if (content.size() > n) {
        content.erase(0, content.size() - n);
        if (const auto lf = content.find('\n'); lf != std::string::npos) content.erase(0, lf + 1);
    }
    return Text::decodeUTF8(content);
}

// Counts the current file only, not the older generation.
std::int64_t EventLog::size() const {
    if (!url_) return 0;
    struct stat st {};
    if (::stat(url_->c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::pair<std::string, std::int64_t> EventLog::read(std::int64_t since) const {
    if (!url_) return {std::string(), 0};
    std::lock_guard lock(mutex_);
    const std::string content = readWhole(*url_).value_or("");
    const auto length = static_cast<std::int64_t>(content.size());
    // An offset beyond the end means the file was rotated: since 500 against a length of 120 reads
    // from 0. The returned length counts raw bytes on disk, not the decoded text, so it stays
    // valid as the next offset.
    const std::int64_t start = (since < 0 || length < since) ? 0 : since;
    return {Text::decodeUTF8(std::string_view(content).substr(static_cast<std::size_t>(start))),
            length};
}

}  // namespace vy
