#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.hpp"

namespace vy {

// The services' small persistent dictionary of strings: one JSON object in one file, written
// whole and atomically, with a backup of the previous version beside it, readable only by the
// user, and repaired on load when it is damaged. Safe from any thread.
//
// Beside `file`: "<file>.bak" (the version before the last write), ".<file>.tmp-<pid>-<random>"
// (only while writing; what a crash leaves is removed at the next start) and
// "<file>.corrupt-<seconds>" (a file that did not parse, or was no regular file, moved aside;
// or a copy of one that held a value that can't be read, which is left out of the store).
//
// The app itself calls only get, boolValue and set; the rest completes the store for other
// users.
class KVStore {
public:
    using Values = std::map<std::string, std::string>;

    KVStore(std::filesystem::path file, lumaren::platform::Clock& clock);
    KVStore(const KVStore&) = delete;
    KVStore& operator=(const KVStore&) = delete;

    // The value in memory, or the empty string.
    std::string get(const std::string& key) const;
    // `fallback` for an absent or empty value; else whether it is "true" or "1".
    bool boolValue(const std::string& key, bool fallback) const;
    // A decimal integer with an optional sign; 0 when absent, malformed or out of range.
    std::int64_t int64Value(const std::string& key) const;
    Values all() const;

    // True when the value was already stored (nothing is written) or the write succeeded. A
    // value whose write failed stays in memory and goes out with the next successful write.
    bool set(const std::string& key, const std::string& value);
    void setBool(const std::string& key, bool value);
    void remove(const std::string& key);
    // Empties the store and writes it (with backup).
    void reset();
    // Takes over the entries of another store file that are absent or empty here; returns how
    // many. The other file is left untouched.
    int mergeLegacy(const std::filesystem::path& legacyFile);

    const std::filesystem::path& file() const { return file_; }
    std::filesystem::path backupFile() const;

    // The file format: a JSON object; strings are taken as they are, other values as text. A
    // value that can't be read (nested too deeply), or a key, is left out and named in
    // `leftOut`.
    static std::optional<Values> parse(const std::string& bytes,
                                       std::vector<std::string>* leftOut = nullptr);
    static std::string encode(const Values& values);

private:
    void load();
    void refresh();
    bool write(bool withBackup);
    // "<file>.corrupt-<seconds>" by the clock, with "-<n>" when that name is taken.
    std::filesystem::path quarantineFile() const;
    // Keeps a copy of a file that held values that can't be read, under a quarantined file's
    // name; whether it was written.
    bool keepCopy(const std::string& bytes);

    const std::filesystem::path file_;
    lumaren::platform::Clock& clock_;
    mutable std::mutex mutex_;
    Values values_;
    std::optional<std::int64_t> loadedStamp_;
    // The file exists but could not be read: it is never written over (nor replaced by the
    // backup) until a later read succeeds, so a passing fault can't cost the user its content.
    bool unreadable_ = false;
};

}  // namespace vy
