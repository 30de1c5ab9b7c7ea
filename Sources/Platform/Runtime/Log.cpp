#include "Log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>

#include "FileIO.hpp"
#include "Paths.hpp"

namespace lumaren::platform {

namespace {

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "info";
}

struct Sink {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
    int fd = -1;
    bool fileFailed = false;
    bool toStderr = true;
    LogLevel stderrLevel = LogLevel::info;
    // This process's own lines, newest last, within kProcessLinesBytes.
    std::deque<std::string> recent;
    std::size_t recentBytes = 0;

    void remember(std::string line) {
        recentBytes += line.size();
        recent.push_back(std::move(line));
        while (recentBytes > Log::kProcessLinesBytes && !recent.empty()) {
            recentBytes -= recent.front().size();
            recent.pop_front();
        }
    }

    Sink() {
        if (const char* v = std::getenv("LUMAREN_LOG_STDERR"); v && std::string(v) == "0")
            toStderr = false;
        if (const char* v = std::getenv("LUMAREN_LOG_LEVEL")) {
            const std::string s(v);
            for (int l = 0; l <= static_cast<int>(LogLevel::fault); ++l)
                if (s == levelName(static_cast<LogLevel>(l))) stderrLevel = static_cast<LogLevel>(l);
        }
    }

    std::filesystem::path currentPath() {
        if (!path) path = Paths::stateHome() / "lumaren" / "log" / "app.log";
        return *path;
    }

    void openFile() {
        if (fd >= 0 || fileFailed) return;
        const auto p = currentPath();
        if (!Paths::ensurePrivateDirectory(p.parent_path(), false)) {
            fileFailed = true;
            return;
        }
        // Never waits on a pipe put in the file's place, nor writes into a device.
        fd = open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                  0600);
        struct stat st {};
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) fileFailed = true;
    }

    void rotateIfNeeded() {
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) return;
        if (static_cast<std::uintmax_t>(st.st_size) < Log::kMaxFileBytes) return;
        close(fd);
        fd = -1;
        const auto p = currentPath();
        auto old = p;
        old += ".1";
        std::rename(p.c_str(), old.c_str());
        openFile();
    }
};

Sink& sink() {
    static Sink* s = new Sink;  // outlives every thread that might still log at exit
    return *s;
}

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}

}  // namespace

void Log::write(LogLevel level, const std::string& message) const {
    const std::string pid = std::to_string(::getpid());
    std::string line = timestamp() + " [" + pid + "] [" + kSubsystem + ":" + category_ + "] " +
                       levelName(level) + ": " + message + "\n";
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.remember(line.substr(0, line.size() - 1));
    if (s.toStderr && level >= s.stderrLevel) std::fwrite(line.data(), 1, line.size(), stderr);
    s.openFile();
    if (s.fd >= 0) {
        [[maybe_unused]] auto n = ::write(s.fd, line.data(), line.size());
        s.rotateIfNeeded();
    }
}

std::filesystem::path Log::filePath() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    return s.currentPath();
}

void Log::setFilePath(std::filesystem::path path) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
    s.fileFailed = false;
    s.path = std::move(path);
}

std::vector<std::string> Log::processLines() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    return {s.recent.begin(), s.recent.end()};
}

std::vector<std::string> Log::readBack(std::size_t maxLines) {
    const auto p = filePath();
    auto old = p;
    old += ".1";
    std::deque<std::string> lines;
    for (const auto& file : {old, p}) {
        // Each generation ends near kMaxFileBytes; a file grown far past it by someone else
        // gives only its end.
        constexpr std::size_t kReadLimit = 2 * kMaxFileBytes;
        const auto bytes = FileIO::readTail(file, kReadLimit);
        if (!bytes) continue;
        std::istringstream in(*bytes);
        std::string line;
        if (bytes->size() == kReadLimit) std::getline(in, line);  // a line cut in two
        while (std::getline(in, line)) {
            lines.push_back(std::move(line));
            if (lines.size() > maxLines) lines.pop_front();
        }
    }
    return {lines.begin(), lines.end()};
}

}  // namespace lumaren::platform
