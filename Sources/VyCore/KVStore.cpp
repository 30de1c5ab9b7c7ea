#include "VyCore/KVStore.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/JsonText.hpp"
#include "VyCore/PrivateFiles.hpp"

namespace vy {

namespace {

using Json = nlohmann::json;

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            // A number too large for a double reads as it was written.
            if (auto number = lumaren::platform::JsonText::overflowText(value)) return *number;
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

// Removes the temporary files earlier versions wrote beside `file` ("<file>.tmp-<pid>", no
// leading dot) whose writer is gone; today's writes leave names FileIO::sweepLeftovers knows.
void removeLegacyLeftovers(const std::filesystem::path& file) {
    const std::string prefix = file.filename().string() + ".tmp-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || name.size() == prefix.size() ||
            name.size() > prefix.size() + 9)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(digits));
        if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored))
            std::filesystem::remove(entry.path(), ignored);
    }
}

}  // namespace

KVStore::KVStore(std::filesystem::path file, lumaren::platform::Clock& clock)
    : file_(std::move(file)), clock_(clock) {
    // What writes cut short by a crash left would otherwise stay for good.
    lumaren::platform::FileIO::sweepLeftovers(file_.parent_path());
    removeLegacyLeftovers(file_);
    std::lock_guard lock(mutex_);
    load();
}

std::filesystem::path KVStore::backupFile() const {
    auto p = file_;
    p += ".bak";
    return p;
}

std::optional<KVStore::Values> KVStore::parse(const std::string& bytes,
                                              std::vector<std::string>* leftOut) {
    namespace JsonText = lumaren::platform::JsonText;
    Json doc;
    try {
        // A number too large for a double costs its value's form alone, not the whole store,
        // and a value that can't be read at all (nested too deeply) costs its key alone.
        doc = JsonText::parse(bytes);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
    Values values;
    for (const auto& [key, value] : doc.items()) {
        if (!JsonText::overflowText(value) &&
            (JsonText::unreadable(Json(key)) || JsonText::unreadable(value))) {
            if (leftOut) leftOut->push_back(key);
            continue;
        }
        values[key] = describe(value);
    }
    return values;
}

std::filesystem::path KVStore::quarantineFile() const {
    const auto seconds = static_cast<std::int64_t>(std::floor(clock_.now()));
    auto target = file_;
    target += ".corrupt-" + std::to_string(seconds);
    for (int i = 1; fileExists(target); ++i) {
        target = file_;
        target += ".corrupt-" + std::to_string(seconds) + "-" + std::to_string(i);
    }
    return target;
}

bool KVStore::keepCopy(const std::string& bytes) {
    // Named as a quarantined file is, but a copy: the store file stays and is read.
    return PrivateFiles::writeAtomically(quarantineFile(), bytes);
}

std::string KVStore::encode(const Values& values) {
    return Json(values).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void KVStore::load() {
    namespace FileIO = lumaren::platform::FileIO;
    const auto bytes = FileIO::read(file_);
    std::optional<Values> parsed;
    std::vector<std::string> leftOut;
    if (bytes) {
        parsed = parse(*bytes, &leftOut);
    } else if (bytes.error() == std::errc::no_such_file_or_directory) {
        // Nothing yet: the backup, if any, is all there is.
    } else if (!FileIO::isUnusableFile(bytes.error())) {
        // There, but not readable now: leave it and its backup alone.
        unreadable_ = true;
        return;
    }
    if (parsed) {
        values_ = std::move(*parsed);
        loadedStamp_ = PrivateFiles::modificationStamp(file_);
        // What was left out is kept in a copy, and the file written again without it, so the
        // copy is made once; without the copy the file is never written over.
        if (!leftOut.empty()) {
            if (keepCopy(*bytes))
                write(false);
            else
                unreadable_ = true;
        }
        return;
    }
    if (bytes || bytes.error() != std::errc::no_such_file_or_directory) {
        // Damaged, or no file we could have written (a pipe, a device, something huge): move
        // it aside, never overwrite it.
        const auto target = quarantineFile();
        std::rename(file_.c_str(), target.c_str());
    }
    if (const auto backup = FileIO::read(backupFile())) {
        if (auto restored = parse(*backup)) {
            values_ = std::move(*restored);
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
    std::vector<std::string> leftOut;
    if (auto parsed = parse(*bytes, &leftOut)) {
        values_ = std::move(*parsed);
        loadedStamp_ = stamp;
        unreadable_ = !leftOut.empty() && !keepCopy(*bytes);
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
    if (!lumaren::platform::FileIO::writeAtomically(file_, encoded, 0600)) return false;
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
