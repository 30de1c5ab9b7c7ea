/*
 * Lets preset tests script what the store sees and then check what it asked for. A test fills the
 * public maps and flags of one fake, which stands behind all the service interfaces, builds the
 * store with the fixture's make(), and drives its tasks with runTask. Commands append a line of
 * text to one shared log, so order across different services can be compared. Queries read the
 * scripted state and leave no line. Awaited commands sleep on the manual clock, so they finish
 * only while a test advances the loop.
 */
#pragma once

// Shared by the preset tests: recording stand-ins for every service the preset store calls, the
// store over them on the simulated machine, and a runner for tasks on virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/presets/PresetNeighbours.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/Settle.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::presettest {

using platform::DisplayID;
using platform::Task;

// Every neighbour at once: each call is written down in order; the answers are scripted.
class RecordingPresetNeighbours final : public PresetDisplayListCalls,
                                        public PresetResolutionCalls,
                                        public PresetBrightnessCalls,
                                        public PresetHDRCalls,
                                        public PresetArrangementCalls,
                                        public PresetGammaCalls,
                                        public PresetReferencePresetCalls,
                                        public PresetColorProfileCalls,
                                        public PresetConnectionCalls,
                                        public PresetVirtualDisplayCalls,
                                        public PresetMirrorCalls,
                                        public PresetSettingsCalls,
                                        public HotkeyRegistrationCalls {
public:
    // Points every service slot at this one object, which the returned struct does not own, so the
    // fake must outlive whatever holds the struct. Usage events are the exception: they go to the
    // recorder passed in and never appear in `calls`.
    PresetNeighbours all(vy::UsageEvents* usage) {
        PresetNeighbours n;
        n.displayList = this;
        n.resolution = this;
        n.brightness = this;
        n.hdr = this;
        n.arrangement = this;
        n.gamma = this;
        n.referencePresets = this;
        n.colorProfiles = this;
        n.connections = this;
        n.virtualDisplays = this;
        n.mirror = this;
        n.settings = this;
        n.hotkeys = this;
        n.usage = usage;
        return n;
    }

    // Awaited commands write their line before they wait, so the order here is the order of
    // starting, not of finishing.
    std::vector<std::string> calls;
    // Counts entries that begin with the prefix; rfind with position 0 tests the start alone. End
    // a number with a space where it matters: "move 1" also counts "move 12 0,0", while "move 1 "
    // does not. Likewise "virtual" takes in "virtualRate" entries.
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [&](auto& c) { return c.rfind(prefix, 0) == 0; }));
    }

    // Scripted state.
    DisplayList list;
    // The one map here that a command updates, on a successful mode change. The others stay as the
    // test set them: switching HDR on, for instance, leaves `hdrOn` alone, so a test that needs
    // the new state read back must write it itself.
    std::map<DisplayID, DisplayMode> windowServerModes;
    std::set<DisplayID> hdrEligible, hdrOn;
    std::map<std::string, GammaAdjustment> savedAdjustments;  // by display UUID
    std::map<DisplayID, std::vector<std::pair<std::int64_t, std::string>>> referencePresetLists;
    std::map<DisplayID, std::int64_t> activeReferencePreset;
    std::map<DisplayID, std::string> currentProfiles;
    std::set<std::string> loadableProfiles;
    std::vector<std::string> disconnected;
    std::vector<Config> virtualConfigs;
    std::set<std::string> activeConfigs;
    std::set<DisplayID> virtualIDs;
    std::map<DisplayID, std::string> presetUUIDs;
    std::map<DisplayID, double> configuredRates;
    std::map<DisplayID, std::vector<std::pair<std::int64_t, std::int64_t>>> mirrorStops;
    std::set<DisplayID> mirrored;
    std::filesystem::path folder;
    // Empty means no shortcut is set; clearHiDPIShortcut empties it again.
    std::optional<KeyboardShortcut> hidpi;
    // Scripted results, and how long each awaited call takes on the virtual clock.
    bool modeSucceeds = true, hdrSucceeds = true, arrangeSucceeds = true, referenceSucceeds = true,
         profileSucceeds = true, restoreSucceeds = true, mirrorSucceeds = true, saveSucceeds = true;
    std::map<std::string, bool> setActiveResults;  // by config id; true when missing
    // Seconds of virtual time for each awaited call, so calls made in sequence add up. With a
    // delay of 25, three in a row need 75 seconds, which is past runTask's default limit of 60.
    double delay = 0;
    int saves = 0, syncs = 0, refreshes = 0;

    // PresetDisplayListCalls
    DisplayList displays() override { return list; }
    void refreshDisplays() override {
        ++refreshes;
        calls.push_back("refresh");
    }
    std::optional<DisplayMode> currentMode(DisplayID d) override {
        auto it = windowServerModes.find(d);
        return it == windowServerModes.end() ? std::nullopt : std::optional(it->second);
    }
    // PresetResolutionCalls
    Task<bool> setDisplayMode(DisplayMode mode, DisplayID d) override {
        // The word "hidpi" stands between size and rate only for HiDPI modes, so an entry ends in
        // "hidpi 60" or just "60" after the size.
        calls.push_back("mode " + std::to_string(d) + " " + std::to_string(mode.width) + "x" +
                        std::to_string(mode.height) + (mode.isHiDPI ? " hidpi " : " ") +
                        number(mode.refreshRate));
        co_await wait();
        // The new mode shows up in currentMode only after the delay and only on success. A query
        // made during the wait still gets the old mode, as does one after a failure.
        if (modeSucceeds) windowServerModes[d] = mode;
        // The flag is read after the wait, so a test may change the outcome while the call is
        // pending.
        co_return modeSucceeds;
    }
    // PresetBrightnessCalls
    void setBrightnessSmooth(double value, const std::shared_ptr<DisplayInfo>& d,
                             double duration) override {
        calls.push_back("brightness " + std::to_string(d->displayID) + " " + number(value) + " " +
                        number(duration));
    }
    // PresetHDRCalls
    bool isEligibleForHDRToggle(const DisplayInfo& d) override {
        return hdrEligible.count(d.displayID) > 0;
    }
    bool isHDREnabled(const DisplayInfo& d) override { return hdrOn.count(d.displayID) > 0; }
    Task<bool> applyHDRPreference(bool on, std::shared_ptr<DisplayInfo> d) override {
        calls.push_back(std::string("hdr ") + std::to_string(d->displayID) + (on ? " on" : " off"));
        co_await wait();
        co_return hdrSucceeds;
    }
    // PresetArrangementCalls
    Task<bool> setPosition(std::int64_t x, std::int64_t y, DisplayID d) override {
        calls.push_back("move " + std::to_string(d) + " " + std::to_string(x) + "," +
                        std::to_string(y));
        co_await wait();
        co_return arrangeSucceeds;
    }
    // PresetGammaCalls
    std::optional<GammaAdjustment> loadSavedState(const DisplayInfo& d) override {
        auto it = savedAdjustments.find(d.displayUUID());
        return it == savedAdjustments.end() ? std::nullopt : std::optional(it->second);
    }
    void set(const GammaAdjustment& a, const DisplayInfo& d, double fade) override {
        calls.push_back("gamma " + std::to_string(d.displayID) + " contrast " + number(a.contrast) +
                        " " + number(fade));
    }
    // PresetReferencePresetCalls
    std::vector<std::pair<std::int64_t, std::string>> presets(DisplayID d) override {
        // Indexing gives a display with no script an empty list rather than failing.
        return referencePresetLists[d];
    }
    std::optional<std::int64_t> activePresetIndex(DisplayID d) override {
        auto it = activeReferencePreset.find(d);
        return it == activeReferencePreset.end() ? std::nullopt : std::optional(it->second);
    }
    bool setActivePreset(std::int64_t index, DisplayID d) override {
        calls.push_back("reference " + std::to_string(d) + " " + std::to_string(index));
        return referenceSucceeds;
    }
    // PresetColorProfileCalls
    std::optional<std::string> currentProfilePath(DisplayID d) override {
        auto it = currentProfiles.find(d);
        return it == currentProfiles.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<ICCProfile> loadProfile(const std::string& path) override {
        // A path counts as loadable only if the test listed it; the profile handed back carries
        // its path and nothing else from the script.
        if (!loadableProfiles.count(path)) return std::nullopt;
        ICCProfile p;
        p.path = path;
        return p;
    }
    bool applyProfile(const ICCProfile& p, DisplayID d) override {
        calls.push_back("profile " + std::to_string(d) + " " + p.path);
        return profileSucceeds;
    }
    // PresetConnectionCalls
    std::vector<std::string> disconnectedUUIDs() override { return disconnected; }
    // Follows the scripted list alone: reconnect and disconnect log their call but do not edit it.
    bool isDisconnected(const std::string& uuid) override {
        return std::find(disconnected.begin(), disconnected.end(), uuid) != disconnected.end();
    }
    Task<void> reconnect(std::string uuid) override {
        calls.push_back("reconnect " + uuid);
        co_await wait();
    }
    Task<void> disconnect(std::shared_ptr<DisplayInfo> d) override {
        calls.push_back("disconnect " + std::to_string(d->displayID));
        co_await wait();
    }
    // PresetVirtualDisplayCalls
    std::vector<Config> configs() override { return virtualConfigs; }
    std::set<std::string> activeConfigIDs() override { return activeConfigs; }
    bool isVirtualDisplay(DisplayID d) override { return virtualIDs.count(d) > 0; }
    std::string presetUUID(const DisplayInfo& d) override {
        // Without a scripted identity a display answers with its own UUID, so only displays whose
        // stored identity differs need an entry.
        auto it = presetUUIDs.find(d.displayID);
        return it == presetUUIDs.end() ? d.displayUUID() : it->second;
    }
    std::optional<double> configuredRefreshRate(DisplayID d) override {
        auto it = configuredRates.find(d);
        return it == configuredRates.end() ? std::nullopt : std::optional(it->second);
    }
    Task<void> applyConfiguredRefreshRate(DisplayID d) override {
        calls.push_back("virtualRate " + std::to_string(d));
        co_await wait();
    }
    Task<bool> setActive(bool on, std::string configID) override {
        calls.push_back(std::string("virtual ") + (on ? "on " : "off ") + configID);
        co_await wait();
        // Looked up after the wait. A config id with no entry succeeds, so a test lists just the
        // ids that should fail, with false. The set of active configs is not changed either way.
        auto it = setActiveResults.find(configID);
        co_return it == setActiveResults.end() || it->second;
    }
    // PresetMirrorCalls
    std::vector<std::pair<std::int64_t, std::int64_t>> beyondCapStops(
        const DisplayInfo& d) override {
        return mirrorStops[d.displayID];
    }
    void forgetSaved(const DisplayInfo& d) override {
        calls.push_back("forgetMirror " + std::to_string(d.displayID));
    }
    bool isMirrored(DisplayID d) override { return mirrored.count(d) > 0; }
    Task<bool> restore(DisplayID d) override {
        calls.push_back("restoreMirror " + std::to_string(d));
        co_await wait();
        co_return restoreSucceeds;
    }
    Task<bool> performApplyAction(std::shared_ptr<DisplayInfo> d, std::int64_t w,
                                  std::int64_t h) override {
        calls.push_back("mirror " + std::to_string(d->displayID) + " " + std::to_string(w) + "x" +
                        std::to_string(h));
        co_await wait();
        co_return mirrorSucceeds;
    }
    // PresetSettingsCalls
    std::filesystem::path supportDir() override { return folder; }
    // Ends at once, as a writer with nothing before it on its queue would.
    void save(const nlohmann::ordered_json& value, const std::string& filename,
              std::function<void(bool)> done) override {
        // Counts attempts, including those scripted to fail.
        ++saves;
        calls.push_back("save");
        // The callback runs before save returns, so callers must be ready for it inside their own
        // call. With `saveSucceeds` false the && stops early: no file is touched and the callback
        // gets false. Otherwise the value is really written under `folder`, and the callback
        // reports whether that worked.
        done(saveSucceeds &&
             platform::FileIO::writeAtomically(folder / filename, value.dump()).has_value());
    }
    std::optional<KeyboardShortcut> hidpiShortcut() override { return hidpi; }
    void clearHiDPIShortcut() override {
        calls.push_back("clearHiDPIShortcut");
        hidpi.reset();
    }
    // HotkeyRegistrationCalls
    void syncRegistrations() override {
        ++syncs;
        calls.push_back("sync");
    }

    // Stream formatting keeps log entries short: 60.0 becomes "60", 0.75 stays "0.75", and at most
    // six significant digits are kept, so 0.1 + 0.2 reads "0.3". std::to_string would give
    // "60.000000".
    static std::string number(double v) {
        std::ostringstream out;
        out << v;
        return out.str();
    }

private:
    platform::SleepFor wait() { return platform::sleepFor(delay); }
};

