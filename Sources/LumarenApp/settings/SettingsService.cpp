/*
 * Keeps the app's settings in step with the defaults store and writes JSON files to the support
 * folder. Each setting carries a rule, bound once in the constructor, that stores an assigned
 * value and, for some, reports it or drives another service. Binding comes before loading, so
 * loaded values take the same path as later changes, while loaded_ holds back their usage reports
 * until loading is done. Work that may block, the login item and file writes, leaves the main
 * loop, and its result is posted back.
 */
#include "LumarenApp/settings/SettingsService.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/JsonText.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

namespace {

// Built on first use, which the language makes safe from several threads; saveText() calls it from
// the store's worker too.
const platform::Log& settingsServiceLog() {
    static const platform::Log l("app");
    return l;
}

template <class Enum, std::size_t N>
std::int64_t ordinal(Enum value, const std::array<Enum, N>& all) {
    // The position in the list is the number reported, so reordering the list changes the meaning
    // of reports. A value that is not in it gives N.
    return std::find(all.begin(), all.end(), value) - all.begin();
}

// The set is ordered, so equal sets are stored as equal arrays.
std::vector<std::string> asArray(const std::set<std::string>& values) {
    return {values.begin(), values.end()};
}

}  // namespace

// These texts are what the defaults store holds. Changing one makes a saved choice unreadable, and
// loading then falls back to the default.
std::string_view rawValue(BrightnessKeyTarget target) {
    switch (target) {
        case BrightnessKeyTarget::underCursor:
            return "underCursor";
        case BrightnessKeyTarget::allDisplays:
            return "allDisplays";
        case BrightnessKeyTarget::selected:
            return "selected";
    }
    // Reached only by a value that has no case above.
    return "underCursor";
}

std::string_view rawValue(VolumeKeyTarget target) {
    switch (target) {
        case VolumeKeyTarget::audioOutput:
            return "audioOutput";
        case VolumeKeyTarget::selected:
            return "selected";
    }
    return "audioOutput";
}

// Searches through rawValue(), so reading and writing can't drift apart; a target left out of the
// list would never be found.
std::optional<BrightnessKeyTarget> parseBrightnessKeyTarget(std::string_view raw) {
    for (const auto target : kAllBrightnessKeyTargets)
        if (rawValue(target) == raw) return target;
    return std::nullopt;
}

std::optional<VolumeKeyTarget> parseVolumeKeyTarget(std::string_view raw) {
    for (const auto target : kAllVolumeKeyTargets)
        if (rawValue(target) == raw) return target;
    return std::nullopt;
}

SettingsService::SettingsService(Dependencies d)
    : loop_(d.loop),
      defaults_(d.defaults),
      launch_(d.launch),
      usage_(d.usage),
      notifications_(d.notifications),
      demo_(d.demo),
      supportDir_(std::move(d.supportDir)),
      edgeCrossing_(d.edgeCrossing),
      hotkeys_(d.hotkeys),
      presets_(d.presets) {
    // Later writes into the folder fail (and say so) when it can't be made.
    (void)platform::Paths::ensurePrivateDirectory(supportDir_, false);
    // A save() that a crash cut short leaves its temporary file; nobody else would remove it.
    platform::FileIO::sweepLeftovers(supportDir_);
    // Has to come before loadAll(), whose assignments rely on the rules, for example to start the
    // edge crossing.
    bindRules();
    // In demo mode the rules are bound, but no stored value is loaded, the login item is left
    // alone and the panel is not observed.
    if (demo_) return;

    // Must be read before loadAll(): assigning launchAtLogin there runs the rule that writes this
    // very key.
    const bool firstRun = !defaults_.objectExists(kLaunchAtLoginKey);
    loadAll();
    // Set only after loading, so restoring stored values is not reported as changes made by the
    // user.
    loaded_ = true;
    // The entry names a path where the system's item would follow the app: point it here.
    if (launchAtLogin.get() && launch_.startsAnotherProgram()) changeLaunchAtLogin(true);
    // Launch at login is on by default, as far as the system allows it.
    if (firstRun && !launchAtLogin.get()) changeLaunchAtLogin(true);
    panelOpened_ = notifications_.addObserver(
        kPanelDidOpen, [this, alive = std::weak_ptr<int>(alive_)](const platform::Notification&) {
            // The status may have changed outside the app, so it is read again on the loop each
            // time the panel opens. The task may run after this service is gone, hence the check
            // of `alive` before any member is used.
            loop_.post([this, alive] {
                if (alive.expired()) return;
                const bool enabled = launch_.isEnabled();
                // Assigned only on a difference, which spares a needless write to the store.
                if (enabled != launchAtLogin.get()) launchAtLogin = enabled;
            });
        });
}

