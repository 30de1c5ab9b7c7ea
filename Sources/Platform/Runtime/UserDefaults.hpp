#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "Platform/Runtime/Base64.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

// The user's settings: typed values under string keys, kept in memory and in one JSON file
// written whole and atomically (mode 0600). Values are stored as JSON of their own kind; data is
// an object {"$data": "<base64>"}.
//
// Reads come from memory. With a main loop, changes are written together off the loop: the
// first unsaved change starts a `writeDelay` timer, and one write on the store's own queue then
// takes every change made until it runs. flush() (and the destructor) writes at once, so the
// way out loses nothing; a crash loses at most the changes of the last `writeDelay`. Without a
// loop every change is written at once by the thread that made it (tools and tests). No file
// I/O ever happens under the lock that guards the values.
//
// Reads convert as a defaults store does: a number reads as a bool (non-zero) and a bool as a
// number, a numeric string reads as a number, a number reads as a string; a value of any other
// kind reads as the type's default (false, 0, nothing), and is logged once per key.
class UserDefaults {
public:
    using Dictionary = std::map<std::string, nlohmann::json>;
    // Puts the file's whole new content in place; the error is the system's reason.
    using Writer = std::function<tl::expected<void, std::string>(const std::filesystem::path& file,
                                                                 std::string_view bytes)>;

    // How long a change waits for the ones after it before the file is written.
    static constexpr double kWriteDelay = 1.0;

    // Loads `file`. A value in it that can't be read is left out and logged with its key: a copy
    // of the file as it was is kept beside it (`.bad-<time>`) and the file is written again with
    // every other value. A file that does not parse, or is no regular file (a pipe, a device) or
    // is bigger than a settings file can be, is moved aside (`.bad-<time>`) and the store starts
    // empty; a file that can't be read is left alone and the store keeps changes in memory
    // only, so it never overwrites what it could not read. Leftovers of writes cut short by a
    // crash are removed from the file's folder. A file that is a symbolic link is written
    // through to its target. Every change is written at once.
    explicit UserDefaults(std::filesystem::path file = defaultFile());
    // As above, with changes written together `writeDelay` seconds after the first one, off
    // `loop`. `writer` replaces the file system's atomic write (tests count writes with it).
    UserDefaults(std::filesystem::path file, MainLoop& loop, double writeDelay = kWriteDelay,
                 Writer writer = {});
    // Writes what is unsaved.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    static std::filesystem::path defaultFile();  // $XDG_CONFIG_HOME/lumaren/defaults.json

    bool objectExists(const std::string& key) const;
    nlohmann::json object(const std::string& key) const;  // null when absent

    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
    std::optional<nlohmann::json> dictionaryForKey(const std::string& key) const;

    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, std::int64_t value);
    void setDouble(const std::string& key, double value);
    void setString(const std::string& key, const std::string& value);
    void setData(const std::string& key, const Data& value);
    void setStringArray(const std::string& key, const std::vector<std::string>& value);
    // Any JSON value as stored: arrays, dictionaries (objects), or a scalar.
    void setObject(const std::string& key, nlohmann::json value);
    void removeObject(const std::string& key);

    // Writes every unsaved change now and returns once the file has it or the write failed:
    // for quitting, from any thread, so a failure is logged as what it is then, the changes
    // lost. True when the file holds what was there at the call.
    bool flush();
    // The same off the caller's thread: the write runs on the store's own queue, which then calls
    // `done` with the outcome. For an answer that must not tell of a change before the file has
    // it. Without a loop, at once on the caller's thread.
    void flushAsync(std::function<void(bool)> done);
    // Runs `job` on the store's own queue after the writes handed to it before: the other files
    // the settings own are written by the same worker, in order, off the loop. Without a loop,
    // at once on the caller's thread.
    void onWriteQueue(std::function<void()> job);

    Dictionary dictionaryRepresentation() const;
    // Every key that holds a value, in byte order.
    std::vector<std::string> keys() const;

    // Every set or remove, with its key, after the store changed.
    Signal<const std::string&> changed;
    // Observes one key.
    [[nodiscard]] Connection observe(std::string key, std::function<void()> handler);

    const std::filesystem::path& file() const { return file_; }
    // False when the file could not be read at load time, so changes stay in memory.
    bool persists() const { return persists_; }
    // Whether the file holds the key's value as it is now (or its absence): false from a change
    // until a write that took it succeeds.
    bool isSaved(const std::string& key) const;
    // Why the last write failed, or why the file is not written at all in this run; empty when
    // the last write succeeded.
    std::string saveFailure() const;

    // The settings a file held that can't be read, each with the reason.
    using SetAside = std::vector<std::pair<std::string, std::string>>;
    // The file format's parser, shared with the fuzzer. A value that can't be read (data that is
    // not base64, or whatever JsonText::parse stands in for: a number too large for a double, a
    // string that is not UTF-8, NaN, a value nested too deeply) is left out and named in
    // `setAside`, and so is a setting whose name can't be read; only a file that is no JSON
    // object at all fails.
    static tl::expected<Dictionary, std::string> parse(std::string_view text,
                                                       SetAside* setAside = nullptr);
    static std::string serialize(const Dictionary& values);
    static nlohmann::json encodeData(const Data& data);
    static std::optional<Data> decodeData(const nlohmann::json& value);

private:
    void load();
    // Drops the settings that can't be read from the file `original` held, keeps a copy of it
    // beside the file and writes the rest back.
    void leaveOut(const std::string& original, const SetAside& dropped);
    std::optional<nlohmann::json> stored(const std::string& key) const;
    // The stored value as that type; none when absent or of a kind that does not convert.
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::int64_t> integerValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    void store(const std::string& key, std::optional<nlohmann::json> value);
    void scheduleSave();
    // `last`: no later write is coming (the way out's).
    bool save(bool last = false);
    // Logs, once per key, that a stored value reads as its type's default (`readsAs`: "false",
    // "0", or "if absent" for a read that returns none).
    void noteUnconverted(const std::string& key, const nlohmann::json& value, const char* type,
                         const char* readsAs) const;

    const std::filesystem::path file_;
    MainLoop* const loop_;
    const double writeDelay_;
    const Writer writer_;
    mutable std::mutex mutex_;  // guards the fields below; never held over file I/O
    Dictionary values_;
    bool persists_ = true;
    std::uint64_t changes_ = 0;       // counts changes of values_
    std::uint64_t savedChanges_ = 0;  // the count the file has
    // The keys changed since the file last took them, each with the count of its last change.
    std::map<std::string, std::uint64_t> pending_;
    std::string lastFailure_;  // the last write's reason, while it failed
    std::string memoryOnly_;   // why the file is not written in this run
    bool timerPending_ = false;
    bool failing_ = false;   // the last write failed; said once until one succeeds
    bool lossTold_ = false;  // a last write failed and was said to lose the changes
    mutable std::set<std::string> unconvertedKeys_;
    std::mutex saveMutex_;  // one write at a time, so an older one never lands last
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last: it finishes its writes before the rest goes.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace lumaren::platform