// Runs a task to its end on virtual time and hands back its result.
template <class T>
std::optional<T> runTask(platform::ManualMainLoop& loop, Task<T> task, double limit = 60) {
    // Stays empty if the limit passes first, so callers can tell a task that never ended from one
    // that returned false.
    std::optional<T> result;
    // The task and the result pointer go in as parameters because those live in the coroutine's
    // frame. Captures would belong to the lambda object, which is gone once this statement ends
    // while the coroutine may still be suspended.
    [](Task<T> t, std::optional<T>* out)
        -> Task<void> { *out = co_await std::move(t); }(std::move(task), &result).detach(loop);
    // Tests whether a result exists, not its value, so a false result also ends the loop. Time
    // moves in steps of 0.05 seconds, about 1200 of them for the default limit, and not at all if
    // the result is already there.
    for (double waited = 0; !result && waited < limit; waited += 0.05) loop.advance(0.05);
    return result;
}

// An entry for a display, with an id of its own.
inline DisplayPresetEntry entryFor(std::string uuid) {
    // One counter for the whole test process, so ids differ between entries but depend on how many
    // were made before. Compare with the entry's own `id` rather than a written-out one.
    static int n = 0;
    DisplayPresetEntry e;
    char id[40];
    // Twelve padded digits complete the UUID shape: the first entry ends in 000000000001. The text
    // is 36 characters and its terminator, within the 40 of the buffer.
    std::snprintf(id, sizeof id, "EEEEEEEE-0000-4000-8000-%012d", ++n);
    e.id = id;
    e.displayUUID = std::move(uuid);
    return e;
}

