#pragma once

#include <functional>
#include <memory>

#include "LumarenApp/brightness/BrightnessBoostService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// What the Extra Brightness and HDR switches ask of the boost service. Main loop.
class BoostViewCalls {
public:
    virtual ~BoostViewCalls() = default;
    virtual bool isEligible(const DisplayInfo& display) = 0;
    virtual bool isEligibleForHDRToggle(const DisplayInfo& display) = 0;
    // The monitor's live HDR preference.
    virtual bool isHDREnabled(const DisplayInfo& display) = 0;
    // The stored Extra Brightness flag of the display.
    virtual bool isEnabledFlag(const DisplayInfo& display) = 0;
    // Turns Extra Brightness on or off and reports the "xdr" action; whether it took.
    virtual platform::Task<bool> setEnabled(bool on, std::shared_ptr<DisplayInfo> display) = 0;
    // Switches HDR and reports the "hdr" action; whether it took.
    virtual platform::Task<bool> setHDREnabled(bool on, std::shared_ptr<DisplayInfo> display) = 0;
};

class ServiceBoostViewCalls final : public BoostViewCalls {
public:
    explicit ServiceBoostViewCalls(BrightnessBoostService& service) : service_(service) {}
    bool isEligible(const DisplayInfo& d) override { return service_.isEligible(d); }
    bool isEligibleForHDRToggle(const DisplayInfo& d) override {
        return service_.isEligibleForHDRToggle(d);
    }
    bool isHDREnabled(const DisplayInfo& d) override { return service_.isHDREnabled(d); }
    bool isEnabledFlag(const DisplayInfo& d) override { return service_.isEnabledFlag(d); }
    platform::Task<bool> setEnabled(bool on, std::shared_ptr<DisplayInfo> d) override {
        return service_.setEnabled(on, std::move(d));
    }
    platform::Task<bool> setHDREnabled(bool on, std::shared_ptr<DisplayInfo> d) override {
        return service_.setHDREnabled(on, std::move(d), std::nullopt);
    }

private:
    BrightnessBoostService& service_;
};

// The switch of one display's Extra Brightness: it shows the stored flag (at appearing and
// every time the panel opens), forwards the user's flips, and turns itself off when the service
// dropped Extra Brightness on its own. Main loop.
class ExtraBrightnessModel {
public:
    static constexpr double kCollapsedMaximum = 100.5;

    ExtraBrightnessModel(platform::MainLoop& loop, BoostViewCalls& boost,
                         platform::NotificationCenter& notifications,
                         std::shared_ptr<DisplayInfo> display);

    bool visible() { return boost_.isEligible(*display_); }
    // What the switch shows.
    platform::Published<bool> isOn{false};

    // The user flipped the switch.
    void userChanged(bool on);
    // Shows the stored flag.
    void resync();

private:
    void setSwitch(bool on);
    platform::Task<void> request(bool on);

    platform::MainLoop& loop_;
    BoostViewCalls& boost_;
    std::shared_ptr<DisplayInfo> display_;
    bool isProgrammaticChange_ = false;
    platform::Connection panelOpened_;
    platform::Connection maximumChanged_;
    platform::TaskSet tasks_;
};

// The HDR switch of one external monitor: it shows the live HDR state, sends nothing when the
// user picks the state the monitor already has, holds outside refreshes off while its request
// runs, and shows the live state read back after every request. Main loop.
class HDRToggleModel {
public:
    static constexpr double kDebounce = 0.5;

    // `observeScreenParameters` subscribes to the screen-parameters notification.
    HDRToggleModel(
        platform::MainLoop& loop, BoostViewCalls& boost,
        std::function<platform::Connection(std::function<void()>)> observeScreenParameters,
        std::shared_ptr<DisplayInfo> display);

    bool visible() { return boost_.isEligibleForHDRToggle(*display_); }
    platform::Published<bool> isOn{false};
    bool requestInFlight() const { return requestInFlight_; }

    void userChanged(bool on);
    // Shows the live state, unless a request runs.
    void resyncFromLiveState();

private:
    void setSwitch(bool on);
    platform::Task<void> request(bool on);

    platform::MainLoop& loop_;
    BoostViewCalls& boost_;
    std::shared_ptr<DisplayInfo> display_;
    bool isProgrammaticChange_ = false;
    bool requestInFlight_ = false;
    // Until the switch has read the live state again after the screens changed, no rest.
    platform::AnimationTimer debounce_;
    platform::Connection screenParameters_;
    platform::TaskSet tasks_;
};

}  // namespace lumaren
