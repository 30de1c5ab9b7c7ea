/*
 * Keeps each display's volume value and its monitor in step. Changes from the slider, the keys and
 * mute meet in apply, which updates the display at once and leaves the value in pending_ for pump
 * to send. refreshVolume goes the other way: its reply supplies the maximum that pump scales by,
 * shows the slider and sets the level. Callbacks from the DDC service return to the main loop and
 * check alive_ before they touch the service.
 */
#include "LumarenApp/brightness/VolumeService.hpp"

#include <algorithm>
#include <cmath>

#include "LumarenApp/brightness/BrightnessKeySteps.hpp"
#include "LumarenApp/brightness/VolumeKeyRouting.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

namespace {

const platform::Log& volumeServiceLog() {
    static const platform::Log l("volume");
    return l;
}

std::set<std::string> loadSet(const platform::UserDefaults& defaults, const char* key) {
    auto values = defaults.stringArrayForKey(key);
    if (!values) return {};
    return {values->begin(), values->end()};
}

double clampVolume(double v) {
    return std::max(std::min(v, 100.0), 0.0);
}

}  // namespace

// The forced and disabled sets are read here, while the capable set waits for its first use in
// rememberedCapable.
VolumeService::VolumeService(Dependencies d)
    : loop_(d.loop),
      ddc_(d.ddc),
      defaults_(d.defaults),
      audio_(d.audio),
      settings_(d.settings),
      usage_(d.usage),
      forcedCapable_(loadSet(d.defaults, kForcedKey)),
      disabled_(loadSet(d.defaults, kDisabledKey)) {}

std::uint16_t VolumeService::effectiveMax(std::uint16_t reported) {
    // A reported 0x0150 gives 0x50, so 80; 0x0100 has a low byte of 0 and gives 100. The result is
    // never 0, which lets refreshVolume divide by it.
    const std::uint16_t low = reported & 0xFF;
    return low == 0 ? 100 : low;
}

std::optional<std::uint16_t> VolumeService::ddcMax(platform::DisplayID display) const {
    auto it = ddcMax_.find(display);
    if (it == ddcMax_.end()) return std::nullopt;
    return it->second;
}

std::set<std::string>& VolumeService::rememberedCapable() {
    if (!rememberedCapable_) rememberedCapable_ = loadSet(defaults_, kCapableKey);
    return *rememberedCapable_;
}

void VolumeService::storeSet(const char* key, const std::set<std::string>& values) {
    defaults_.setObject(key,
                        nlohmann::json(std::vector<std::string>(values.begin(), values.end())));
}

void VolumeService::rememberCapable(const std::string& uuid) {
    // The defaults are written only when the UUID is new, so repeated probes of a known display
    // cost no write.
    if (rememberedCapable().insert(uuid).second) storeSet(kCapableKey, rememberedCapable());
}

void VolumeService::setVolume(double value, const std::shared_ptr<DisplayInfo>& display) {
    apply(display, clampVolume(value));
}

void VolumeService::apply(const std::shared_ptr<DisplayInfo>& display, double value) {
    display->volume.set(value);
    // Overwrites a value that is still waiting: if 30, 40 and 50 arrive during one write, only 50
    // goes out next.
    pending_[display->displayID] = value;
    pump(display->displayID);
}

void VolumeService::pump(platform::DisplayID id) {
    // The running pump calls pump again after its pause and finds the newest value then, so
    // nothing is lost by returning here.
    if (pumpActive_.count(id)) return;
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    const double v = it->second;
    // Taken out before the write, so that a value arriving meanwhile is a new entry and is not
    // erased with this one.
    pending_.erase(it);
    pumpActive_.emplace(id, platform::Motion::Token::start());
    // Until a probe has answered, the monitor's range is taken as 0 to 100. With a maximum of 80,
    // a volume of 50 is sent as 40.
    const double max = ddcMax_.count(id) ? ddcMax_[id] : 100;
    const auto raw = static_cast<std::uint16_t>(std::round(v / 100 * max));
    std::weak_ptr<int> alive = alive_;
    auto* loop = &loop_;
    // The callback uses the captured loop pointer and leaves the members alone, because the
    // service may be gone by then; the posted step checks that on the loop. A failed write is not
    // repeated.
    ddc_.writeAsync(id, kVolumeCode, raw, [this, alive, loop, id](bool) {
        // Whatever the monitor said: the next value goes out after the pause.
        loop->postAfter(kWritePause, [this, alive, id] {
            if (alive.expired()) return;
            // Must come before the call below, which would otherwise return at its first check and
            // leave the pending value unsent.
            pumpActive_.erase(id);
            pump(id);
        });
    });
}

void VolumeService::stepVolume(const std::shared_ptr<DisplayInfo>& display, bool up, bool fine) {
    // Steps start from the display's own value, which apply has already moved, so quick key
    // presses add up even while writes lag behind.
    const bool fineSteps = fine || defaults_.boolForKey(kFineKeysKey);
    apply(display, clampVolume(BrightnessKeySteps::next(display->volume.get(), up, fineSteps)));
}

void VolumeService::toggleMute(const std::shared_ptr<DisplayInfo>& display) {
    const auto id = display->displayID;
    if (display->volume.get() > 0) {
        // Saved before apply sets the volume to 0. Muting at 40 and toggling again restores 40; a
        // display at 0 with nothing saved goes to 25.
        preMuteVolume_[id] = display->volume.get();
        apply(display, 0);
        return;
    }
    auto it = preMuteVolume_.find(id);
    apply(display, clampVolume(it == preMuteVolume_.end() ? kUnmuteDefault : it->second));
}

