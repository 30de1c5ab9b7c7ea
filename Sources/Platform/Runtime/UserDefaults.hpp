#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "Base64.hpp"
#include "Signal.hpp"

namespace lumaren::platform {

// The user's settings: typed values under string keys, kept in one JSON file written whole and
// atomically (mode 0600) on every change. Values are stored as JSON of their own kind; data is
// an object {"$data": "<base64>"}.
//
// Reads convert as a defaults store does: a number reads as a bool (non-zero) and a bool as a
// number, a numeric string reads as a number, a number reads as a string; a value of any other
// kind reads as the type's default (false, 0, nothing).
class UserDefaults {
public:
    using Dictionary = std::map<std::string, nlohmann::json>;

    // Loads `file`. A file that does not parse is moved aside (`.bad-<time>`) and the store
    // starts empty; a file that can't be read is left alone and the store keeps changes in
    // memory only, so it never overwrites what it could not read.
    explicit UserDefaults(std::filesystem::path file = defaultFile());

    static std::filesystem::path defaultFile();  // $XDG_CONFIG_HOME/lumaren/defaults.json

    bool objectExists(const std::string& key) const;
    nlohmann::json object(const std::string& key) const;  // null when absent

    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
    std::optional<nlohmann::json> arrayForKey(const std::string& key) const;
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

    Dictionary dictionaryRepresentation() const;

    // Every set or remove, with its key, after the store changed.
    Signal<const std::string&> changed;
    // Observes one key.
    [[nodiscard]] Connection observe(std::string key, std::function<void()> handler);

    const std::filesystem::path& file() const { return file_; }
    // False when the file could not be read at load time, so changes stay in memory.
    bool persists() const { return persists_; }

    // The file format's parser, shared with the fuzzer.
    static tl::expected<Dictionary, std::string> parse(std::string_view text);
    static std::string serialize(const Dictionary& values);
    static nlohmann::json encodeData(const Data& data);
    static std::optional<Data> decodeData(const nlohmann::json& value);

private:
    void load();
    void store(const std::string& key, std::optional<nlohmann::json> value);

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    Dictionary values_;
    bool persists_ = true;
    bool unsaved_ = false;  // the last write failed: the file is behind the values
};

}  // namespace lumaren::platform