// The setting takes the status read afterwards, not the wish: when the system refuses to turn it
// on, it shows off again. The launch service must outlive a pending change, as its own callback
// uses it.
void SettingsService::changeLaunchAtLogin(bool on) {
    // The system's registration can block: the main loop never waits for it.
    launch_.change(loop_, on, [this, alive = std::weak_ptr<int>(alive_)](bool enabled) {
        // `alive` expires with the service, so an answer that comes too late touches nothing.
        if (!alive.expired()) launchAtLogin = enabled;
    });
}

// Gives every setting its rule through small makers, one for each kind of value. The rules keep
// the key and event pointers as they are, so these must point to text that lives as long as the
// service, such as literals.
void SettingsService::bindRules() {
    auto& defaults = defaults_;
    // Copied into the rules, which outlive this local; the makers below are used only while this
    // function runs.
    const auto report = [this](const char* event, vy::UsageEvents::SettingValue value) {
        usage_.setting(event, value);
    };

    const auto boolSetting = [&](Setting<bool>& setting, const char* key, const char* event) {
        // Stores every assigned value, but reports only a real change after loading, and only for
        // a setting that has an event.
        setting.rule_ = [this, &defaults, key, event, report](const bool& old, const bool& now) {
            defaults.setBool(key, now);
            if (event && loaded_ && old != now) report(event, now);
        };
    };
    const auto doubleSetting = [&](Setting<double>& setting, const char* key) {
        setting.rule_ = [&defaults, key](const double&, const double& now) {
            defaults.setDouble(key, now);
        };
    };
    const auto uuidSet = [&](Setting<std::set<std::string>>& setting, const char* key) {
        setting.rule_ = [&defaults, key](const std::set<std::string>&,
                                         const std::set<std::string>& now) {
            defaults.setStringArray(key, asArray(now));
        };
    };
    const auto shortcut = [&](Setting<Shortcut>& setting, const char* key) {
        setting.rule_ = [&defaults, key](const Shortcut&, const Shortcut& now) {
            // Stays empty both for a cleared shortcut and for one that can't be encoded; either
            // way the stored key is removed, so no earlier shortcut comes back at the next start.
            std::optional<std::string> encoded;
            if (now) {
                try {
                    encoded = now->toJSON().dump();
                } catch (const nlohmann::json::exception&) {
                    // A label that is not UTF-8 can't be stored: the shortcut is not kept.
                }
            }
            if (encoded)
                defaults.setData(key, platform::Data(encoded->begin(), encoded->end()));
            else
                defaults.removeObject(key);
        };
    };

    boolSetting(launchAtLogin, kLaunchAtLoginKey, vy::SettingKey::launchAtLogin);
    // No event: this flag is stored but not reported.
    boolSetting(launchAtLoginPrompted, "lumaren.launchAtLogin.prompted", nullptr);
    doubleSetting(menuWidth, "lumaren.menuWidth");
    boolSetting(showCombinedBrightness, "lumaren.showCombinedBrightness",
                vy::SettingKey::showCombinedBrightness);
    boolSetting(matchBrightnessByLuminance, "lumaren.combinedMatchByLuminance",
                vy::SettingKey::matchBrightnessByLuminance);
    boolSetting(smoothBrightnessChanges, "lumaren.smoothBrightnessChanges",
                vy::SettingKey::smoothBrightnessChanges);
    doubleSetting(combinedBuiltinBrightnessFactor, "lumaren.combinedBuiltinBrightnessAdjustment");
    boolSetting(showVolumeSliders, "lumaren.showVolumeSliders", vy::SettingKey::showVolumeSliders);
    boolSetting(showCombinedVolume, "lumaren.showCombinedVolume",
                vy::SettingKey::showCombinedVolume);
    boolSetting(showConnectionSwitches, "lumaren.showConnectionSwitches",
                vy::SettingKey::showConnectionSwitches);
    boolSetting(showKeepAwakeInMenuBar, "lumaren.showKeepAwakeInMenuBar",
                vy::SettingKey::showKeepAwakeInMenuBar);
    boolSetting(crossDisplayGaps, "lumaren.crossDisplayGaps", vy::SettingKey::crossEdges);
    {
        // Every assignment also starts or stops the edge crossing, loaded or not.
        auto base = std::move(crossDisplayGaps.rule_);
        crossDisplayGaps.rule_ = [this, base = std::move(base)](const bool& old, const bool& now) {
            base(old, now);
            if (!edgeCrossing_) return;
            if (now)
                edgeCrossing_->start();
            else
                edgeCrossing_->stop();
        };
    }
    boolSetting(disconnectBuiltinWhenDocked, "lumaren.disconnectBuiltinWhenDocked",
                vy::SettingKey::disconnectBuiltinWhenDocked);
    doubleSetting(ddcCacheTTL, "lumaren.ddcCacheTTL");
    colorPickerHistory.rule_ = [&defaults](const std::vector<std::string>&,
                                           const std::vector<std::string>& now) {
        defaults.setStringArray("lumaren.colorPickerHistory", now);
    };
    // Stores the raw text but reports the position in the list of targets.
    brightnessKeyTarget.rule_ = [this, &defaults, report](const BrightnessKeyTarget& old,
                                                          const BrightnessKeyTarget& now) {
        defaults.setString("lumaren.brightnessKeyTarget", std::string(rawValue(now)));
        if (loaded_ && old != now)
            report(vy::SettingKey::brightnessKeyTarget, ordinal(now, kAllBrightnessKeyTargets));
    };
    uuidSet(brightnessKeySelectedDisplayUUIDs, "lumaren.brightnessKeySelectedDisplays");
    volumeKeyTarget.rule_ = [this, &defaults, report](const VolumeKeyTarget& old,
                                                      const VolumeKeyTarget& now) {
        defaults.setString("lumaren.volumeKeyTarget", std::string(rawValue(now)));
        if (loaded_ && old != now)
            report(vy::SettingKey::volumeKeyTarget, ordinal(now, kAllVolumeKeyTargets));
    };
    uuidSet(volumeKeySelectedDisplayUUIDs, "lumaren.volumeKeySelectedDisplays");
    shortcut(hidpiShortcut, "lumaren.hidpiShortcut");
    shortcut(brightnessUpShortcut, "lumaren.brightnessUpShortcut");
    shortcut(brightnessDownShortcut, "lumaren.brightnessDownShortcut");
    shortcut(volumeUpShortcut, "lumaren.volumeUpShortcut");
    shortcut(volumeDownShortcut, "lumaren.volumeDownShortcut");
    shortcut(muteShortcut, "lumaren.muteShortcut");
}

