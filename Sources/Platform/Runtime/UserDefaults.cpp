#include "UserDefaults.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "FileIO.hpp"
#include "Log.hpp"
#include "Paths.hpp"

namespace lumaren::platform {

namespace {

const Log& log() {
    static const Log l("defaults");
    return l;
}

constexpr int kMaxDepth = 64;
constexpr const char* kDataKey = "$data";

std::string trimmedLower(const std::string& s) {
    auto begin = std::find_if_not(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
    auto end = std::find_if_not(s.rbegin(), s.rend(), [](unsigned char c) { return std::isspace(c); }).base();
    std::string out(begin, begin < end ? end : begin);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<double> numberFromString(const std::string& s) {
    const std::string t = trimmedLower(s);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::int64_t clampToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

bool isData(const nlohmann::json& v) {
    return v.is_object() && v.size() == 1 && v.contains(kDataKey) && v[kDataKey].is_string();
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) { load(); }

std::filesystem::path UserDefaults::defaultFile() {
    return Paths::configHome() / "lumaren" / "defaults.json";
}

tl::expected<UserDefaults::Dictionary, std::string> UserDefaults::parse(std::string_view text) {
    nlohmann::json root;
    try {
        // Deeply nested input is refused before it can exhaust the stack of whoever walks it.
        root = nlohmann::json::parse(
            text.begin(), text.end(),
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > kMaxDepth) throw std::runtime_error("nested too deeply");
                return true;
            });
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    }
    if (!root.is_object()) return tl::unexpected(std::string("the top level is not an object"));
    Dictionary values;
    for (auto& [key, value] : root.items()) {
        if (value.is_object() && value.contains(kDataKey) && !decodeData(value))
            return tl::unexpected("the data under \"" + key + "\" is not valid base64");
        values.emplace(key, std::move(value));
    }
    return values;
}

std::string UserDefaults::serialize(const Dictionary& values) {
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [key, value] : values) root[key] = value;
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

nlohmann::json UserDefaults::encodeData(const Data& data) {
    return nlohmann::json{{kDataKey, base64Encode(data)}};
}

std::optional<Data> UserDefaults::decodeData(const nlohmann::json& value) {
    if (!isData(value)) return std::nullopt;
    return base64Decode(value[kDataKey].get<std::string>());
}

void UserDefaults::load() {
    auto text = FileIO::read(file_);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory) return;
        persists_ = false;
        log().error("Cannot read ", file_.string(), " (", text.error().message(),
                    "); settings are kept in memory only");
        return;
    }
    auto parsed = parse(*text);
    if (!parsed) {
        auto moved = FileIO::moveAside(file_);
        log().error("Defaults file ", file_.string(), " does not parse (", parsed.error(), "); ",
                    moved ? "moved aside to " + moved->string() : "could not move it aside: " + moved.error(),
                    "; starting empty");
        if (!moved) persists_ = false;
        return;
    }
    values_ = std::move(*parsed);
}

void UserDefaults::store(const std::string& key, std::optional<nlohmann::json> value) {
    {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(key);
        // Storing what is already there leaves the file alone (unless an earlier write failed):
        // settings are written back whole on every assignment.
        const bool same = value ? it != values_.end() && it->second == *value : it == values_.end();
        if (value)
            values_[key] = std::move(*value);
        else
            values_.erase(key);
        if (persists_ && !(same && !unsaved_)) {
            unsaved_ = true;
            if (auto dir = Paths::ensurePrivateDirectory(file_.parent_path(), false); !dir) {
                log().error("Cannot save settings: ", dir.error().description());
            } else if (auto ok = FileIO::writeAtomically(file_, serialize(values_), 0600); !ok) {
                log().error("Cannot save settings to ", file_.string(), ": ", ok.error());
            } else {
                unsaved_ = false;
            }
        }
    }
    changed.emit(key);
}

bool UserDefaults::objectExists(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.count(key) > 0;
}

nlohmann::json UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? nlohmann::json() : it->second;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    const auto v = object(key);
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
        const auto s = trimmedLower(v.get<std::string>());
        if (s == "yes" || s == "true") return true;
        if (auto n = numberFromString(s)) return *n != 0;
    }
    return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    const auto v = object(key);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return clampToInt(static_cast<double>(v.get<std::uint64_t>()));
    if (v.is_number_float()) return clampToInt(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string())
        if (auto n = numberFromString(v.get<std::string>())) return clampToInt(*n);
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    const auto v = object(key);
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string())
        if (auto n = numberFromString(v.get<std::string>())) return *n;
    return 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const auto v = object(key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) {
        std::ostringstream out;
        out << v.get<double>();
        return out.str();
    }
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
    return decodeData(object(key));
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(
    const std::string& key) const {
    const auto v = object(key);
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<nlohmann::json> UserDefaults::arrayForKey(const std::string& key) const {
    auto v = object(key);
    if (!v.is_array()) return std::nullopt;
    return v;
}

std::optional<nlohmann::json> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = object(key);
    if (!v.is_object() || isData(v)) return std::nullopt;
    return v;
}

void UserDefaults::setBool(const std::string& key, bool value) { store(key, nlohmann::json(value)); }
void UserDefaults::setInteger(const std::string& key, std::int64_t value) {
    store(key, nlohmann::json(value));
}
void UserDefaults::setDouble(const std::string& key, double value) {
    // JSON has no NaN or infinity; such a value is kept as absent rather than as a lie.
    if (!std::isfinite(value)) {
        store(key, std::nullopt);
        return;
    }
    store(key, nlohmann::json(value));
}
void UserDefaults::setString(const std::string& key, const std::string& value) {
    store(key, nlohmann::json(value));
}
void UserDefaults::setData(const std::string& key, const Data& value) {
    store(key, encodeData(value));
}
void UserDefaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
    store(key, nlohmann::json(value));
}
void UserDefaults::setObject(const std::string& key, nlohmann::json value) {
    if (value.is_null()) {
        store(key, std::nullopt);
        return;
    }
    store(key, std::move(value));
}
void UserDefaults::removeObject(const std::string& key) { store(key, std::nullopt); }

UserDefaults::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

Connection UserDefaults::observe(std::string key, std::function<void()> handler) {
    return changed.connect([key = std::move(key), handler = std::move(handler)](const std::string& k) {
        if (k == key) handler();
    });
}

}  // namespace lumaren::platform
