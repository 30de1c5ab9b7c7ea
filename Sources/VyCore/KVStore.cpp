#include "KVStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "FileIO.hpp"
#include "PrivateFiles.hpp"

namespace vy {

namespace {

using Json = nlohmann::json;

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
            return value.get<bool>() ? "1" : "0";
        case Json::value_t::null:
            return "<null>";
        default:
            return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

bool fileExists(const std::filesystem::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

bool writeFile0600(const std::filesystem::path& path, const std::string& bytes) {
    unlink(path.c_str());  // whatever stood there (a stale file, a link) is not written through
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok) unlink(path.c_str());
    return ok;
}

}  // namespace

KVStore::KVStore(std::filesystem::path file, lumaren::platform::Clock& clock)
    : file_(std::move(file)), clock_(clock) {
    std::lock_guard lock(mutex_);
    load();
}

std::filesystem::path KVStore::backupFile() const {
    auto p = file_;
    p += ".bak";
    return p;
}

std::filesystem::path KVStore::temporaryFile() const {
    auto p = file_;
    p += ".tmp-" + std::to_string(getpid());
    return p;
}

std::optional<KVStore::Values> KVStore::parse(const std::string& bytes) {
    Json doc;
    try {
        doc = Json::parse(bytes);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
    Values values;
    for (const auto& [key, value] : doc.items()) values[key] = describe(value);
    return values;
}

std::string KVStore::encode(const Values& values) {
    return Json(values).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void KVStore::load() {
    namespace FileIO = lumaren::platform::FileIO;
    const auto bytes = FileIO::read(file_);
    if (bytes) {
        if (auto parsed = parse(*bytes)) {
            values_ = std::move(*parsed);
            loadedStamp_ = PrivateFiles::modificationStamp(file_);
            return;
        }
        // Damaged: move it aside, never overwrite it.
        const auto seconds = static_cast<std::int64_t>(std::floor(clock_.now()));
        auto target = file_;
        target += ".corrupt-" + std::to_string(seconds);
        for (int i = 1; fileExists(target); ++i) {
            target = file_;
            target += ".corrupt-" + std::to_string(seconds) + "-" + std::to_string(i);
        }
        std::rename(file_.c_str(), target.c_str());
    } else if (bytes.error() != std::errc::no_such_file_or_directory) {
        // There, but not readable now: leave it and its backup alone.
        unreadable_ = true;
        return;
    }
    if (const auto backup = FileIO::read(backupFile())) {
        if (auto parsed = parse(*backup)) {
            values_ = std::move(*parsed);
            write(false);
        }
    }
}

void KVStore::refresh() {
    const auto stamp = PrivateFiles::modificationStamp(file_);
    if (!stamp) {
        unreadable_ = false;  // gone: nothing left that a write could spoil
        return;
    }
    if (loadedStamp_ && *stamp <= *loadedStamp_) return;
    const auto bytes = lumaren::platform::FileIO::read(file_);
    if (!bytes) return;
    if (auto parsed = parse(*bytes)) {
        values_ = std::move(*parsed);
        loadedStamp_ = stamp;
        unreadable_ = false;
    }
}

bool KVStore::write(bool withBackup) {
    if (unreadable_ && fileExists(file_)) return false;
    if (!PrivateFiles::createFolders(file_.parent_path())) return false;
    const std::string encoded = encode(values_);
    if (withBackup && fileExists(file_)) {
        // The old backup is replaced only by a complete copy.
        if (const auto current = lumaren::platform::FileIO::read(file_))
            PrivateFiles::writeAtomically(backupFile(), *current);
    }
    const auto tmp = temporaryFile();
    if (!writeFile0600(tmp, encoded)) return false;
    if (std::rename(tmp.c_str(), file_.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    if (const int dir = open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        fsync(dir);
        close(dir);
    }
    unreadable_ = false;
    loadedStamp_ = PrivateFiles::modificationStamp(file_);
    return true;
}

std::string KVStore::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

bool KVStore::boolValue(const std::string& key, bool fallback) const {
    const std::string v = get(key);
    if (v.empty()) return fallback;
    return v == "true" || v == "1";
}

std::int64_t KVStore::int64Value(const std::string& key) const {
    const std::string v = get(key);
    std::size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
    if (i == v.size()) return 0;
    for (std::size_t j = i; j < v.size(); ++j)
        if (v[j] < '0' || v[j] > '9') return 0;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (errno == ERANGE) return 0;
    return n;
}

KVStore::Values KVStore::all() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool KVStore::set(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    refresh();
    if (const auto it = values_.find(key); it != values_.end() && it->second == value) return true;
    values_[key] = value;
    return write(true);
}

void KVStore::setBool(const std::string& key, bool value) {
    set(key, value ? "true" : "false");
}

void KVStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    refresh();
    if (values_.erase(key) > 0) write(true);
}

void KVStore::reset() {
    std::lock_guard lock(mutex_);
    values_.clear();
    write(true);
}

int KVStore::mergeLegacy(const std::filesystem::path& legacyFile) {
    const auto bytes = lumaren::platform::FileIO::read(legacyFile);
    if (!bytes) return 0;
    const auto legacy = parse(*bytes);
    if (!legacy) return 0;
    std::lock_guard lock(mutex_);
    int taken = 0;
    for (const auto& [key, value] : *legacy) {
        auto& mine = values_[key];
        if (!mine.empty()) continue;
        mine = value;
        ++taken;
    }
    if (taken > 0) write(true);
    return taken;
}

}  // namespace vy
