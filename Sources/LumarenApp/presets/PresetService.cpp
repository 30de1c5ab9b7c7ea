/*
 * Keeps the presets in memory, fills the list once from a JSON file at construction, and hands the
 * whole list to the settings store for writing after a change. An editing call resolves the id,
 * changes the published list, saves, then has the hot keys registered anew. Writes finish later,
 * so save numbers them and settled uses the numbers to decide which outcome whenSaved tells. When
 * a file with unreadable content can be neither moved nor copied aside, persists_ goes false and
 * later saves end at once as failed.
 */
#include "LumarenApp/presets/PresetService.hpp"

#include <cassert>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "VyApp/UsageNames.hpp"
#include "VyCore/Digest.hpp"

namespace lumaren {

namespace {

// A number JSON can't hold would be written as null and take the whole file down on the next
// read: such a list is not written at all.
bool holdsNonFinite(const nlohmann::ordered_json& value) {
    // Whole numbers cannot be NaN or infinite, so floats alone are tested.
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    // Covers arrays and objects alike: walking a JSON object yields its values, so a non-finite
    // number is found at any depth.
    if (value.is_structured())
        for (const auto& item : value)
            if (holdsNonFinite(item)) return true;
    return false;
}

// Shortcuts clash when key code and modifiers are both equal; the same key with other modifiers is
// a separate shortcut.
bool sameKeys(const KeyboardShortcut& a, const KeyboardShortcut& b) {
    return a.keyCode == b.keyCode && a.carbonModifiers == b.carbonModifiers;
}

// Ids arrive from callers in either case; the list keeps them upper case.
std::string lookupID(const std::string& id) {
    // Text that does not read as a UUID comes back unchanged and is then compared letter for
    // letter.
    return normalizedUUID(id).value_or(id);
}

}  // namespace

std::string_view PresetApplyOutcome::stepName(Step step) {
    switch (step) {
        case Step::mirrorApply:
            return "mirror_apply";
        case Step::mirrorRestore:
            return "mirror_restore";
        case Step::modeSwitch:
            return "mode_switch";
        case Step::colorChange:
            return "color_change";
        case Step::hdrSwitch:
            return "hdr_switch";
        case Step::arrangement:
            return "arrangement";
    }
    // Reached only by a value outside the enumeration; with no default case above, a compiler can
    // warn when a new step lacks a name.
    return "";
}

PresetService::PresetService(Dependencies d) : loop_(d.loop), n_(d.neighbours), demo_(d.demo) {
    if (demo_) {
        DisplayPreset reading;
        reading.id = freshID();
        reading.name = std::move(d.demoPresetName);
        reading.icon = "book";
        presets = std::vector<DisplayPreset>{std::move(reading)};
        return;
    }
    load();
}

PresetService::~PresetService() = default;

std::string PresetService::freshID() const {
    return vy::randomUUIDString();
}

// Without a settings store there is no folder, and the path is empty.
std::filesystem::path PresetService::fileURL() const {
    return n_.settings ? n_.settings->supportDir() / kFilename : std::filesystem::path{};
}

void PresetService::load() {
    if (!n_.settings) return;
    const auto file = fileURL();
    auto text = platform::FileIO::read(file);
    std::string unusable;
    if (!text) {
        // Only a missing file may be passed over: the list stays empty and persists_ stays true,
        // so the first save can create it. After another read error presets may still be there, so
        // control goes on to the move below.
        if (text.error() == std::errc::no_such_file_or_directory) return;
        unusable = "cannot be read: " + text.error().message();
    } else {
        std::vector<std::string> setAside;
        auto decoded = decodePresetsFile(*text, &setAside);
        if (!decoded) {
            unusable = "does not decode: " + decoded.error();
        } else {
            std::vector<DisplayPreset> list = std::move(*decoded);
            // A copied or hand-edited file may repeat an id; each preset must be reachable by its
            // own, so a repeat gets a fresh one, kept by saving once.
            std::unordered_set<std::string> seen;
            bool rewrite = false;
            for (auto& preset : list) {
                // insert() tells by `second` whether the id was new. With ids A, A, B the first A
                // keeps its id, the second gets a fresh one and B passes.
                if (seen.insert(preset.id).second) continue;
                const auto old = preset.id;
                preset.id = freshID();
                seen.insert(preset.id);
                rewrite = true;
                log_.notice("Preset \"", preset.name, "\" repeats the id ", old, "; it is now ",
                            preset.id);
            }
            // Assigns on purpose over a true left by a repeated id: if no copy of the file could
            // be kept, nothing may be written, and the fresh ids then live in memory only.
            if (!setAside.empty()) rewrite = keepAside(file, *text, setAside);
            // Must come before save(), which writes what `presets` holds at that moment.
            presets = std::move(list);
            if (rewrite) save();
            return;
        }
    }
    // Starting empty would let the next save replace every preset in it: keep it aside.
    auto moved = platform::FileIO::moveAside(file);
    if (moved) {
        log_.error("Presets file ", file.string(), " ", unusable, "; moved aside to ",
                   moved->string(), "; starting without presets");
    } else {
        persists_ = false;
        log_.error("Presets file ", file.string(), " ", unusable, "; could not move it aside (",
                   moved.error(), "); starting without presets and writing none in this run");
    }
}

bool PresetService::keepAside(const std::filesystem::path& file, const std::string& original,
                              const std::vector<std::string>& setAside) {
    // One preset that does not read costs that preset alone; the file as it was is kept beside
    // it, and the next write leaves those out.
    auto kept = platform::FileIO::keepAside(file, original);
    for (const auto& why : setAside)
        log_.error("Presets file ", file.string(), ": ", why, "; left out, every other preset kept",
                   kept ? "; the file as it was is kept as " + kept->string() : std::string());
    // The original may now be the only place that holds the left-out presets, so a later write
    // would destroy them. The false returned here also stops load() from saving.
    if (!kept) {
        persists_ = false;
        log_.error("Cannot keep a copy of ", file.string(), " (", kept.error(),
                   "); writing no presets in this run");
    }
    return kept.has_value();
}

void PresetService::save(std::function<void(bool written)> then) {
    // Taken before the early returns, so a save that ends at once has its place in the order too.
    const auto seq = ++writesRequested_;
    const auto now = [&](bool written) {
        settled(seq, written);
        if (then) then(written);
    };
    // The demonstration list never replaces the user's file.
    if (demo_) return now(true);
    if (!persists_ || !n_.settings) return now(false);
    auto value = toJSON(presets.get());
    // Checked before the hand-over, so a refused list leaves the file as it was; the change itself
    // stays in memory.
    if (holdsNonFinite(value)) {
        log_.error("Presets hold a number that is not finite; not saved");
        return now(false);
    }
    // Raised before the hand-over, so whenSaved() waits from this point on.
    ++writesInFlight_;
    n_.settings->save(
        value, kFilename,
        [this, alive = std::weak_ptr<int>(alive_), seq, then = std::move(then)](bool written) {
            // The answer can come after the service is gone. alive_ dies with it, so this test
            // must precede any use of a member; `then` is dropped as well, since it may hold
            // `this`.
            if (alive.expired()) return;
            // Lowered before settled(), which calls the waiting callbacks only when the count is
            // zero.
            --writesInFlight_;
            settled(seq, written);
            if (then) then(written);
        });
}

void PresetService::settled(std::uint64_t seq, bool written) {
    // The writer takes the writes in order; one that ended at once (nothing to write) may be
    // newer than those still in flight, and an older one never overrides it.
    if (seq >= newestSettled_) {
        newestSettled_ = seq;
        lastWritten_ = written;
    }
    if (writesInFlight_ > 0) return;
    // The member is emptied before the callbacks run, so one that saves and calls whenSaved()
    // again adds to a new list, not to the one being walked.
    auto waiting = std::exchange(waitingForWrites_, {});
    for (auto& done : waiting) done(lastWritten_);
}

void PresetService::whenSaved(std::function<void(bool written)> done) {
    assert(loop_.isCurrent());
    if (writesInFlight_ == 0) {
        done(lastWritten_);
        return;
    }
    waitingForWrites_.push_back(std::move(done));
}

void PresetService::sync() {
    if (n_.hotkeys) n_.hotkeys->syncRegistrations();
}

void PresetService::report(const char* action, bool success, double since) {
    if (n_.usage) n_.usage->action(action, success, since);
}

// The pointer leads into the published list and holds only until the next change to it; look the
// preset up again after a modify.
const DisplayPreset* PresetService::find(const std::string& id) const {
    const auto key = lookupID(id);
    for (const auto& preset : presets.get())
        if (preset.id == key) return &preset;
    return nullptr;
}

PresetStoreResult PresetService::addPreset(DisplayPreset preset) {
    assert(loop_.isCurrent());
    const double since = uptime();
    if (auto id = normalizedUUID(preset.id)) preset.id = *id;
    // Ids must be unique, since lookups stop at the first match. An id that is no UUID but is free
    // and not empty is kept.
    if (preset.id.empty() || find(preset.id)) {
        const auto old = preset.id;
        preset.id = freshID();
        log_.notice("New preset \"", preset.name, "\" came with the id ", old,
                    " of another; it is now ", preset.id);
    }
    // Copies the id before the move below empties the preset.
    PresetStoreResult result{.found = true, .id = preset.id};
    presets.modify([&](auto& list) { list.push_back(std::move(preset)); });
    // `since` was read on entry and the report waits for the write, so the time reported includes
    // the write and the success flag is the write's.
    save([this, since](bool written) { report(vy::ActionName::presetCreate, written, since); });
    sync();
    return result;
}

PresetStoreResult PresetService::deletePreset(const std::string& id) {
    assert(loop_.isCurrent());
    const double since = uptime();
    // A copy, so the id stays valid even when the caller passed a reference to the string inside
    // the preset erased below.
    const auto key = lookupID(id);
    if (!find(key)) return {};
    presets.modify([&](auto& list) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->id == key) {
                // Erasing makes `it` invalid, so the loop must end here.
                list.erase(it);
                break;
            }
    });
    if (activePresetID.get() == key) activePresetID = std::nullopt;
    save([this, since](bool written) { report(vy::ActionName::presetDelete, written, since); });
    sync();
    return {.found = true, .id = key};
}

