// The software dimmer: darkens a display by scaling its gamma tables, and remembers the factor
// per display across launches.
#include <vector>

#include "LumarenApp/brightness/BrightnessService.hpp"

namespace lumaren {

using platform::DisplayID;

namespace {

constexpr std::size_t kRampLength = 256;

std::vector<float> ramp(double factor) {
    std::vector<float> out(kRampLength);
    for (std::size_t i = 0; i < kRampLength; ++i)
        out[i] = static_cast<float>(static_cast<double>(i) / (kRampLength - 1) * factor);
    return out;
}

}  // namespace

std::string BrightnessService::softBrightnessKey(DisplayID display) {
    if (auto uuid = windowServerUUID(display)) return kSoftBrightnessKeyPrefix + *uuid;
    return kSoftBrightnessNumberKeyPrefix + std::to_string(display);
}

std::optional<double> BrightnessService::loadSoftwareBrightness(DisplayID display) {
    const auto key = softBrightnessKey(display);
    if (!defaults_.objectExists(key)) return std::nullopt;
    return defaults_.doubleForKey(key);
}

void BrightnessService::writeRamp(DisplayID display, double factor) {
    const auto channel = ramp(factor);
    // A refused write leaves the display as it was; the next one tries again.
    (void)windowServer_.setGammaTable(display, channel, channel, channel);
}

void BrightnessService::setSoftwareBrightness(double percent, DisplayID display) {
    double factor = percent / 100;
    if (!(factor > kSoftwareFloor)) factor = kSoftwareFloor;
    {
        std::lock_guard lock(softwareBrightnessLock_);
        softwareBrightnessFactors_[display] = factor;
    }
    defaults_.setDouble(softBrightnessKey(display), factor);
    // With an image adjustment in effect the gamma service owns the tables and folds the factor
    // into them.
    if (neighbours_.gamma && neighbours_.gamma->hasActiveAdjustment(display)) {
        neighbours_.gamma->reapply(display);
        return;
    }
    writeRamp(display, factor);
}

void BrightnessService::applyLatestSoftwareBrightness(double percent, DisplayID display) {
    DDCOperationGeneration::Token token;
    {
        std::lock_guard lock(ddcPumpLock_);
        token = ddcOperationGeneration_.nextRequest(display);
    }
    onQueueHeld([token, percent, display](BrightnessService& self) {
        bool latest;
        {
            std::lock_guard lock(self.ddcPumpLock_);
            latest = self.ddcOperationGeneration_.isLatestRequest(token, display);
        }
        if (latest) self.setSoftwareBrightness(percent, display);
    });
}

std::optional<double> BrightnessService::currentSoftwareBrightness(DisplayID display) const {
    std::lock_guard lock(softwareBrightnessLock_);
    auto it = softwareBrightnessFactors_.find(display);
    if (it == softwareBrightnessFactors_.end()) return std::nullopt;
    return it->second;
}

std::optional<double> BrightnessService::dimmingToReapply(const DisplayInfo& display) {
    if (display.hasNativeBrightness) return std::nullopt;
    auto factor = currentSoftwareBrightness(display.displayID);
    if (!factor) factor = loadSoftwareBrightness(display.displayID);
    if (!factor || *factor >= 1) return std::nullopt;
    return factor;
}

bool BrightnessService::hasDimmingToReapply(const DisplayInfo& display) {
    return dimmingToReapply(display).has_value();
}

void BrightnessService::reapplySoftwareBrightnessIfNeeded(
    const std::shared_ptr<DisplayInfo>& display) {
    const auto factor = dimmingToReapply(*display);
    if (!factor) return;
    const DisplayID id = display->displayID;
    {
        // A stored factor becomes the one in force.
        std::lock_guard lock(softwareBrightnessLock_);
        softwareBrightnessFactors_.try_emplace(id, *factor);
    }
    setSoftwareBrightness(*factor * 100, id);
}

void BrightnessService::migrateLegacySoftBrightnessIfNeeded(const DisplayList& displays) {
    for (const auto& display : displays) {
        // Without a UUID the number-keyed entry is the display's own, not a legacy one.
        if (!windowServer_.uuid(display->displayID)) continue;
        const auto legacy = kSoftBrightnessNumberKeyPrefix + std::to_string(display->displayID);
        if (!defaults_.objectExists(legacy)) continue;
        const auto key = kSoftBrightnessKeyPrefix + display->displayUUID();
        if (!defaults_.objectExists(key)) defaults_.setDouble(key, defaults_.doubleForKey(legacy));
        defaults_.removeObject(legacy);
    }
}

void BrightnessService::resetSoftwareBrightness(DisplayID display) {
    writeRamp(display, 1.0);
}

}  // namespace lumaren
