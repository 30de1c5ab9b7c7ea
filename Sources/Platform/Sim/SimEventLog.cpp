#include "Platform/Sim/SimEventLog.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "Platform/Runtime/JsonText.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren::sim {

namespace {

const platform::Log& eventLogLog() {
    static const platform::Log l("sim");
    return l;
}

// Opens a log file, never waiting on a FIFO or a device put in its place: those are refused.
int openRegular(const std::filesystem::path& file, int flags) {
    const int fd = open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<std::uint64_t> sequenceOf(std::string_view line) {
    auto record = platform::JsonText::parseBounded(line, false);
    if (!record.is_object()) return std::nullopt;
    auto it = record.find("seq");
    if (it == record.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// The sequence number of the file's last whole record, reading back from its end only as far
// as that record.
std::uint64_t lastSequence(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    constexpr off_t kChunk = 64 * 1024;
    std::string text;  // the bytes from `from` up to the lines already looked at
    off_t from = st.st_size;
    while (from > 0) {
        const off_t start = std::max<off_t>(0, from - kChunk);
        std::string chunk(static_cast<std::size_t>(from - start), '\0');
        if (pread(fd, chunk.data(), chunk.size(), start) != static_cast<ssize_t>(chunk.size()))
            return 0;
        text.insert(0, chunk);
        from = start;
        std::size_t end = text.size();
        while (end > 0) {
            const auto newline = text.rfind('\n', end - 1);
            if (newline == std::string::npos) break;
            if (auto seq =
                    sequenceOf(std::string_view(text).substr(newline + 1, end - newline - 1)))
                return *seq;
            end = newline;
        }
        // What is left begins a line only at the start of the file.
        if (from == 0) return sequenceOf(std::string_view(text).substr(0, end)).value_or(0);
        text.resize(end);
    }
    return 0;
}

std::uint64_t lastSequenceOf(const std::filesystem::path& file) {
    const int fd = openRegular(file, O_RDONLY);
    if (fd < 0) return 0;
    const auto seq = lastSequence(fd);
    close(fd);
    return seq;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Whether a file of `size` bytes ends inside a line: a write cut short (a full disk, a killed
// writer) left part of a record, which the next one must not be glued onto.
bool endsMidLine(int fd, off_t size) {
    char last = '\n';
    return size > 0 && pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

SimEventLog::SimEventLog(platform::Clock& clock, std::int64_t pid,
                         std::optional<std::filesystem::path> file)
    : clock_(clock), pid_(pid), file_(std::move(file)) {
    if (file_) openFile();
}

SimEventLog::~SimEventLog() {
    if (fd_ >= 0) close(fd_);
}

std::filesystem::path SimEventLog::archiveOf(const std::filesystem::path& file) {
    auto archive = file;
    archive += ".1";
    return archive;
}

void SimEventLog::openFile() {
    fd_ = openRegular(*file_, O_RDWR | O_CREAT | O_APPEND);
    if (fd_ < 0)
        eventLogLog().error("can't open the event log ", file_->string(), ": ",
                            std::strerror(errno));
    knownSize_.reset();
}

void SimEventLog::record(const std::string& kind, nlohmann::json fields) {
    if (!fields.is_object()) fields = nlohmann::json::object();
    {
        std::lock_guard lock(mutex_);
        fields["t"] = clock_.now();
        fields["pid"] = pid_;
        fields["kind"] = kind;
        std::string line;
        if (fd_ >= 0) {
            line = appendLocked(fields);
        } else {
            fields["seq"] = ++seq_;
            line = fields.dump();
        }
        kept_.push_back({seq_, kind, std::move(line)});
        if (kept_.size() > kMemoryRecords) kept_.pop_front();
    }
    recorded_.notify_all();
}

std::optional<nlohmann::json> SimEventLog::awaitRecord(const std::string& kind, std::uint64_t seq,
                                                       double seconds) const {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    recorded_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        for (const auto& r : kept_)
            if (r.seq > seq && r.kind == kind) {
                found = nlohmann::json::parse(r.line);
                return true;
            }
        return false;
    });
    return found;
}

std::string SimEventLog::appendLocked(nlohmann::json& fields) {
    // The file lock is taken on the file under the log's name: after another process rotated
    // it, the one this process has open is the archive, and the name is followed.
    struct stat mine {};
    for (int attempt = 0;; ++attempt) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat named {};
        if (fstat(fd_, &mine) == 0 && stat(file_->c_str(), &named) == 0 && sameFile(mine, named))
            break;
        close(fd_);
        if (attempt == 3) {
            fd_ = -1;
            eventLogLog().error("the event log ", file_->string(),
                                " keeps moving: no longer written");
        } else {
            openFile();
        }
        if (fd_ < 0) {
            fields["seq"] = ++seq_;
            return fields.dump();
        }
    }
    // Only when another process wrote since this one did (or this one's last write failed) is
    // the file's end read back: its last number, and whether it ends on a whole line.
    bool midLine = false;
    if (knownSize_ != mine.st_size) {
        seq_ = std::max(seq_, lastSequence(fd_));
        if (mine.st_size == 0) seq_ = std::max(seq_, lastSequenceOf(archiveOf(*file_)));
        midLine = endsMidLine(fd_, mine.st_size);
    }
    fields["seq"] = ++seq_;
    std::string line = fields.dump() + "\n";
    const auto size = static_cast<std::uintmax_t>(mine.st_size);
    if (size > 0 && size + line.size() > kRotateBytes && rotateLocked(line)) {
        knownSize_ = static_cast<off_t>(line.size());
    } else {
        // The record in one write, on a line of its own. A write cut short leaves a part that
        // every reader skips as no record; it is never cut back, since a reader following the
        // file may have read that far already and would lose what took its place.
        if (midLine) line.insert(0, 1, '\n');
        if (writeAll(fd_, line)) {
            knownSize_ = mine.st_size + static_cast<off_t>(line.size());
        } else {
            eventLogLog().error("event log write failed: ", std::strerror(errno));
            knownSize_.reset();
        }
        if (midLine) line.erase(0, 1);
    }
    flock(fd_, LOCK_UN);
    line.pop_back();
    return line;
}

// Starts a new file holding `line`. The full one keeps its records as the archive; the log's
// name moves to the new file in one rename, so another process never finds it missing.
bool SimEventLog::rotateLocked(const std::string& line) {
    const auto& file = *file_;
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".tmp-" +
                                                 std::to_string(getpid()) + "-XXXXXX"))
                              .string();
    const int fresh = mkostemp(pattern.data(), O_CLOEXEC | O_APPEND);
    if (fresh < 0) {
        eventLogLog().error("can't rotate the event log: ", std::strerror(errno));
        return false;
    }
    const auto archive = archiveOf(file);
    const bool ok =
        writeAll(fresh, line) && (unlink(archive.c_str()) == 0 || errno == ENOENT) &&
        (link(file.c_str(), archive.c_str()) == 0 || rename(file.c_str(), archive.c_str()) == 0) &&
        rename(pattern.c_str(), file.c_str()) == 0;
    if (!ok) {
        eventLogLog().error("can't rotate the event log: ", std::strerror(errno));
        close(fresh);
        unlink(pattern.c_str());
        return false;
    }
    // Closing the full file releases its lock: a process waiting on it finds the name moved.
    close(fd_);
    fd_ = fresh;
    return true;
}

std::vector<nlohmann::json> SimEventLog::since(std::uint64_t seq) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& r : kept_)
        if (r.seq > seq) out.push_back(nlohmann::json::parse(r.line));
    return out;
}

