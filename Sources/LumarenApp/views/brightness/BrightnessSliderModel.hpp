#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/brightness/BrightnessEditState.hpp"
#include "LumarenApp/views/brightness/BrightnessViewCalls.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The status line of a brightness row: how the display's brightness is driven.
struct BrightnessStatusLine {
    enum class Dot { none, blue, green, orange };
    Dot dot = Dot::none;
    std::string caption;             // a localizable key; empty: none
    std::string accessibilityLabel;  // a localizable key
    bool operator==(const BrightnessStatusLine&) const = default;

    static BrightnessStatusLine of(bool hasNativeBrightness, std::optional<bool> ddcStatus);
};

// The decisions of one display's brightness row: the slider's value, when to send what to the
// brightness service, and when the slider follows the display. The widget binds to it and
// forwards the slider's editing start and end, its value changes and the step buttons. Main
// loop; the display and the calls outlive it.
class BrightnessSliderModel {
public:
    struct Services {
        platform::MainLoop& loop;
        BrightnessViewCalls& brightness;
        platform::NotificationCenter& notifications;
        vy::UsageEvents* usage = nullptr;
    };

    static constexpr double kStep = 10;
    static constexpr double kGlideDuration = 0.2;
    static constexpr double kFollowThreshold = 0.1;
    static constexpr double kBoostTintThreshold = 100.5;

    BrightnessSliderModel(Services services, std::shared_ptr<DisplayInfo> display);
    BrightnessSliderModel(const BrightnessSliderModel&) = delete;
    BrightnessSliderModel& operator=(const BrightnessSliderModel&) = delete;

    const std::shared_ptr<DisplayInfo>& display() const { return display_; }
    const BrightnessEditState& edit() const { return edit_; }

    // The slider's value, in the display's brightness units.
    platform::Published<double> localBrightness{50.0};
    // Last known DDC/CI state: true works, false does not or the software route is chosen.
    platform::Published<std::optional<bool>> ddcStatus;

    // The slider's range runs to max(100, the display's maximum).
    double sliderMaximum() const;
    // The 100 % mark shows while Extra Brightness raises the maximum.
    bool showsHundredMark() const;
    // The yellow tint's target: 1 above 100.5.
    double boostTintTarget() const { return localBrightness.get() > kBoostTintThreshold ? 1 : 0; }
    BrightnessStatusLine statusLine() const;

    // The slider's reports.
    void editingChanged(bool editing);
    void valueChanged(double value);
    // A sun button: −10 or +10 from the display's live brightness, glided.
    void step(double delta);
    // Reads the DDC/CI state the service has recorded.
    void updateDDCStatus();

private:
    void displayBrightnessChanged(double value);
    void glideEnded();

    Services services_;
    std::shared_ptr<DisplayInfo> display_;
    BrightnessEditState edit_;
    platform::Connection brightnessChanged_;
    platform::Connection routeChanged_;
};

}  // namespace lumaren
