/*
 * Holds the value behind a volume slider, for one display or several together, and turns gestures
 * into SetVolume calls. During a drag each edit is passed on at once and volume changes from the
 * displays do not move the shown value. Outside a drag, edit() changes only the shown value, and
 * the displays' changes are followed. A drag must be enclosed by beginEditing() and endEditing().
 */
#include "LumarenApp/views/panel/details/VolumeSliderModel.hpp"

#include <algorithm>
#include <cmath>

namespace lumaren {

VolumeProbe::VolumeProbe(std::shared_ptr<DisplayInfo> display, std::function<void()> onChange)
    : display_(std::move(display)),
      connection_(display_->volume.didChange.connect(
          [onChange = std::move(onChange)](const double&) { onChange(); })) {}

std::string VolumeSliderState::accessibilityValue() const {
    return std::to_string(static_cast<long long>(std::trunc(localVolume_))) + "%";
}

std::int64_t VolumeSliderState::rounded(double value) {
    return static_cast<std::int64_t>(std::round(value));
}

// Sends nothing to a display, so following a display's volume does not come back as a write.
void VolumeSliderState::show(double value) {
    localVolume_ = value;
    changed.emit();
}

void VolumeSliderState::edit(double value) {
    show(value);
    // A drag passes every value on; the service keeps one write in flight and the newest next.
    if (dragging_) apply(value);
}

void VolumeSliderState::beginEditing() {
    dragging_ = true;
}

void VolumeSliderState::endEditing() {
    // An end without a beginning reports and applies nothing.
    if (!dragging_) return;
    reportEnd(rounded(localVolume_));
    // Cleared before the last apply, so that the volumes it publishes are followed again.
    dragging_ = false;
    // The final position once more: a change from elsewhere during the drag may have won the
    // monitor meanwhile.
    apply(localVolume_);
}

VolumeSliderModel::VolumeSliderModel(std::shared_ptr<DisplayInfo> display, SetVolume setVolume,
                                     vy::UsageEvents* usage)
    : display_(std::move(display)), setVolume_(std::move(setVolume)), usage_(usage) {
    show(display_->volume.get());
    follow_ = display_->volume.didChange.connect([this](const double& volume) {
        // Differences under 0.1 are ignored: with 50 shown, 50.05 changes nothing and 50.2 is
        // taken.
        if (isDragging() || std::abs(volume - localVolume()) < 0.1) return;
        show(volume);
    });
}

void VolumeSliderModel::apply(double value) {
    if (setVolume_) setVolume_(value, display_);
}

void VolumeSliderModel::reportEnd(std::int64_t value) {
    if (usage_) usage_->setting("volume", value);
}

void VolumeSliderModel::step(double by) {
    // Counts from the display's volume, not the shown value, and leaves the limit to the service:
    // 98 and one step up passes 104.25.
    apply(display_->volume.get() + by);
}

CombinedVolumeModel::CombinedVolumeModel(DisplayList displays, SetVolume setVolume,
                                         vy::UsageEvents* usage)
    : displays_(std::move(displays)), setVolume_(std::move(setVolume)), usage_(usage) {
    probes_.reserve(displays_.size());
    for (const auto& d : displays_)
        probes_.emplace_back(d, [this] {
            if (!isDragging()) show(averageVolume());
        });
    show(averageVolume());
}

bool CombinedVolumeModel::isShown(const DisplayList& displays, bool showCombinedVolume,
                                  bool showVolumeSliders) {
    if (!showCombinedVolume || !showVolumeSliders) return false;
    const auto speakers = std::count_if(displays.begin(), displays.end(), [](const auto& d) {
        return !d->isBuiltin.get() && d->volumeSupported.get();
    });
    return speakers >= 2;
}

// Does not test isBuiltin, so the constructor must be given external displays only.
DisplayList CombinedVolumeModel::speakers() const {
    DisplayList out;
    for (const auto& d : displays_)
        if (d->volumeSupported.get()) out.push_back(d);
    return out;
}

double CombinedVolumeModel::averageVolume() const {
    const auto list = speakers();
    if (list.empty()) return 0;
    double sum = 0;
    for (const auto& d : list) sum += d->volume.get();
    return sum / double(list.size());
}

void CombinedVolumeModel::setAll(double value) {
    const auto list = speakers();
    if (list.empty()) return;
    const double v = std::clamp(value, 0.0, 100.0);
    for (const auto& d : list)
        if (setVolume_) setVolume_(v, d);
}

void CombinedVolumeModel::reportEnd(std::int64_t value) {
    if (usage_) usage_->setting("combined_volume", value);
}

void CombinedVolumeModel::step(double by) {
    // The speakers lose their differences: 40 and 60 average 50, and one step up sets both to
    // 56.25. While setAll() runs, the probes may show a mean in between, here 58.125 after the
    // first display.
    const double v = std::clamp(averageVolume() + by, 0.0, 100.0);
    show(v);
    setAll(v);
}

}  // namespace lumaren
