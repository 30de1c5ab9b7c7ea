/*
 * Separates the brightness views from BrightnessService with an abstract interface, so that a view
 * holds only an interface reference and can run over another implementation. The implementation
 * given here keeps no state beyond a reference to the service: each call goes straight through on
 * the caller's thread, and results come back as the service gave them.
 */
#pragma once

#include <memory>
#include <optional>

#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// What the brightness views ask of the brightness service: every change they make goes here,
// and they read the route state from here. Main loop.
class BrightnessViewCalls {
public:
    virtual ~BrightnessViewCalls() = default;
    // A manual change set at once.
    virtual void setBrightness(double value, const std::shared_ptr<DisplayInfo>& display) = 0;
    // A manual change glided over `duration` seconds.
    virtual void setBrightnessSmooth(double value, const std::shared_ptr<DisplayInfo>& display,
                                     double duration) = 0;
    // The display is taken by value, unlike in the setters that return nothing: a task may still
    // be running after the caller's own pointer is gone.
    virtual platform::Task<void> setBuiltinLinearBrightness(
        double level, std::shared_ptr<DisplayInfo> display) = 0;
    virtual void setBuiltinLinearBrightnessSmooth(double level,
                                                  const std::shared_ptr<DisplayInfo>& display,
                                                  double duration) = 0;
    virtual bool supportsLinearBrightness() = 0;
    virtual BrightnessControlRouteRow brightnessControlRow(const DisplayInfo& display) = 0;
    // Returns no outcome; a caller learns which route is in force by asking brightnessControlRow()
    // again.
    virtual void setBrightnessControl(BrightnessControlRoute route,
                                      const std::shared_ptr<DisplayInfo>& display) = 0;
    // Empty is a third answer beside yes and no. Test the value and not just its presence: an
    // optional holding false still counts as true in a plain `if`.
    virtual std::optional<bool> isDDCAvailable(platform::DisplayID display) = 0;
};

// The app's brightness service behind those calls.
class ServiceBrightnessViewCalls final : public BrightnessViewCalls {
public:
    explicit ServiceBrightnessViewCalls(BrightnessService& service) : service_(service) {}

    void setBrightness(double value, const std::shared_ptr<DisplayInfo>& display) override {
        // The interface does not expose the service's third argument; this setter and the smooth
        // one below both fix it to false.
        service_.setBrightness(value, display, false);
    }
    void setBrightnessSmooth(double value, const std::shared_ptr<DisplayInfo>& display,
                             double duration) override {
        service_.setBrightnessSmooth(value, display, false, duration);
    }
    platform::Task<void> setBuiltinLinearBrightness(double level,
                                                    std::shared_ptr<DisplayInfo> display) override {
        return service_.setBuiltinLinearBrightness(level, std::move(display));
    }
    void setBuiltinLinearBrightnessSmooth(double level, const std::shared_ptr<DisplayInfo>& display,
                                          double duration) override {
        service_.setBuiltinLinearBrightnessSmooth(level, display, duration);
    }
    bool supportsLinearBrightness() override { return service_.supportsLinearBrightness(); }
    BrightnessControlRouteRow brightnessControlRow(const DisplayInfo& display) override {
        return service_.brightnessControlRow(display);
    }
    void setBrightnessControl(BrightnessControlRoute route,
                              const std::shared_ptr<DisplayInfo>& display) override {
        service_.setBrightnessControl(route, display);
    }
    std::optional<bool> isDDCAvailable(platform::DisplayID display) override {
        return service_.isDDCAvailable(display);
    }

private:
    // Not owned: the service must outlive this object and each view that calls through it.
    BrightnessService& service_;
};

}  // namespace lumaren