std::vector<nlohmann::json> SimEventLog::ofKind(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& r : kept_)
        if (r.kind == kind) out.push_back(nlohmann::json::parse(r.line));
    return out;
}

std::vector<nlohmann::json> SimEventLog::readFile(const std::filesystem::path& file,
                                                  std::uint64_t seq) {
    return EventFileReader(file, seq).next();
}

EventFileReader::EventFileReader(std::filesystem::path file, std::uint64_t since)
    : file_(std::move(file)), last_(since) {}

EventFileReader::~EventFileReader() {
    if (fd_ >= 0) close(fd_);
}

std::vector<nlohmann::json> EventFileReader::next() {
    std::vector<nlohmann::json> out;
    next([&](nlohmann::json& record) { out.push_back(std::move(record)); });
    return out;
}

void EventFileReader::next(const Each& each) {
    if (!started_) {
        started_ = true;
        // The live file is opened before the archive is read: a rotation in between makes the
        // archive this very file, whose records then come twice and are taken once.
        fd_ = openRegular(file_, O_RDONLY);
        if (const int archive = openRegular(SimEventLog::archiveOf(file_), O_RDONLY);
            archive >= 0) {
            std::string partial;
            readFrom(archive, partial, each);
            take(partial, each);
            close(archive);
        }
    }
    for (int round = 0; round < 4; ++round) {
        if (fd_ >= 0) readFrom(fd_, partial_, each);
        // Rotated (or created) since it was opened: the old file is read to its end, which
        // nobody writes any more, and the new one followed.
        struct stat named {
        }, mine{};
        if (stat(file_.c_str(), &named) != 0) break;
        if (fd_ >= 0 && fstat(fd_, &mine) == 0 && sameFile(mine, named)) break;
        if (fd_ >= 0) {
            take(partial_, each);
            partial_.clear();
            close(fd_);
        }
        fd_ = openRegular(file_, O_RDONLY);
        if (fd_ < 0) break;
    }
}

