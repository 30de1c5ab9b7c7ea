#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "LumarenApp/brightness/BrightnessNeighbours.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "LumarenApp/presets/PresetNeighbours.hpp"
#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// How one call of applyPreset went.
struct PresetApplyOutcome {
    // The awaited steps that can fail on one display.
    enum class Step { mirrorApply, mirrorRestore, modeSwitch, colorChange, hdrSwitch, arrangement };
    struct Failure {
        Step step;
        std::string displayUUID;  // the entry's, as stored
        bool operator==(const Failure&) const = default;
    };

    // False when another preset was being applied: the call was dropped and changed nothing.
    bool started = false;
    // The connection step went through, so every entry was tried and the preset is active
    // (unless it was deleted meanwhile).
    bool connected = false;
    std::vector<Failure> failures;
    // The steps that changed something: a display switched on or off, a mode, colour, HDR
    // state, brightness, place or image adjustment put on. One already in place is not counted.
    int taken = 0;

    // "mirror_apply", "mirror_restore", "mode_switch", "color_change", "hdr_switch",
    // "arrangement".
    static std::string_view stepName(Step step);
};

// What one editing call did to the store: whether the preset was there (or was added). A call
// for an unknown id finds nothing and writes nothing; whether presets.json took a change is
// told by PresetService::whenSaved.
struct PresetStoreResult {
    bool found = false;
    // The preset's id in the list (an added preset may have been given a fresh one).
    std::string id;
};

// The one store of presets: the published list the views, the control server and the hot keys
// read, loaded once from presets.json in the app's support folder and written whole after
// every change, off the loop on the settings store's queue; capture, editing, shortcuts, and
// putting a preset back in one ordered run. Main loop only.
class PresetService final : public PresetManualChangeCalls, public PresetShortcutCalls {
public:
    static constexpr const char* kFilename = "presets.json";
    static constexpr double kBrightnessRamp = 0.5;  // seconds
    static constexpr double kProfileTimeout = 2.0;  // seconds
    static constexpr double kGammaFade = 0.5;       // seconds

    struct Dependencies {
        platform::MainLoop& loop;
        PresetNeighbours neighbours;
        // The demonstration mode: one preset, no file read or written.
        bool demo = false;
        // The demonstration preset's name, from the string catalogue.
        std::string demoPresetName = "Reading";
    };

    explicit PresetService(Dependencies dependencies);
    ~PresetService() override;
    PresetService(const PresetService&) = delete;
    PresetService& operator=(const PresetService&) = delete;

    // ---- Published state ----
    platform::Published<std::vector<DisplayPreset>> presets;
    platform::Published<bool> isApplying{false};
    platform::Published<std::optional<std::string>> applyingPresetID;
    platform::Published<std::optional<std::string>> activePresetID;

    // False when the presets file could not be moved out of the way: nothing is written in this
    // run, so the file stays for the user to look at.
    bool persists() const { return persists_; }
    // The file's place.
    std::filesystem::path fileURL() const;

    // ---- Editing (an unknown id does nothing at all) ----
    // Each change is made in memory at once and the whole list handed to the file's writer.
    PresetStoreResult addPreset(DisplayPreset preset);
    PresetStoreResult deletePreset(const std::string& id);
    PresetStoreResult commitShortcut(const std::optional<KeyboardShortcut>& shortcut,
                                     const std::string& id);
    PresetStoreResult updatePreset(const std::string& id);
    PresetStoreResult editPreset(const std::string& id, std::string name, std::string icon,
                                 std::optional<std::string> colorName,
                                 const std::set<PresetCapture>& captures);
    PresetStoreResult setCapture(const std::string& id, PresetCapture capture, bool included);
    void stealShortcutFromPresets(const KeyboardShortcut& shortcut) override;
    // Calls `done` on the loop once every write handed over so far has finished (at once when
    // none is in flight), with whether presets.json holds the list as it was at the call: every
    // write holds the whole list, so the last one decides. For a word that must not tell of a
    // change before the file has it; a preset changed in memory whose write failed is gone
    // after a restart unless a later write succeeds.
    void whenSaved(std::function<void(bool written)> done);

    // ---- Capture ----
    // One entry per online display holding the given captures; with `connection`, the displays
    // held off now are appended as entries with `connected` false.
    std::vector<DisplayPresetEntry> captureEntries(const std::set<PresetCapture>& captures);
    // The display's active reference preset, or (without reference presets) its profile.
    std::optional<PresetColor> color(const DisplayInfo& display);
    bool anyHDRDisplay();
    bool anyImageAdjustment();
    // Entries with `connected` false for every display held off now that `entries` lacks.
    std::vector<DisplayPresetEntry> offEntries(const std::vector<DisplayPresetEntry>& entries);

    // A change by hand forgets the active preset, unless a preset is being applied.
    void noteManualChange() override;

    // ---- Application ----
    // Puts the preset back: connections first, then every entry in order, then the virtual
    // displays' refresh rates. A call while another runs returns at once, not started.
    platform::Task<PresetApplyOutcome> applyPreset(DisplayPreset preset);
    // The same, started on the loop by the service itself (a shortcut, a tap in the panel).
    void startApplying(DisplayPreset preset);

private:
    void load();
    // Keeps the file as it was beside it and logs each preset left out; false when no copy
    // could be made (nothing is written in this run then).
    bool keepAside(const std::filesystem::path& file, const std::string& original,
                   const std::vector<std::string>& setAside);
    // Hands the whole list to the file's writer; `then` runs on the loop with the outcome.
    void save(std::function<void(bool written)> then = {});
    // A write with sequence number `seq` ended.
    void settled(std::uint64_t seq, bool written);
    void sync();
    void report(const char* action, bool success, double since);
    double uptime() { return loop_.clock().uptime(); }
    const DisplayPreset* find(const std::string& id) const;
    std::string freshID() const;

    std::string presetUUID(const DisplayInfo& display);
    DisplayList displayList();
    // The entry's display: the first online display of `list` of the same canonical identity.
    std::shared_ptr<DisplayInfo> liveDisplay(const DisplayList& list,
                                             const DisplayPresetEntry& entry);
    void captureInto(DisplayPresetEntry& entry, PresetCapture capture, const DisplayInfo& display);

    platform::Task<std::optional<DisplayList>> applyConnection(const DisplayPreset& preset,
                                                               PresetApplyOutcome& outcome);
    platform::Task<void> applyResolution(const DisplayPresetEntry& entry,
                                         std::shared_ptr<DisplayInfo> display,
                                         PresetApplyOutcome& outcome);
    // None when nothing was changed; else whether the change succeeded. A profile is given off
    // the main loop (the colour system can block), within kProfileTimeout.
    platform::Task<std::optional<bool>> applyColor(std::optional<PresetColor> color,
                                                   std::shared_ptr<DisplayInfo> display);
    platform::Task<void> applyVirtualRefreshRates(const DisplayPreset& preset,
                                                  const DisplayList& displays);

    platform::MainLoop& loop_;
    const PresetNeighbours n_;
    const bool demo_;
    bool persists_ = true;
    // The writes: handed over, in flight, and the outcome of the newest one that ended.
    std::uint64_t writesRequested_ = 0;
    std::uint64_t newestSettled_ = 0;
    int writesInFlight_ = 0;
    bool lastWritten_ = true;
    std::vector<std::function<void(bool)>> waitingForWrites_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    const platform::Log log_{"preset"};
    platform::TaskSet tasks_;
};

}  // namespace lumaren
