/*
 * Carries brightness both ways between one slider and the brightness service. Reports from the
 * slider enter through editingChanged and valueChanged; the edit state sorts them into drag or
 * click, and the value goes out at once or as a glide. The display's own changes come back through
 * displayBrightnessChanged, which the same edit state can hold off. Both directions meet in
 * localBrightness, the value the widget shows.
 */
#include "LumarenApp/views/brightness/BrightnessSliderModel.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

BrightnessStatusLine BrightnessStatusLine::of(bool hasNativeBrightness,
                                              std::optional<bool> ddcStatus) {
    if (hasNativeBrightness) return {Dot::blue, "System", "Brightness control mode: System"};
    if (ddcStatus == true) return {Dot::green, "DDC", "Brightness control mode: DDC hardware"};
    // An empty optional equals neither true nor false, so an unknown DDC state passes both tests
    // and ends with no dot and no caption.
    if (ddcStatus == false)
        return {Dot::orange, "Software", "Brightness control mode: Software emulation"};
    return {Dot::none, "", "Brightness control mode: Software emulation"};
}

BrightnessSliderModel::BrightnessSliderModel(Services services,
                                             std::shared_ptr<DisplayInfo> display)
    : services_(services), display_(std::move(display)), edit_(services_.loop) {
    // Appearing: the slider takes the display's value and the route state.
    localBrightness = display_->brightness.get();
    updateDDCStatus();
    brightnessChanged_ =
        display_->brightness.didChange.connect([this](double b) { displayBrightnessChanged(b); });
    routeChanged_ = services_.notifications.addObserver(
        BrightnessService::kRouteChanged,
        [this](const platform::Notification&) { updateDDCStatus(); });
}

double BrightnessSliderModel::sliderMaximum() const {
    const double m = display_->maxBrightness.get();
    // A maximum that is NaN or infinite counts as 100. A maximum of 80 also gives 100, and 160
    // gives 160.
    return std::isfinite(m) ? std::max(100.0, m) : 100.0;
}

bool BrightnessSliderModel::showsHundredMark() const {
    return display_->maxBrightness.get() > 100;
}

BrightnessStatusLine BrightnessSliderModel::statusLine() const {
    return BrightnessStatusLine::of(display_->hasNativeBrightness, ddcStatus.get());
}

void BrightnessSliderModel::editingChanged(bool editing) {
    if (editing) {
        edit_.begin();
        return;
    }
    const double value = localBrightness.get();
    if (services_.usage)
        services_.usage->setting("brightness", static_cast<std::int64_t>(std::round(value)));
    // A drag has been writing since its second change, so the final value goes out without a
    // glide. A click has sent nothing yet, so its value is first sent below, over 0.2 s.
    if (edit_.end([this] { glideEnded(); }) == BrightnessEditState::Release::drag) {
        services_.brightness.setBrightness(localBrightness.get(), display_);
        updateDDCStatus();
        return;
    }
    services_.brightness.setBrightnessSmooth(value, display_, kGlideDuration);
}

void BrightnessSliderModel::valueChanged(double value) {
    // Stored before the edit state is asked, so a held first change is still there for
    // editingChanged to send on release.
    localBrightness = value;
    if (edit_.change() == BrightnessEditState::Change::write)
        services_.brightness.setBrightness(value, display_);
}

void BrightnessSliderModel::step(double delta) {
    // At 95 with a maximum of 100, +10 gives 105 and is cut to 100; at 5, -10 gives -5 and is
    // raised to 0. The slider's value is left alone here and follows the display's reports.
    const double target =
        std::max(std::min(display_->brightness.get() + delta, display_->maxBrightness.get()), 0.0);
    services_.brightness.setBrightnessSmooth(target, display_, kGlideDuration);
}

void BrightnessSliderModel::updateDDCStatus() {
    const auto row = services_.brightness.brightnessControlRow(*display_);
    if (row.shown == BrightnessControlRoute::software)
        ddcStatus = std::optional<bool>(false);
    else
        ddcStatus = services_.brightness.isDDCAvailable(display_->displayID);
}

void BrightnessSliderModel::displayBrightnessChanged(double value) {
    if (edit_.follow(value, localBrightness.get(), kFollowThreshold)) localBrightness = value;
}

void BrightnessSliderModel::glideEnded() {
    // A glide that never came within 0.75 must not leave the slider on a value the display does
    // not have: unless a new edit runs, the slider takes the display's value again.
    if (!edit_.isDragging() &&
        std::abs(display_->brightness.get() - localBrightness.get()) >= kFollowThreshold)
        localBrightness = display_->brightness.get();
    // A click reads the DDC state here, once the hold is over; a drag reads it right at release.
    updateDDCStatus();
}

}  // namespace lumaren