// Gives the keys to one preset and takes them from the other presets and the HiDPI toggle. If
// preset A holds them and they are committed to B, A ends with no shortcut. An empty `shortcut`
// only clears this preset's own.
PresetStoreResult PresetService::commitShortcut(const std::optional<KeyboardShortcut>& shortcut,
                                                const std::string& id) {
    assert(loop_.isCurrent());
    const auto key = lookupID(id);
    if (!find(key)) return {};
    presets.modify([&](auto& list) {
        for (auto& preset : list) {
            if (preset.id == key) continue;
            if (shortcut && preset.shortcut && sameKeys(*preset.shortcut, *shortcut))
                preset.shortcut.reset();
        }
        for (auto& preset : list)
            if (preset.id == key) {
                preset.shortcut = shortcut;
                break;
            }
    });
    if (shortcut && n_.settings) {
        const auto hidpi = n_.settings->hidpiShortcut();
        if (hidpi && sameKeys(*hidpi, *shortcut)) n_.settings->clearHiDPIShortcut();
    }
    save();
    sync();
    return {.found = true, .id = key};
}

void PresetService::stealShortcutFromPresets(const KeyboardShortcut& shortcut) {
    assert(loop_.isCurrent());
    bool changed = false;
    for (const auto& preset : presets.get())
        if (preset.shortcut && sameKeys(*preset.shortcut, shortcut)) changed = true;
    // Looks first, so the list is neither published nor written when no preset holds the keys.
    if (changed) {
        presets.modify([&](auto& list) {
            for (auto& preset : list)
                if (preset.shortcut && sameKeys(*preset.shortcut, shortcut))
                    preset.shortcut.reset();
        });
        save();
    }
    sync();
}

