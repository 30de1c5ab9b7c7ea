/*
 * Keeps typed settings in a map of JSON values and mirrors that map to one file. Construction runs
 * load(), which fills the map or turns persistence off. The setters end in store(), which changes
 * the map, raises changes_ and asks scheduleSave() for a write; save() copies the map under
 * mutex_, writes the copy without that lock, then records in savedChanges_ how far the file has
 * got. A write is due while the two counters differ, so a failed one is retried by a later store
 * or flush. The typed getters take a copy through stored() and convert it outside the lock.
 */
#include "Platform/Runtime/UserDefaults.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/JsonText.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"

namespace lumaren::platform {

namespace {

// Built on first use, so a store created during static initialization can already log.
const Log& userDefaultsLog() {
    static const Log l("defaults");
    return l;
}

constexpr const char* kDataKey = "$data";

std::string trimmedLower(const std::string& s) {
    // The casts to unsigned char matter: isspace and tolower are undefined for negative char
    // values, which bytes outside ASCII can be.
    auto begin =
        std::find_if_not(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
    auto end = std::find_if_not(s.rbegin(), s.rend(), [](unsigned char c) {
                   return std::isspace(c);
               }).base();
    // In a string of nothing but spaces, begin stops at the end and end at the start, so the range
    // would be reversed; the check turns it into an empty one.
    std::string out(begin, begin < end ? end : begin);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A numeric start is enough: "12px" gives 12, while "px12" and a blank string give nothing.
std::optional<double> numberFromString(const std::string& s) {
    const std::string t = trimmedLower(s);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod leaves end at the start when it read no digits. It also accepts "inf" and "nan" and
    // returns infinity for "1e999"; the finite check turns those away.
    if (end == t.c_str() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Converting a double outside the int64 range is undefined, so such values are pinned to the
// nearest limit before the cast, which then cuts the fraction off.
std::int64_t clampToInt(double v) {
    if (std::isnan(v)) return 0;
    // The bound is 2^63, one more than the largest int64. That largest value has no exact double,
    // so the comparison must be >=: a double equal to 2^63 would already overflow the cast.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The size must be exactly one: an object that has further keys beside "$data" counts as a
// dictionary. contains() has to come before v[kDataKey], since indexing a const object with a
// missing key is undefined.
bool isData(const nlohmann::json& v) {
    return v.is_object() && v.size() == 1 && v.contains(kDataKey) && v[kDataKey].is_string();
}

// The words complete the "holds ..." part of noteUnconverted()'s message. Signed, unsigned and
// floating numbers all fall to the default case.
const char* kindOf(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::object:
            return isData(v) ? "data" : "a dictionary";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::boolean:
            return "a bool";
        default:
            return "a number";
    }
}

// The file system's write. A settings file the user linked elsewhere (into a folder of their
// own settings, say) stays a link: its target is replaced, atomically, in the target's folder.
tl::expected<void, std::string> writeThroughLinks(const std::filesystem::path& file,
                                                  std::string_view bytes) {
    // load() accepts a missing file, so at the first write its folder may be missing too.
    if (auto dir = Paths::ensurePrivateDirectory(file.parent_path(), false); !dir)
        return tl::unexpected(dir.error().description());
    const auto target = FileIO::linkTarget(file);
    if (!target) return tl::unexpected(target.error().message());
    return FileIO::writeAtomically(*target, bytes, 0600);
}

}  // namespace

// With no loop and no queue, scheduleSave() and flush() call save() directly on the caller's
// thread.
UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), loop_(nullptr), writeDelay_(0), writer_(writeThroughLinks) {
    load();
}

// An empty writer, which is the default argument, selects the file system's write. load() still
// runs on the constructing thread, and so does the rewrite it may trigger through leaveOut().
UserDefaults::UserDefaults(std::filesystem::path file, MainLoop& loop, double writeDelay,
                           Writer writer)
    : file_(std::move(file)),
      loop_(&loop),
      writeDelay_(writeDelay),
      writer_(writer ? std::move(writer) : Writer(writeThroughLinks)),
      queue_(std::make_unique<SerialQueue>("lumaren.defaults")) {
    load();
}

UserDefaults::~UserDefaults() {
    alive_.reset();  // a write timer still due does nothing now
    // This needs queue_, so it comes before the reset. Any job queued earlier gets its turn first,
    // and a failure here is logged as a loss.
    flush();
    queue_.reset();
}

std::filesystem::path UserDefaults::defaultFile() {
    return Paths::configHome() / "lumaren" / "defaults.json";
}

// Fails only for the text as a whole; trouble inside one entry goes to setAside, or is dropped
// silently when the caller passed null.
tl::expected<UserDefaults::Dictionary, std::string> UserDefaults::parse(std::string_view text,
                                                                        SetAside* setAside) {
    nlohmann::json root;
    try {
        // Read value by value: what can't be read (nested too deeply among it) stands in.
        root = JsonText::parse(text);
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    }
    if (!root.is_object()) return tl::unexpected(std::string("the top level is not an object"));
    Dictionary values;
    for (auto& [key, value] : root.items()) {
        // One value that can't be read costs that setting alone.
        std::string why;
        // The name is wrapped as a JSON string so the same check serves names and values. An
        // unreadable name is not repeated in the report, hence the fixed text in its place.
        if (const auto name = JsonText::unreadable(nlohmann::json(key))) {
            if (setAside)
                setAside->emplace_back("(a name that can't be read)", "its name is " + *name);
            continue;
        }
        // Unreadable content is tested first, so an entry gets one reason and decodeData() sees
        // only values that passed.
        if (const auto held = JsonText::unreadable(value))
            why = "it holds " + *held;
        else if (value.is_object() && value.contains(kDataKey) && !decodeData(value))
            why = "its data is not valid base64";
        if (!why.empty()) {
            if (setAside) setAside->emplace_back(key, why);
            continue;
        }
        // Moving is fine because root is not used again after the loop.
        values.emplace(key, std::move(value));
    }
    return values;
}

// Both the map and the JSON object sort their keys, so equal settings give the same text. The
// replace handler puts a substitute character where a string is not valid UTF-8; the default
// handler would throw in the middle of a save.
std::string UserDefaults::serialize(const Dictionary& values) {
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [key, value] : values) root[key] = value;
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

nlohmann::json UserDefaults::encodeData(const Data& data) {
    return nlohmann::json{{kDataKey, base64Encode(data)}};
}

// Gives nothing both for a value without the wrapper and for a wrapper whose text does not decode;
// parse() relies on the second to leave bad data out.
std::optional<Data> UserDefaults::decodeData(const nlohmann::json& value) {
    if (!isData(value)) return std::nullopt;
    return base64Decode(value[kDataKey].get<std::string>());
}

// Runs only from the constructors, before another thread can know the object, so it sets fields
// without taking mutex_. It ends in one of three states: values loaded, empty but persisting, or
// memory only.
void UserDefaults::load() {
    // Temporary files of writes a crash cut short would otherwise stay for good.
    FileIO::sweepLeftovers(file_.parent_path());
    auto text = FileIO::read(file_);
    std::string unusable;
    if (!text) {
        // No file yet is the normal first start: the map stays empty, persists_ stays true and the
        // first change creates the file.
        if (text.error() == std::errc::no_such_file_or_directory) return;
        if (!FileIO::isUnusableFile(text.error())) {
            // With persists_ false, store() asks for no write and save() returns false before
            // reaching the writer, so the existing file stays untouched. flush() then reports
            // false even if nothing changed.
            persists_ = false;
            memoryOnly_ = file_.string() + " could not be read at start (" +
                          text.error().message() + "), so settings are kept in memory only";
            userDefaultsLog().error("Cannot read ", file_.string(), " (", text.error().message(),
                                    "); settings are kept in memory only");
            return;
        }
        // A pipe, a device or something far bigger than settings: not a file we wrote.
        unusable = text.error().message();
    } else {
        SetAside dropped;
        auto parsed = parse(*text, &dropped);
        if (parsed) {
            values_ = std::move(*parsed);
            // values_ must be filled before this call, because leaveOut() saves whatever the map
            // holds.
            if (!dropped.empty()) leaveOut(*text, dropped);
            return;
        }
        unusable = "does not parse: " + parsed.error();
    }
    // Reached by a file of the wrong kind and by text that does not parse. The move has to succeed
    // before persistence may stay on, or the first save would replace the only copy.
    auto moved = FileIO::moveAside(file_);
    userDefaultsLog().error(
        "Defaults file ", file_.string(), " can't be used (", unusable, "); ",
        moved ? "moved aside to " + moved->string() : "could not move it aside: " + moved.error(),
        "; starting empty");
    if (!moved) {
        persists_ = false;
        memoryOnly_ = file_.string() + " could not be moved aside (" + moved.error() +
                      "), so settings are kept in memory only";
    }
}

// The copy comes first, then the rewrite. If the copy fails the file is not rewritten, and the
// settings that could be read remain usable from memory.
void UserDefaults::leaveOut(const std::string& original, const SetAside& dropped) {
    auto kept = FileIO::keepAside(file_, original);
    for (const auto& [key, why] : dropped)
        userDefaultsLog().error(
            "The setting \"", key, "\" in ", file_.string(), " can't be read (", why,
            "); it is left out and every other setting kept",
            kept ? "; the file as it was is kept as " + kept->string() : std::string());
    if (!kept) {
        // Without the copy, the next write would lose those values for good.
        persists_ = false;
        memoryOnly_ = "no copy of " + file_.string() + " could be kept (" + kept.error() +
                      "), so settings are kept in memory only";
        userDefaultsLog().error("Cannot keep a copy of ", file_.string(), " (", kept.error(),
                                "); settings are kept in memory only");
        return;
    }
    // Written again without them at once, so the copy is made once rather than at every start.
    ++changes_;
    // The raised count makes changes_ 1 against savedChanges_ 0; with both at 0, save() would
    // return without writing. If this write fails, the counters stay apart and the next store()
    // tries again.
    save();
}

// No value means remove. The setters and removeObject() all come through here, so the change
// count, the pending keys and the signal stay in step.
void UserDefaults::store(const std::string& key, std::optional<nlohmann::json> value) {
    bool unsaved = false;
    {
        std::lock_guard lock(mutex_);
        // JSON numbers compare by value across kinds, so storing 1.0 over an integer 1 counts as
        // the same and the integer stays.
        const auto it = values_.find(key);
        // Storing what is already there leaves the file alone (unless an earlier write failed).
        const bool same = value ? it != values_.end() && it->second == *value : it == values_.end();
        if (!same) {
            if (value)
                values_[key] = std::move(*value);
            else
                values_.erase(it);
            // Removals are recorded too, since the file still holds the old value until the next
            // write. erase(it) above is valid because a removal that is not "same" has found its
            // key.
            pending_[key] = ++changes_;
        }
        // Computed even when nothing changed, so setting the same value again retries an earlier
        // failed write.
        unsaved = persists_ && changes_ != savedChanges_;
    }
    if (unsaved) scheduleSave();
    // Emitted after the lock is released, so a handler may read or set settings without
    // deadlocking. It fires even when the value was already the same.
    changed.emit(key);
}

void UserDefaults::scheduleSave() {
    if (!loop_) {
        save();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // One timer at a time. With a delay of 1.0, changes at 0, 0.4 and 0.9 seconds share the
        // write due at 1.0.
        if (std::exchange(timerPending_, true)) return;
    }
    // Not pushed back by later changes: a change is on disk within one delay, however long a
    // drag goes on.
    loop_->postAfter(writeDelay_, [this, alive = std::weak_ptr<int>(alive_)] {
        // The weak pointer is checked before this is touched, because the store may be gone when
        // the timer fires.
        if (alive.expired()) return;
        {
            // Cleared before the save is queued, so a change arriving from here on starts a new
            // timer. If the queued save still catches that change, the later timer finds the
            // counters equal and writes nothing.
            std::lock_guard lock(mutex_);
            timerPending_ = false;
        }
        queue_->async([this] { save(); });
    });
}

// Lock order is saveMutex_, then mutex_. The first is held across the whole write; the second only
// while copying and while recording the outcome, so readers do not wait for the disk.
bool UserDefaults::save(bool last) {
    std::lock_guard saving(saveMutex_);
    Dictionary snapshot;
    std::uint64_t changes = 0;
    {
        std::lock_guard lock(mutex_);
        if (!persists_) return false;
        if (changes_ == savedChanges_) return true;
        snapshot = values_;
        // Taken under the same lock as the copy, so the number describes exactly what the snapshot
        // holds.
        changes = changes_;
    }
    const auto written = writer_(file_, serialize(snapshot));
    bool firstFailure = false;
    bool lost = false;
    bool recovered = false;
    {
        std::lock_guard lock(mutex_);
        if (written) {
            // Uses the snapshot's count, not changes_. If the snapshot was taken at 5 and a change
            // made it 6 during the write, the counters stay 5 and 6 and another write is due.
            savedChanges_ = changes;
            recovered = std::exchange(failing_, false);
            lossTold_ = false;
            lastFailure_.clear();
            // With a written count of 5, a key last changed at 4 is dropped, while one changed at
            // 6 stays pending.
            std::erase_if(pending_, [changes](const auto& p) { return p.second <= changes; });
        } else {
            // The flags are settled under the lock and the messages logged after it. The exchange
            // on lossTold_ runs only when last is set, so an ordinary failure does not use up the
            // loss message, and a flush followed by the destructor tells it once.
            firstFailure = !std::exchange(failing_, true);
            lost = last && !std::exchange(lossTold_, true);
            lastFailure_ = "cannot write " + file_.string() + " (" + written.error() + ")";
        }
    }
    // A lasting failure (a read-only folder) is said once, not on every change; the way out's
    // failure once more, since no later change will save what it could not.
    if (lost)
        userDefaultsLog().error("Cannot save settings to ", file_.string(), ": ", written.error(),
                                "; the changes since the last save are lost");
    else if (firstFailure)
        userDefaultsLog().error("Cannot save settings to ", file_.string(), ": ", written.error(),
                                "; they are kept in memory and saved with the next change");
    if (recovered) userDefaultsLog().notice("Settings are saved to ", file_.string(), " again");
    return written.has_value();
}

// On the queue, the save waits its turn behind earlier jobs while the caller blocks for the
// result.
bool UserDefaults::flush() {
    if (queue_) return queue_->syncResult([this] { return save(true); });
    return save(true);
}

void UserDefaults::flushAsync(std::function<void(bool)> done) {
    if (!queue_) {
        done(save());
        return;
    }
    // Saves without last, so a failure is logged as one that a later change can still mend. done
    // runs on the queue's thread, not the caller's.
    queue_->async([this, done = std::move(done)] { done(save()); });
}

void UserDefaults::onWriteQueue(std::function<void()> job) {
    if (!queue_) {
        job();
        return;
    }
    queue_->async(std::move(job));
}

// Judged by change counts, not by comparing values: a setting changed and then changed back stays
// unsaved until a write succeeds. In memory-only mode a changed key therefore never becomes saved.
bool UserDefaults::isSaved(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return pending_.count(key) == 0;
}

std::string UserDefaults::saveFailure() const {
    std::lock_guard lock(mutex_);
    if (!persists_) return memoryOnly_;
    return lastFailure_;
}

void UserDefaults::noteUnconverted(const std::string& key, const nlohmann::json& value,
                                   const char* type, const char* readsAs) const {
    {
        std::lock_guard lock(mutex_);
        // One entry covers all types: a key already reported as not a bool is not reported again
        // when read as data.
        if (!unconvertedKeys_.insert(key).second) return;
    }
    userDefaultsLog().notice("The setting \"", key, "\" holds ", kindOf(value), ", not ", type,
                             "; it reads as ", readsAs);
}

// Returns a copy, so the caller can convert it, and log about it, after mutex_ is released;
// noteUnconverted() takes that lock itself.
std::optional<nlohmann::json> UserDefaults::stored(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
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

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    const auto v = stored(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        // Words are tried before numbers: " Yes " gives true, "0" gives false and "0.5" gives
        // true. Text such as "on" matches neither and is logged as unconverted.
        const auto s = trimmedLower(v->get<std::string>());
        if (s == "yes" || s == "true") return true;
        if (s == "no" || s == "false") return false;
        if (auto n = numberFromString(s)) return *n != 0;
    }
    noteUnconverted(key, *v, "a bool", "false");
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integerValue(const std::string& key) const {
    const auto v = stored(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) return clampToInt(static_cast<double>(v->get<std::uint64_t>()));
    // The fraction is cut toward zero: 2.9 reads as 2 and -2.9 as -2.
    if (v->is_number_float()) return clampToInt(v->get<double>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string())
        if (auto n = numberFromString(v->get<std::string>())) return clampToInt(*n);
    noteUnconverted(key, *v, "a number", "0");
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    const auto v = stored(key);
    if (!v) return std::nullopt;
    // Whole numbers are widened to double, which may round those beyond 2^53.
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_string())
        if (auto n = numberFromString(v->get<std::string>())) return *n;
    noteUnconverted(key, *v, "a number", "0");
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    // An absent key and a value that does not convert both end as false here; only the second is
    // logged, inside boolValue().
    return boolValue(key).value_or(false);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    return integerValue(key).value_or(0);
}

double UserDefaults::doubleForKey(const std::string& key) const {
    return doubleValue(key).value_or(0.0);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const auto v = stored(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer() || v->is_number_unsigned()) return v->dump();
    if (v->is_number_float()) {
        // Default stream formatting keeps six significant digits: 2.5 reads as "2.5" and 1234567.0
        // as "1.23457e+06".
        std::ostringstream out;
        out << v->get<double>();
        return out.str();
    }
    if (v->is_boolean()) return v->get<bool>() ? "1" : "0";
    noteUnconverted(key, *v, "a string", "if absent");
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
    const auto v = stored(key);
    if (!v) return std::nullopt;
    // The wrapper is required: a plain string is not taken as data even if it is valid base64.
    if (auto data = decodeData(*v)) return data;
    noteUnconverted(key, *v, "data", "if absent");
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(
    const std::string& key) const {
    const auto v = stored(key);
    if (!v) return std::nullopt;
    // An empty array passes and gives an empty list, not an absent one. A single element that is
    // not a string makes the whole read absent.
    if (v->is_array() &&
        std::all_of(v->begin(), v->end(), [](const auto& i) { return i.is_string(); }))
        return v->get<std::vector<std::string>>();
    noteUnconverted(key, *v, "an array of strings", "if absent");
    return std::nullopt;
}

std::optional<nlohmann::json> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = stored(key);
    if (!v) return std::nullopt;
    // Wrapped data is a JSON object too, so it has to be excluded by hand. An empty object counts
    // as a dictionary.
    if (v->is_object() && !isData(*v)) return v;
    noteUnconverted(key, *v, "a dictionary", "if absent");
    return std::nullopt;
}

void UserDefaults::setBool(const std::string& key, bool value) {
    store(key, nlohmann::json(value));
}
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
    // Null means removal, so objectExists() is false afterwards instead of reporting a key that
    // holds nothing.
    if (value.is_null()) {
        store(key, std::nullopt);
        return;
    }
    store(key, std::move(value));
}
void UserDefaults::removeObject(const std::string& key) {
    store(key, std::nullopt);
}

UserDefaults::Dictionary UserDefaults::dictionaryRepresentation() const {
    // The copy is made under the lock, so it shows the settings at one moment; later changes do
    // not reach it.
    std::lock_guard lock(mutex_);
    return values_;
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& [key, value] : values_) out.push_back(key);
    return out;
}

// The handler gets no value and reads the store itself. It runs on the thread that made the
// change, and also when a set left the value as it was.
Connection UserDefaults::observe(std::string key, std::function<void()> handler) {
    return changed.connect(
        [key = std::move(key), handler = std::move(handler)](const std::string& k) {
            if (k == key) handler();
        });
}

}  // namespace lumaren::platform