// Only an absent key gives the fallback, so a stored false wins over a default of true.
bool SettingsService::boolOr(const char* key, bool fallback) const {
    return defaults_.objectExists(key) ? defaults_.boolForKey(key) : fallback;
}

// Fills the settings from the store, with a default for what is absent or unreadable. The
// assignments run the rules, so a corrected value can go back to the store.
void SettingsService::loadAll() {
    const auto& d = defaults_;
    const auto doubleOr = [&](const char* key, double fallback) {
        return d.objectExists(key) ? d.doubleForKey(key) : fallback;
    };
    const auto stringSet = [&](const char* key) {
        const auto values = d.stringArrayForKey(key).value_or(std::vector<std::string>{});
        return std::set<std::string>(values.begin(), values.end());
    };
    // No data, broken JSON and JSON that is no shortcut all end as no shortcut; a damaged entry
    // does not stop the loading.
    const auto shortcutOf = [&](const char* key) -> Shortcut {
        const auto data = d.dataForKey(key);
        if (!data) return std::nullopt;
        try {
            return KeyboardShortcut::fromJSON(platform::JsonText::parseBounded(
                std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    };

    // The system's status decides, not the stored value, because the login item can be changed
    // outside the app.
    launchAtLogin = launch_.isEnabled();
    launchAtLoginPrompted = boolOr("lumaren.launchAtLogin.prompted", false);
    menuWidth = doubleOr("lumaren.menuWidth", 320);
    showCombinedBrightness = boolOr("lumaren.showCombinedBrightness", true);
    matchBrightnessByLuminance = boolOr("lumaren.combinedMatchByLuminance", true);
    smoothBrightnessChanges = boolOr("lumaren.smoothBrightnessChanges", true);
    {
        const char* key = "lumaren.combinedBuiltinBrightnessAdjustment";
        double factor = 1.0;
        if (d.objectExists(key)) {
            const double stored = d.doubleForKey(key);
            // Limits the factor to 0.1 to 1.5: 3.0 becomes 1.5 and 0.02 becomes 0.1. The finite
            // test is needed because a NaN would pass through min and max unchanged; infinity
            // gives 0.1 as well.
            factor = std::isfinite(stored) ? std::min(std::max(stored, 0.1), 1.5) : 0.1;
        }
        combinedBuiltinBrightnessFactor = factor;
    }
    showVolumeSliders = boolOr("lumaren.showVolumeSliders", true);
    showCombinedVolume = boolOr("lumaren.showCombinedVolume", false);
    showConnectionSwitches = boolOr("lumaren.showConnectionSwitches", false);
    showKeepAwakeInMenuBar = boolOr("lumaren.showKeepAwakeInMenuBar", false);
    crossDisplayGaps = boolOr("lumaren.crossDisplayGaps", false);
    disconnectBuiltinWhenDocked = boolOr("lumaren.disconnectBuiltinWhenDocked", false);
    ddcCacheTTL = doubleOr("lumaren.ddcCacheTTL", 5);
    colorPickerHistory =
        d.stringArrayForKey("lumaren.colorPickerHistory").value_or(std::vector<std::string>{});
    const auto brightnessRaw = d.stringForKey("lumaren.brightnessKeyTarget");
    // An absent or unknown text matches no target and gives underCursor.
    brightnessKeyTarget = parseBrightnessKeyTarget(brightnessRaw.value_or(""))
                              .value_or(BrightnessKeyTarget::underCursor);
    brightnessKeySelectedDisplayUUIDs = stringSet("lumaren.brightnessKeySelectedDisplays");
    const auto volumeRaw = d.stringForKey("lumaren.volumeKeyTarget");
    volumeKeyTarget =
        parseVolumeKeyTarget(volumeRaw.value_or("")).value_or(VolumeKeyTarget::audioOutput);
    volumeKeySelectedDisplayUUIDs = stringSet("lumaren.volumeKeySelectedDisplays");
    hidpiShortcut = shortcutOf("lumaren.hidpiShortcut");
    brightnessUpShortcut = shortcutOf("lumaren.brightnessUpShortcut");
    brightnessDownShortcut = shortcutOf("lumaren.brightnessDownShortcut");
    volumeUpShortcut = shortcutOf("lumaren.volumeUpShortcut");
    volumeDownShortcut = shortcutOf("lumaren.volumeDownShortcut");
    muteShortcut = shortcutOf("lumaren.muteShortcut");
}

// None means nothing was stored for this display, which a caller can tell from a stored 0.
std::optional<double> SettingsService::brightness(const std::string& displayUUID) const {
    const std::string key = kBrightnessPrefix + displayUUID;
    if (!defaults_.objectExists(key)) return std::nullopt;
    return defaults_.doubleForKey(key);
}

// The settings searched for a clash. A new shortcut setting has to be added here, or two actions
// could hold the same keys. The pointers are valid only as long as this service.
std::vector<SettingsService::Setting<SettingsService::Shortcut>*>
SettingsService::staticShortcuts() {
    return {&hidpiShortcut,    &brightnessUpShortcut, &brightnessDownShortcut,
            &volumeUpShortcut, &volumeDownShortcut,   &muteShortcut};
}

// `assign` writes the one setting being edited; this function clears the others around it and has
// the hot keys registered again. Registration comes last, so it sees the final shortcuts.
void SettingsService::assignStaticShortcut(const Shortcut& shortcut,
                                           const std::function<void(const Shortcut&)>& assign) {
    // Clearing can't clash with another action, so no other setting or preset is touched.
    if (!shortcut) {
        assign(std::nullopt);
        usage_.setting(vy::SettingKey::shortcutAssigned, false);
        if (hotkeys_) hotkeys_->syncRegistrations();
        return;
    }
    // Cleared first, so a shortcut given to the action that holds it stays there.
    for (auto* setting : staticShortcuts()) {
        const auto& held = setting->get();
        // The label is left out of the comparison: the same keys clash even when their labels
        // differ.
        if (held && held->keyCode == shortcut->keyCode &&
            held->carbonModifiers == shortcut->carbonModifiers)
            setting->set(std::nullopt);
    }
    assign(shortcut);
    usage_.setting(vy::SettingKey::shortcutAssigned, true);
    // Taking the shortcut from the presets also registers all hot keys again, so the direct call
    // is needed only when there are no presets.
    if (presets_)
        presets_->stealShortcutFromPresets(*shortcut);
    else if (hotkeys_)
        hotkeys_->syncRegistrations();
}

// Puts the colour first and removes its earlier entry: adding B to A, B, C gives B, A, C. Colours
// are compared as text, so the same colour in another letter case is a separate entry.
void SettingsService::addColorToHistory(const std::string& hex) {
    auto history = colorPickerHistory.get();
    history.erase(std::remove(history.begin(), history.end(), hex), history.end());
    history.insert(history.begin(), hex);
    // The newest stands first, so the cut drops the oldest.
    if (history.size() > kColorHistoryLimit) history.resize(kColorHistoryLimit);
    colorPickerHistory = std::move(history);
}

// Encodes at once, on the caller's side, so later changes to the value don't reach the file; only
// the writing is handed on.
void SettingsService::save(const nlohmann::ordered_json& value, const std::string& filename,
                           Saved done) {
    std::string text;
    try {
        text = value.dump();
    } catch (const nlohmann::json::exception& e) {
        settingsServiceLog().error("Cannot encode ", filename, ": ", e.what());
        // Posted and not called directly, so a failed encoding reports back through the loop just
        // as a write does.
        if (done) loop_.post([done = std::move(done)] { done(false); });
        return;
    }
    saveText(std::move(text), filename, std::move(done));
}

// `done` may be empty; otherwise it gets the outcome on the main loop. The job holds a plain
// pointer to the loop, which must therefore outlive it.
void SettingsService::saveText(std::string text, const std::string& filename, Saved done) {
    // The write and its fsyncs take the store's worker, not the loop; the job holds what it
    // needs, so it may finish after this service is gone.
    defaults_.onWriteQueue([file = supportDir_ / filename, text = std::move(text), loop = &loop_,
                            done = std::move(done)]() mutable {
        // Stays false when the link can't be resolved or the write fails; both are logged.
        bool written = false;
        // A file the user linked elsewhere stays a link: its target is replaced, as the
        // defaults'.
        if (const auto target = platform::FileIO::linkTarget(file); !target) {
            settingsServiceLog().error("Cannot save ", file.string(), ": ",
                                       target.error().message());
        } else if (auto ok = platform::FileIO::writeAtomically(*target, text, 0600); !ok) {
            settingsServiceLog().error("Cannot save ", file.string(), ": ", ok.error());
        } else {
            written = true;
        }
        // The worker only posts: `done` itself must run on the loop, where its owner may use
        // main-loop state.
        if (done) loop->post([done = std::move(done), written] { done(written); });
    });
}

}  // namespace lumaren