PresetStoreResult PresetService::updatePreset(const std::string& id) {
    assert(loop_.isCurrent());
    const auto key = lookupID(id);
    auto* preset = find(key);
    if (!preset) return {};
    // Captured before the modify, while `preset` is still valid, and limited to what the preset
    // already includes. The entries replace the old ones whole.
    auto entries = captureEntries(preset->includedCaptures());
    presets.modify([&](auto& list) {
        for (auto& p : list)
            if (p.id == key) {
                p.displays = std::move(entries);
                break;
            }
    });
    save();
    sync();
    // The preset now describes the displays as they are, so it counts as the active one.
    activePresetID = key;
    return {.found = true, .id = key};
}

PresetStoreResult PresetService::editPreset(const std::string& id, std::string name,
                                            std::string icon, std::optional<std::string> colorName,
                                            const std::set<PresetCapture>& captures) {
    assert(loop_.isCurrent());
    const auto key = lookupID(id);
    if (!find(key)) return {};
    presets.modify([&](auto& list) {
        for (auto& p : list)
            if (p.id == key) {
                // Moving inside a loop works only because the break below ends it at the first
                // match.
                p.name = std::move(name);
                p.icon = std::move(icon);
                p.colorName = std::move(colorName);
                break;
            }
    });
    const double since = uptime();
    save([this, since](bool written) { report(vy::ActionName::presetEdit, written, since); });
    sync();
    // Only the differences go to setCapture(). If the preset includes a and b, and b and c are
    // wanted, a is switched off, c on, and b is left alone. The preset is looked up anew each
    // round because a pointer from find() does not outlast a change.
    for (auto capture : kAllPresetCaptures) {
        const auto* preset = find(key);
        if (!preset) break;
        const bool wanted = captures.count(capture) > 0;
        if (preset->includes(capture) != wanted) setCapture(key, capture, wanted);
    }
    return {.found = true, .id = key};
}

void PresetService::noteManualChange() {
    if (isApplying.get()) return;
    if (activePresetID.get()) activePresetID = std::nullopt;
}

void PresetService::startApplying(DisplayPreset preset) {
    // The lambda captures nothing: it is a temporary, gone after this statement, while the
    // coroutine may still be running. Arguments are copied or moved into the coroutine's own frame
    // and live as long as it does.
    tasks_.start(loop_, [](PresetService* self, DisplayPreset p) -> platform::Task<void> {
        co_await self->applyPreset(std::move(p));
    }(this, std::move(preset)));
}

}  // namespace lumaren
