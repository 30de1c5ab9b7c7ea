/*
 * Appends time-stamped lines to a log file and keeps its size bounded. Appending, cutting and
 * reading back all run on one serial queue, so a reader never meets a half-written line or a cut
 * in progress. The observer is the only state guarded by a mutex instead, and it runs on the
 * caller's thread.
 */
#include "VyCore/AppLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

#include "Platform/Runtime/FileIO.hpp"
#include "VyCore/PrivateFiles.hpp"
#include "VyCore/Text.hpp"

namespace vy {

AppLog::AppLog(std::filesystem::path file, lumaren::platform::Clock& clock, std::size_t maxBytes,
               std::size_t keepBytes)
    : file_(std::move(file)), clock_(clock), maxBytes_(maxBytes), keepBytes_(keepBytes) {
    PrivateFiles::createFolders(file_.parent_path());
    // A cut that a crash interrupted leaves its temporary file; nobody else would remove it.
    lumaren::platform::FileIO::sweepLeftovers(file_.parent_path());
}

std::string AppLog::timestamp(double secondsSince1970) {
    // Rounding to whole milliseconds first lets 1.9996 carry into second 2 with .000 instead of
    // printing .1000.
    const auto millis = static_cast<std::int64_t>(std::llround(secondsSince1970 * 1000.0));
    std::int64_t seconds = millis / 1000;
    std::int64_t ms = millis % 1000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1500 ms gives -1 and
    // -500, corrected to -2 and 500.
    if (ms < 0) {
        ms += 1000;
        seconds -= 1;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    return text;
}

void AppLog::setOnLine(LineObserver observer) {
    std::lock_guard lock(observerMutex_);
    onLine_ = std::move(observer);
}

void AppLog::write(const std::string& level, const std::string& message) {
    LineObserver observer;
    {
        std::lock_guard lock(observerMutex_);
        // Called from a copy outside the lock, so an observer may itself call setOnLine() without
        // deadlock.
        observer = onLine_;
    }
    if (observer) observer(level, message);
    const std::string line = timestamp(clock_.now()) + " [" + level + "] " + message + "\n";
    queue_.sync([&] { append(line); });
}

void AppLog::append(const std::string& line) {
    // The log holds usage details: it is the user's alone. Never waits on a pipe in its place.
    const int fd = open(file_.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return;
    // Anything but a regular file is refused, since the size check and the cut make sense only for
    // one.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const off_t end = lseek(fd, 0, SEEK_END);
    close(fd);
    // The sign test comes before the cast: a failed lseek's -1 would turn into a huge size and
    // trigger a cut.
    if (end > 0 && static_cast<std::size_t>(end) > maxBytes_) cut();
}

// `keepBytes_` must stay well below `maxBytes_`, or nearly every line would rewrite the file. The
// defaults leave 12 MiB of growth between cuts.
void AppLog::cut() {
    // The kept tail replaces the file whole: a crash meanwhile leaves the old log or the new
    // one, never a truncated file.
    const auto kept = lumaren::platform::FileIO::readTail(file_, keepBytes_);
    if (!kept) return;
    (void)lumaren::platform::FileIO::writeAtomically(file_, *kept, 0600);
}

std::string AppLog::tail(std::size_t count) {
    return queue_.syncResult([&]() -> std::string {
        if (count == 0) return {};
        const auto bytes = lumaren::platform::FileIO::readTail(file_, count);
        if (!bytes) return {};
        return Text::decodeUTF8(*bytes);
    });
}

}  // namespace vy
