#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace vy {

// The service layer's plain-text log file: one line per entry, "<yyyy-MM-dd HH:mm:ss.SSS>
// [<level>] <message>" in local time, appended through the serial queue "lumaren.log". When the
// file grows past `maxBytes` it is cut down to its last `keepBytes` bytes, written whole in its
// place (a crash meanwhile leaves the old file or the cut one).
class AppLog {
public:
    using LineObserver = std::function<void(const std::string& level, const std::string& message)>;

    // Values of the app.
    static constexpr std::size_t kMaxBytes = 20 * 1024 * 1024;
    static constexpr std::size_t kKeepBytes = 8 * 1024 * 1024;

    // Creates the file's folder (the file itself comes with the first line).
    AppLog(std::filesystem::path file, lumaren::platform::Clock& clock,
           std::size_t maxBytes = kMaxBytes, std::size_t keepBytes = kKeepBytes);
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    // Appends one line and returns once it is in the file (or dropped: file errors are silent).
    // Not to be called from the log's own queue.
    void write(const std::string& level, const std::string& message);
    void info(const std::string& message) { write("INFO", message); }
    void error(const std::string& message) { write("ERROR", message); }

    // The last `count` bytes of the file, decoded with replacement; empty when unreadable.
    std::string tail(std::size_t count);

    // Called on the writer's thread with each entry, before it is written.
    void setOnLine(LineObserver observer);

    const std::filesystem::path& file() const { return file_; }

    // The time stamp of a line for `secondsSince1970`, in the local time zone.
    static std::string timestamp(double secondsSince1970);

private:
    void append(const std::string& line);
    void cut();

    const std::filesystem::path file_;
    lumaren::platform::Clock& clock_;
    const std::size_t maxBytes_;
    const std::size_t keepBytes_;
    std::mutex observerMutex_;
    LineObserver onLine_;
    lumaren::platform::SerialQueue queue_{"lumaren.log"};
};

}  // namespace vy