void VolumeService::refreshVolume(const std::shared_ptr<DisplayInfo>& display) {
    if (display->isBuiltin.get()) return;
    // A virtual display has no monitor, and so no speakers, to ask.
    if (DDCService::isVirtualVendor(display->vendorNumber)) return;
    const auto uuid = display->displayUUID();
    if (disabled_.count(uuid)) return;
    // A display known to work, or forced on, shows its slider without waiting for the monitor. If
    // no reply comes, the slider stays as it is here.
    if (rememberedCapable().count(uuid) || forcedCapable_.count(uuid))
        display->volumeSupported.set(true);
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<DisplayInfo> weakDisplay = display;
    auto* loop = &loop_;
    ddc_.readAsync(display->displayID, kVolumeCode,
                   [this, alive, weakDisplay, loop](std::optional<VCPReading> reply) {
                       loop->post([this, alive, weakDisplay, reply] {
                           auto display = weakDisplay.lock();
                           // A display that left meanwhile is not touched.
                           if (alive.expired() || !display) return;
                           const auto id = display->displayID;
                           const auto uuid = display->displayUUID();
                           if (!reply) {
                               if (!display->volumeSupported.get())
                                   volumeServiceLog().notice(
                                       "display: volume probe (VCP 0x62) got no valid reply, "
                                       "slider hidden; the Volume Control toggle forces "
                                       "write-only");
                               return;
                           }
                           const auto m = effectiveMax(reply->max);
                           if (!rememberedCapable().count(uuid))
                               volumeServiceLog().notice("display: volume probe ok ",
                                                         reply->current, "/", m, ", slider shown");
                           // Recorded even if the display was disabled meanwhile, so that
                           // switching it on again already finds the right scale and the display
                           // remembered.
                           ddcMax_[id] = m;
                           rememberCapable(uuid);
                           // Switched off while the probe was out: the slider stays hidden.
                           if (disabled_.count(uuid)) return;
                           display->volumeSupported.set(true);
                           // While a value waits, is being written or is in its pause, the reading
                           // may be older than what the user chose and would pull the slider back.
                           // Otherwise a current value of 30 with a maximum of 60 shows as 50.
                           if (!pending_.count(id) && !pumpActive_.count(id))
                               display->volume.set(
                                   std::min(100.0, static_cast<double>(reply->current) / m * 100));
                       });
                   });
}

void VolumeService::setEnabled(bool enabled, const std::shared_ptr<DisplayInfo>& display) {
    if (usage_) usage_->setting(vy::SettingKey::volumeControl, enabled);
    const auto uuid = display->displayUUID();
    if (enabled) {
        disabled_.erase(uuid);
        // Forcing is for displays that have not answered a probe; one that has is shown by its
        // remembered entry.
        if (!rememberedCapable().count(uuid)) forcedCapable_.insert(uuid);
    } else {
        disabled_.insert(uuid);
        forcedCapable_.erase(uuid);
        // Drops a value not yet sent. A write already handed to the DDC service still runs its
        // course.
        pending_.erase(display->displayID);
    }
    storeSet(kForcedKey, forcedCapable_);
    storeSet(kDisabledKey, disabled_);
    display->volumeSupported.set(enabled);
    // Comes after the sets are updated, since refreshVolume returns early for a disabled UUID.
    if (enabled) refreshVolume(display);
}

void VolumeService::forgetDisplay(platform::DisplayID display) {
    // Only what is keyed by display ID goes; the choices and results stored by UUID stay for the
    // display's return. Until the next probe, pump scales by 100 again.
    ddcMax_.erase(display);
    preMuteVolume_.erase(display);
}

std::optional<std::string> VolumeService::cachedDisplayUUID(const std::string& deviceUID,
                                                            const DisplayList& among) {
    std::string key = deviceUID;
    for (const auto& d : among) {
        key += '|';
        key += d->displayUUID();
    }
    auto [it, inserted] = audioOutputTies_.try_emplace(key, std::nullopt);
    return it->second;
}

DisplayList VolumeService::volumeKeyTargets(const DisplayList& displays) {
    DisplayList candidates;
    for (const auto& d : displays)
        if (!d->isBuiltin.get() && d->volumeSupported.get()) candidates.push_back(d);
    if (candidates.empty() || !audio_) return {};
    auto device = audio_->defaultOutput();
    // Device 0 counts as no output, so the key is left to the system.
    if (!device || *device == 0) return {};
    VolumeKeyRouting::Output output;
    if (auto transport = audio_->transport(*device))
        output.isDisplayTransport =
            *transport == platform::kTransportDisplayPort || *transport == platform::kTransportHDMI;
    if (auto uid = audio_->uid(*device)) output.displayUUID = cachedDisplayUUID(*uid, candidates);
    output.name = audio_->name(*device);
    output.hasVolumeControl = audio_->hasSettableVolume(*device);

    // Built in the same order as candidates, because the routing answers with indices that are
    // used on candidates below.
    std::vector<VolumeKeyRouting::Candidate> list;
    for (const auto& d : candidates) list.push_back({d->name.get(), d->displayUUID()});
    // Names come from every display passed in, including those that are no candidates, so that
    // their sound is not given to the only candidate.
    std::vector<std::string> allNames;
    for (const auto& d : displays) allNames.push_back(d->name.get());
    const auto target = settings_ ? settings_->volumeKeyTarget.get() : VolumeKeyTarget::audioOutput;
    const auto selected =
        settings_ ? settings_->volumeKeySelectedDisplayUUIDs.get() : std::set<std::string>{};
    DisplayList out;
    for (auto i : VolumeKeyRouting::targets(output, list, target, selected, allNames))
        out.push_back(candidates[i]);
    return out;
}

}  // namespace lumaren
