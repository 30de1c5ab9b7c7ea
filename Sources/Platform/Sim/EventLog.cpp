/*
 * Numbers the machine's events, keeps them in memory and appends them to a file of one JSON record
 * per line that several processes may share. `record` holds the object's mutex throughout and the
 * file lock around its numbering and write, so numbers rise both in memory and in the file.
 * `since` and `ofKind` see only this process's records; `readFile` sees those of every writer.
 */
#include "EventLog.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "Log.hpp"

namespace lumaren::sim {

namespace {

const platform::Log& log() {
    static const platform::Log l("sim");
    return l;
}

// The sequence number of the file's last whole record.
std::uint64_t lastSequence(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size == 0) return 0;
    const off_t tail = std::min<off_t>(st.st_size, 64 * 1024);
    std::string text(static_cast<std::size_t>(tail), '\0');
    if (pread(fd, text.data(), text.size(), st.st_size - tail) != tail) return 0;
    std::size_t end = text.size();
    while (end > 0) {
        const auto start = text.rfind('\n', end - 1);
        const auto from = start == std::string::npos ? 0 : start + 1;
        // The `false` turns parse errors into a discarded value, which fails the `is_object` test
        // instead of throwing.
        auto record = nlohmann::json::parse(text.substr(from, end - from), nullptr, false);
        if (record.is_object() && record.contains("seq") && record["seq"].is_number_unsigned())
            return record["seq"].get<std::uint64_t>();
        if (start == std::string::npos) break;
        end = start;
    }
    return 0;
}

}  // namespace

EventLog::EventLog(platform::Clock& clock, std::int64_t pid,
                   std::optional<std::filesystem::path> file)
    : clock_(clock), pid_(pid) {
    if (!file) return;
    // Readable as well, since `lastSequence` reads through the same descriptor. On failure `fd_`
    // stays negative and the log goes on in memory only.
    fd_ = open(file->c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        log().error("can't open the event log ", file->string(), ": ", std::strerror(errno));
        return;
    }
    seq_ = lastSequence(fd_);
}

EventLog::~EventLog() {
    if (fd_ >= 0) close(fd_);
}

// Fields that aren't an object are dropped, and the four keys set here overwrite any of the same
// name.
void EventLog::record(const std::string& kind, nlohmann::json fields) {
    if (!fields.is_object()) fields = nlohmann::json::object();
    std::lock_guard lock(mutex_);
    fields["seq"] = ++seq_;
    fields["t"] = clock_.now();
    fields["pid"] = pid_;
    fields["kind"] = kind;
    if (fd_ >= 0) {
        std::string line;
        // One write per record under the file lock, so records of two processes never mix.
        flock(fd_, LOCK_EX);
        // Another process may have appended since: go on from its last number.
        if (const auto last = lastSequence(fd_); last >= fields["seq"].get<std::uint64_t>()) {
            // If this process is about to use 6 and the file already ends at 9, the record becomes
            // 10.
            seq_ = last + 1;
            fields["seq"] = seq_;
        }
        // Serialised only now, when the number is final.
        line = fields.dump() + "\n";
        if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            log().error("event log write failed: ", std::strerror(errno));
        flock(fd_, LOCK_UN);
    }
    // Kept even if the file write failed.
    records_.push_back(std::move(fields));
}

std::vector<nlohmann::json> EventLog::since(std::uint64_t seq) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& r : records_)
        if (r["seq"].get<std::uint64_t>() > seq) out.push_back(r);
    return out;
}

std::vector<nlohmann::json> EventLog::ofKind(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& r : records_)
        if (r["kind"] == kind) out.push_back(r);
    return out;
}

// Takes no lock and needs no EventLog object. A file that can't be opened gives an empty list.
std::vector<nlohmann::json> EventLog::readFile(const std::filesystem::path& file,
                                               std::uint64_t seq) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object() || !record.contains("seq") || !record["seq"].is_number_unsigned())
            continue;
        if (record["seq"].get<std::uint64_t>() > seq) out.push_back(std::move(record));
    }
    return out;
}

}  // namespace lumaren::sim