void EventFileReader::readFrom(int fd, std::string& partial, const Each& each) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto newline = partial.find('\n'); newline != std::string::npos;
             newline = partial.find('\n', start)) {
            take(partial.substr(start, newline - start), each);
            start = newline + 1;
        }
        partial.erase(0, start);
        // No record is this long: whatever it is, it is not kept.
        if (partial.size() > SimEventLog::kRotateBytes) partial.clear();
    }
}

void EventFileReader::take(const std::string& line, const Each& each) {
    if (line.empty()) return;
    // A line nested deeper than any record is no record: whoever prints it would run out of
    // stack.
    auto record = platform::JsonText::parseBounded(line, false);
    if (!record.is_object()) return;
    auto it = record.find("seq");
    if (it == record.end() || !it->is_number_unsigned()) return;
    const auto seq = it->get<std::uint64_t>();
    if (!firstSeen_) firstSeen_ = seq;
    if (seq <= last_) return;
    last_ = seq;
    each(record);
}

std::optional<FieldCondition> fieldCondition(const std::string& word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    const std::string text = word.substr(eq + 1);
    // JSON when it reads as JSON (a number, true, false), else the text itself.
    auto value = platform::JsonText::parseBounded(text, false);
    if (value.is_discarded() || value.is_object() || value.is_array()) value = text;
    return FieldCondition{word.substr(0, eq), std::move(value)};
}

bool recordMatches(const nlohmann::json& record, const std::string& kind,
                   const std::vector<FieldCondition>& fields) {
    if (!record.is_object() || record.value("kind", "") != kind) return false;
    for (const auto& [name, value] : fields) {
        const auto it = record.find(name);
        if (it == record.end() || *it != value) return false;
    }
    return true;
}

tl::expected<std::optional<nlohmann::json>, std::string> waitForRecord(
    const std::filesystem::path& file, std::uint64_t since, double seconds,
    const std::function<bool(const nlohmann::json&)>& wanted) {
    const auto folder = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Watched before the first read, so nothing written in between goes unseen.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(),
                                       IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        if (watch >= 0) close(watch);
        return tl::unexpected("can't watch " + folder.string());
    }
    using std::chrono::steady_clock;
    const auto deadline =
        steady_clock::now() +
        std::chrono::milliseconds(static_cast<std::int64_t>(std::max(seconds, 0.0) * 1000));
    EventFileReader reader(file, since);
    std::optional<nlohmann::json> found;
    for (;;) {
        reader.next([&](nlohmann::json& record) {
            if (!found && wanted(record)) found = std::move(record);
        });
        if (found) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now())
                .count();
        if (left <= 0) break;
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000))) > 0) {
            char buffer[4096];
            while (read(watch, buffer, sizeof buffer) > 0) {
            }
        }
    }
    close(watch);
    return found;
}

}  // namespace lumaren::sim
