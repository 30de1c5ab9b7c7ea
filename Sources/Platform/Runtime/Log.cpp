/*
 * Formats log lines and sends each to up to three places: a bounded in-memory list of this
 * process's lines, stderr when the level reaches a threshold, and a file that rotates to a `.1`
 * sibling. One process-wide `Sink` holds the state these share, and `Log`'s functions take its
 * mutex before touching it. The file is opened on the first write, and after a failed open it
 * isn't tried again until a path is set. Reading back goes to the files on disk, so it can also
 * return lines of earlier runs.
 */
#include "Platform/Runtime/Log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Paths.hpp"

namespace lumaren::platform {

namespace {

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::notice:
            return "notice";
        case LogLevel::error:
            return "error";
        case LogLevel::fault:
            return "fault";
    }
    return "info";
}

// The methods take no lock themselves: the caller holds `mutex`. It isn't recursive, so nothing
// called from here may log.
struct Sink {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
    int fd = -1;
    // Keeps `openFile` from retrying on every line; only `setFilePath` clears it.
    bool fileFailed = false;
    bool toStderr = true;
    LogLevel stderrLevel = LogLevel::info;
    // This process's own lines, newest last, within kProcessLinesBytes.
    std::deque<std::string> recent;
    std::size_t recentBytes = 0;

    void remember(std::string line) {
        // Counted before the move, which leaves `line` with no dependable size.
        recentBytes += line.size();
        recent.push_back(std::move(line));
        // The oldest lines go first. A single line longer than the bound is dropped as well, which
        // leaves the list empty.
        while (recentBytes > Log::kProcessLinesBytes && !recent.empty()) {
            recentBytes -= recent.front().size();
            recent.pop_front();
        }
    }

    // Runs once, at the first `sink()` call, so later changes to the environment have no effect.
    Sink() {
        if (const char* v = std::getenv("LUMAREN_LOG_STDERR"); v && std::string(v) == "0")
            toStderr = false;
        if (const char* v = std::getenv("LUMAREN_LOG_LEVEL")) {
            const std::string s(v);
            // An unknown name leaves the threshold at info. The loop needs the levels numbered
            // without gaps from 0 to `fault`.
            for (int l = 0; l <= static_cast<int>(LogLevel::fault); ++l)
                if (s == levelName(static_cast<LogLevel>(l)))
                    stderrLevel = static_cast<LogLevel>(l);
        }
    }

    std::filesystem::path currentPath() {
        // Resolved on first use, so a path set earlier takes the default's place.
        if (!path) path = Paths::stateHome() / "lumaren" / "log" / "app.log";
        return *path;
    }

    void openFile() {
        if (fd >= 0 || fileFailed) return;
        const auto p = currentPath();
        // `open` creates the file but not its folder.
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

    // Runs after a write, so the line that crosses the limit stays in the old generation.
    void rotateIfNeeded() {
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) return;
        if (static_cast<std::uintmax_t>(st.st_size) < Log::kMaxFileBytes) return;
        close(fd);
        // `openFile` returns at once while `fd` is not negative.
        fd = -1;
        const auto p = currentPath();
        auto old = p;
        old += ".1";
        // Replaces an earlier `.1`, so one old generation is kept. If the rename fails, the same
        // file is reopened and the next write tries again.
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
    // Milliseconds past the whole second: a count of 5042 leaves 42, printed as `.042`.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}

// The length of the well-formed UTF-8 sequence at the start of `s` (at least 2 bytes long by
// its lead), or 0 when it is not one.
std::size_t utf8Sequence(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        // A continuation byte (80 to BF), C0, C1, or F5 and above can't lead a sequence.
        return 0;
    }
    // The size is tested first, so a sequence cut short is never read past its end. For E2 82 AC
    // the length is 3, 82 is within 80 to BF, and the loop checks AC.
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string Log::printable(std::string_view text) {
    const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
    if (std::all_of(text.begin(), text.end(),
                    [&](char c) { return plain(static_cast<unsigned char>(c)); }))
        return std::string(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plain(c)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const auto length = utf8Sequence(text.substr(i))) {
                // C1 controls (U+0080 to U+009F) act as escapes on some terminals.
                const auto second = static_cast<unsigned char>(text[i + 1]);
                if (c == 0xC2 && second <= 0x9F) {
                    out += "\\u00";
                    out += kHex[second >> 4];
                    out += kHex[second & 0xF];
                } else {
                    out.append(text.substr(i, length));
                }
                i += length;
                continue;
            }
        }
        // Left here are other control bytes, DEL and bytes that begin no well-formed sequence.
        // Only one byte is consumed, so what follows a bad lead is still read: E2 41 gives
        // `\xe2A`.
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        ++i;
    }
    return out;
}

void Log::write(LogLevel level, const std::string& message) const {
    const std::string pid = std::to_string(::getpid());
    // Escaped here, where every line passes: a name or an address from outside can neither end
    // the line and forge the next nor reach a terminal as an escape sequence, on stderr, in the
    // file or in a report that quotes it.
    std::string line = timestamp() + " [" + pid + "] [" + kSubsystem + ":" + printable(category_) +
                       "] " + levelName(level) + ": " + printable(message) + "\n";
    auto& s = sink();
    // The line was built before the lock, so lines of two threads may be stored out of timestamp
    // order.
    std::lock_guard lock(s.mutex);
    s.remember(line.substr(0, line.size() - 1));
    // The threshold applies to stderr alone; the list and the file get every level.
    if (s.toStderr && level >= s.stderrLevel) std::fwrite(line.data(), 1, line.size(), stderr);
    s.openFile();
    if (s.fd >= 0) {
        // One call for the whole line; O_APPEND puts it at the file's current end, even when
        // another process has added to it.
        [[maybe_unused]] auto n = ::write(s.fd, line.data(), line.size());
        s.rotateIfNeeded();
    }
}

std::filesystem::path Log::filePath() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    return s.currentPath();
}

// Opens nothing: the next write does, and clearing `fileFailed` gives the new path its own
// attempt.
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

// Returns the newest `maxLines` lines, oldest first: `.1` is read before the current file, and the
// front is dropped once there are too many. `filePath` has released the lock by then, so reading
// doesn't hold up writers.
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
        // A file that can't be read, such as `.1` before the first rotation, adds no lines.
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
