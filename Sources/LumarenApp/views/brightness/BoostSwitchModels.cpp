/*
 * Keeps two switches in step with the boost service, one for the stored Extra Brightness flag and
 * one for the live HDR state. A user's flip shows at once and then starts a task that asks the
 * service. Changes made by the models themselves go through setSwitch, whose flag makes
 * userChanged ignore any call that arrives during the assignment, so they don't turn into new
 * requests.
 */
#include "LumarenApp/views/brightness/BoostSwitchModels.hpp"

#include "LumarenApp/settings/SettingsService.hpp"

namespace lumaren {

ExtraBrightnessModel::ExtraBrightnessModel(platform::MainLoop& loop, BoostViewCalls& boost,
                                           platform::NotificationCenter& notifications,
                                           std::shared_ptr<DisplayInfo> display)
    : loop_(loop), boost_(boost), display_(std::move(display)) {
    panelOpened_ = notifications.addObserver(SettingsService::kPanelDidOpen,
                                             [this](const platform::Notification&) { resync(); });
    maximumChanged_ = display_->maxBrightness.didChange.connect([this](double m) {
        // All three conditions must hold: a maximum of 100 with the flag cleared turns a lit
        // switch off, while 100 with the flag still set leaves it on.
        if (isOn.get() && m <= kCollapsedMaximum && !boost_.isEnabledFlag(*display_))
            setSwitch(false);
    });
    resync();
}

void ExtraBrightnessModel::setSwitch(bool on) {
    isProgrammaticChange_ = true;
    isOn = on;
    isProgrammaticChange_ = false;
}

void ExtraBrightnessModel::resync() {
    setSwitch(boost_.isEnabledFlag(*display_));
}

void ExtraBrightnessModel::userChanged(bool on) {
    if (isProgrammaticChange_) return;
    isOn = on;
    tasks_.start(loop_, request(on));
}

platform::Task<void> ExtraBrightnessModel::request(bool on) {
    const bool ok = co_await boost_.setEnabled(on, display_);
    // After a refusal the switch shows what is stored: a refused turn-off leaves Extra
    // Brightness on, and the switch must say so.
    if (!ok) resync();
}

HDRToggleModel::HDRToggleModel(
    platform::MainLoop& loop, BoostViewCalls& boost,
    std::function<platform::Connection(std::function<void()>)> observeScreenParameters,
    std::shared_ptr<DisplayInfo> display)
    : loop_(loop), boost_(boost), display_(std::move(display)) {
    if (observeScreenParameters)
        screenParameters_ = observeScreenParameters([this] {
            // One resync for a burst: each report restarts the wait.
            debounce_ = platform::AnimationTimer(loop_, loop_.postAfter(kDebounce, [this] {
                // With kDebounce at 0.5, reports at 0, 0.2 and 0.4 give a single read at 0.9.
                debounce_ = {};
                resyncFromLiveState();
            }));
        });
    resyncFromLiveState();
}

void HDRToggleModel::setSwitch(bool on) {
    isProgrammaticChange_ = true;
    isOn = on;
    isProgrammaticChange_ = false;
}

void HDRToggleModel::resyncFromLiveState() {
    // A read in the middle of a request could still find the old state and flip the switch back
    // under the user.
    if (requestInFlight_) return;
    setSwitch(boost_.isHDREnabled(*display_));
}

void HDRToggleModel::userChanged(bool on) {
    if (isProgrammaticChange_) return;
    isOn = on;
    if (boost_.isHDREnabled(*display_) == on) return;
    // Raised before the task starts, because request() lowers it at its end; in the other order, a
    // task finishing inside start() would leave it raised.
    requestInFlight_ = true;
    tasks_.start(loop_, request(on));
}

platform::Task<void> HDRToggleModel::request(bool on) {
    co_await boost_.setHDREnabled(on, display_);
    // Calls setSwitch directly, since resyncFromLiveState() would return early while the flag is
    // up. The reply of setHDREnabled is not used: the live state decides what is shown.
    setSwitch(boost_.isHDREnabled(*display_));
    requestInFlight_ = false;
}

}  // namespace lumaren
