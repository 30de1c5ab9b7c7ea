/*
 * Decides which sections and rows a settings page shows, and keeps that page in step with the
 * settings, services and stored defaults behind it. The model gathers the current state into a
 * plain inputs value, from which a free function builds the section list without touching any
 * service. The constructor subscribes to the sources, and their changes end in one common signal
 * without saying what changed, so a listener has to read the state again. Writes to the two
 * defaults-backed options take the same way back, through the store's observers.
 */
#include "LumarenApp/views/settings/GeneralPageModel.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "VyApp/UsageNames.hpp"

namespace lumaren {

// False for an empty list and for displays all of one kind, since both searches must succeed.
bool GeneralPageInputs::hasBuiltinAndExternal() const {
    const auto& d = physicalIsBuiltin;
    return std::find(d.begin(), d.end(), true) != d.end() &&
           std::find(d.begin(), d.end(), false) != d.end();
}

bool GeneralPageInputs::showsAutoBrightness() const {
    // Stays while auto brightness is on, so it can be turned off with the built-in panel gone.
    const auto& d = physicalIsBuiltin;
    return std::find(d.begin(), d.end(), true) != d.end() || autoBrightnessOn;
}

// The order of the blocks is the order on the page: "general" gets its launch section first and
// its menu bar section last. An identifier that matches no block gives an empty list.
std::vector<GeneralSection> generalPageSections(const GeneralPageInputs& in) {
    std::vector<GeneralSection> out;
    if (in.page == "general")
        out.push_back({GeneralSectionKind::launch, "", {GeneralRow::launchAtLogin}});
    if (in.page == "brightness") {
        GeneralSection s{GeneralSectionKind::brightness, "Brightness", {}};
        s.rows.push_back(GeneralRow::fineKeys);
        s.rows.push_back(GeneralRow::osdStyle);
        if (in.showsAutoBrightness()) {
            s.rows.push_back(GeneralRow::autoBrightness);
            // These two rows tune auto brightness, so they appear only while it is on, directly
            // below its switch.
            if (in.autoBrightnessOn) {
                s.rows.push_back(GeneralRow::sensitivity);
                s.rows.push_back(GeneralRow::relativeMode);
            }
        }
        s.rows.push_back(GeneralRow::showCombinedBrightness);
        // Auto brightness counts as combined brightness here even when the combined setting itself
        // is off, so the matching rows below stay reachable in that case.
        const bool combined = in.showCombinedBrightness || in.autoBrightnessOn;
        if (combined && in.physicalIsBuiltin.size() >= 2)
            s.rows.push_back(GeneralRow::matchByLuminance);
        // Stricter than the row above: the ratio relates a built-in panel to an external one. Two
        // external displays get the matching row but no ratio row; a built-in and an external with
        // matching turned on get both.
        if (in.matchByLuminance && combined && in.hasBuiltinAndExternal())
            s.rows.push_back(GeneralRow::brightnessRatio);
        s.rows.push_back(GeneralRow::smoothBrightness);
        out.push_back(std::move(s));
    }
    if (in.page == "volume")
        out.push_back({GeneralSectionKind::volume,
                       "Volume",
                       {GeneralRow::showVolumeSliders, GeneralRow::showCombinedVolume}});
    if (in.page == "displays" && in.canDisconnectPhysically)
        out.push_back(
            {GeneralSectionKind::displays, "Displays", {GeneralRow::autoDisconnectBuiltin}});
    if (in.page == "general") {
        GeneralSection s{GeneralSectionKind::menuBar, "Menu Bar", {}};
        if (in.canDisconnectPhysically) s.rows.push_back(GeneralRow::connectionSwitches);
        if (!in.keepAwakeDisabled) s.rows.push_back(GeneralRow::keepAwakeInMenuBar);
        out.push_back(std::move(s));
    }
    if (in.page == "cli")
        out.push_back(
            {GeneralSectionKind::automation, "Automation", {GeneralRow::commandLineTool}});
    return out;
}

// Gives the factor as a whole percent: 0.625 becomes 62.5 and then 63.
int ratioPercent(double factor) {
    // std::round takes halves away from zero.
    return static_cast<int>(std::round(factor * 100));
}

GeneralPageModel::GeneralPageModel(Services services, std::string page)
    : services_(std::move(services)), page_(std::move(page)) {
    auto& s = services_.settings;
    auto& a = services_.autoBrightness;
    // The relay holds this model by its raw address, so no connection made with it may outlive the
    // model.
    auto relay = [this] { changed.emit(); };
    for (auto* setting :
         {&s.launchAtLogin, &s.showCombinedBrightness, &s.matchBrightnessByLuminance,
          &s.smoothBrightnessChanges, &s.showVolumeSliders, &s.showCombinedVolume,
          &s.showConnectionSwitches, &s.showKeepAwakeInMenuBar, &s.disconnectBuiltinWhenDocked})
        connections_.push_back(setting->didChange().connect([relay](const bool&) { relay(); }));
    connections_.push_back(
        s.combinedBuiltinBrightnessFactor.didChange().connect([relay](const double&) { relay(); }));
    // The service publishes read-only; observing does not change it.
    auto watch = [&](const auto& published) {
        using P = std::remove_cvref_t<decltype(published)>;
        // The parameter arrives as a const reference, while connecting needs a mutable object. P
        // is the type with const and reference stripped, which the cast restores.
        connections_.push_back(
            const_cast<P&>(published).didChange.connect([relay](const auto&) { relay(); }));
    };
    watch(a.isEnabled());
    watch(a.relativeMode());
    watch(a.sensitivity());
    connections_.push_back(services_.displayManager.displays.didChange.connect(
        [relay](const DisplayList&) { relay(); }));
    auto& cli = services_.commandLineTool;
    watch(cli.installed());
    watch(cli.busy());
    watchDefaults();
}

void GeneralPageModel::watchDefaults() {
    auto& defaults = services_.defaults;
    // Both starting values are read before the observers are attached, so the first notification
    // is compared with what was stored at construction and not with a member's initial value.
    fineKeysSeen_ = defaults.boolForKey(kFineKeysKey);
    osdStyleSeen_ = defaults.integerForKey(kOsdStyleKey);
    // Both values report every change of the stored value, also one made elsewhere while the
    // page is there; a write of the same value is no change.
    connections_.push_back(defaults.observe(kFineKeysKey, [this] {
        const bool now = services_.defaults.boolForKey(kFineKeysKey);
        // Only a real change is reported as usage. The signal below is sent for every
        // notification, also when the same value was written again.
        if (now != fineKeysSeen_) {
            fineKeysSeen_ = now;
            if (services_.usage) services_.usage->setting(vy::SettingKey::fineKeys, now);
        }
        changed.emit();
    }));
    connections_.push_back(defaults.observe(kOsdStyleKey, [this] {
        const auto now = services_.defaults.integerForKey(kOsdStyleKey);
        if (now != osdStyleSeen_) {
            osdStyleSeen_ = now;
            if (services_.usage) services_.usage->setting(vy::SettingKey::osdStyle, now);
        }
        changed.emit();
    }));
    // This key only decides whether a row is shown, so it needs no remembered value and sends no
    // usage event.
    connections_.push_back(defaults.observe(kDisableKeepAwakeKey, [this] { changed.emit(); }));
}

// Takes a fresh snapshot on each call and caches nothing, so the sections built from it match the
// state at that moment.
GeneralPageInputs GeneralPageModel::inputs() const {
    GeneralPageInputs in;
    in.page = page_;
    for (const auto& d : services_.displayManager.displays.get()) {
        // Virtual displays are skipped, so the size of the list counts physical displays only. One
        // built-in panel plus one virtual display gives a single entry, too few for the luminance
        // matching row. Without the callback every display counts as physical.
        if (services_.isVirtualDisplay && services_.isVirtualDisplay(d->displayID)) continue;
        in.physicalIsBuiltin.push_back(d->isBuiltin.get());
    }
    in.autoBrightnessOn = services_.autoBrightness.isEnabled().get();
    in.showCombinedBrightness = services_.settings.showCombinedBrightness.get();
    in.matchByLuminance = services_.settings.matchBrightnessByLuminance.get();
    // A missing callback means that displays cannot be disconnected, which hides the rows
    // depending on it.
    in.canDisconnectPhysically =
        services_.canDisconnectPhysically && services_.canDisconnectPhysically();
    in.keepAwakeDisabled = services_.defaults.boolForKey(kDisableKeepAwakeKey);
    return in;
}

int GeneralPageModel::ratioPercent() const {
    return lumaren::ratioPercent(services_.settings.combinedBuiltinBrightnessFactor.get());
}

bool GeneralPageModel::fineKeys() const {
    return services_.defaults.boolForKey(kFineKeysKey);
}
// Only writes the store. The observer set up in watchDefaults reports the usage and signals the
// change, so doing either here as well would count one switch twice.
void GeneralPageModel::setFineKeys(bool on) {
    services_.defaults.setBool(kFineKeysKey, on);
}
int GeneralPageModel::osdStyle() const {
    return static_cast<int>(services_.defaults.integerForKey(kOsdStyleKey));
}
// As with the fine keys, the observer of this key does the reporting and signalling.
void GeneralPageModel::setOsdStyle(int style) {
    services_.defaults.setInteger(kOsdStyleKey, style);
}

void GeneralPageModel::setLaunchAtLogin(bool on) {
    // What the system did decides: a refused or pending registration flips the switch back.
    services_.settings.changeLaunchAtLogin(on);
}

// Reports once when the drag ends, with the value the service holds by then, so the steps in
// between send no events from here.
void GeneralPageModel::sensitivityDragEnded() {
    if (services_.usage)
        services_.usage->setting(vy::SettingKey::brightnessSensitivity,
                                 services_.autoBrightness.sensitivity().get());
}

// Sends the rounded percent and not the raw factor, so a factor of 1.25 is reported as 125.
void GeneralPageModel::ratioDragEnded() {
    if (services_.usage)
        services_.usage->setting(vy::SettingKey::brightnessRatio,
                                 static_cast<std::int64_t>(ratioPercent()));
}

// Reads again what may have changed outside the app while the page was away: the command line
// tool's state and the login registration. The login value is assigned directly because it records
// a state already in force, whereas changeLaunchAtLogin is the way to request a new one.
void GeneralPageModel::appear() {
    services_.commandLineTool.refresh();
    services_.settings.launchAtLogin = services_.launch.isEnabled();
}

}  // namespace lumaren