// The preset store over the recording neighbours, on a manual loop with the simulated machine:
// its files in an emptied data folder, its display list made of the machine's displays.
struct PresetStoreFixture : ::testing::Test, lumaren::testing::OnManualLoop {
    // `defaultsFile` names the fixture's own defaults file in the sandbox's config folder.
    explicit PresetStoreFixture(const std::string& defaultsFile)
        : defaults(lumaren::testing::sandbox() / "config" / defaultsFile) {
        // Clears files left by an earlier test, which would otherwise be there when the store is
        // built. The defaults file lies under "config" and is not removed here.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Set in the body because `folder` is declared after `fakes` and has no value yet when
        // `fakes` is constructed.
        fakes.folder = folder;
    }
    // The body runs before any member is destroyed, so the clock shuts down while the store and
    // the fakes still exist.
    ~PresetStoreFixture() override { loop.manualClock().shutdown(); }

    std::shared_ptr<DisplayInfo> display(DisplayID id) { return DisplayInfo::make(context, id); }
    // Puts the displays `ids` in the list, in order, online where asked.
    void listDisplays(std::initializer_list<DisplayID> ids, bool online = false) {
        // Appends without clearing, so a second call extends the list and a repeated id appears
        // twice.
        for (auto id : ids) {
            auto d = display(id);
            // With `online` false the flag keeps whatever value the display was made with.
            if (online) d->isOnline = true;
            fakes.list.push_back(d);
        }
    }
    std::string uuidOf(DisplayID id) {
        for (const auto& d : fakes.list)
            if (d->displayID == id) return d->displayUUID();
        // A display that was never listed gives an empty string, so call listDisplays first.
        return {};
    }
    // The store; its actions go to `events`, or to `usage` when none.
    PresetService& make(bool demo = false,
                        lumaren::testing::RecordingUsageEvents* events = nullptr) {
        // A second call replaces the store, which invalidates references from the first, but keeps
        // the files, the log and the scripted state. When `events` is given, the fixture's own
        // `usage` receives nothing from this store.
        store = std::make_unique<PresetService>(PresetService::Dependencies{
            loop, fakes.all(events ? events : &usage), demo, "Reading"});
        return *store;
    }

    // Declaration order matters from here on: the context is built from the machine and the
    // defaults, so both must come before it.
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    platform::UserDefaults defaults;
    std::shared_ptr<const DisplayInfo::Context> context = std::make_shared<DisplayInfo::Context>(
        DisplayInfo::Context{loop, machine.windowServer(), machine.screens(), defaults, nullptr});
    RecordingPresetNeighbours fakes;
    lumaren::testing::RecordingUsageEvents usage;
    std::filesystem::path folder = lumaren::testing::sandbox() / "data" / "Lumaren";
    // Null until make() is called. Declared last so that it is destroyed first, while the fakes
    // and recorder it points to are still alive.
    std::unique_ptr<PresetService> store;
};

}  // namespace lumaren::presettest
