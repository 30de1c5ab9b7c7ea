/*
 * Makes the external displays follow the built-in panel's brightness. A poll loop and the
 * brightness notifications start passes; each pass reads the panel under a timeout and hands the
 * reading to applyBrightness(), which picks a target per display and ramps to it. The target comes
 * from a stored offset in relative mode, otherwise from matching light output or from a plain
 * proportion. needsRebaseline_ links the setters and the manual-change observer to the next
 * applied pass, which then takes the offsets afresh. Enabling starts the loop and the observers;
 * disabling or destroying the service ends them.
 */
#include "LumarenApp/brightness/AutoBrightnessService.hpp"

#include <algorithm>
#include <cmath>

#include "LumarenApp/settings/SettingsService.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::NativeBrightnessFunction;
using platform::Task;

namespace {

bool finitePositive(const std::optional<double>& v) {
    return v && std::isfinite(*v) && *v > 0;
}

}  // namespace

// Preferences are applied after construction, and a stored "on" starts polling from here. In demo
// mode they aren't read, so nothing starts.
std::shared_ptr<AutoBrightnessService> AutoBrightnessService::create(Dependencies dependencies) {
    auto service = std::make_shared<AutoBrightnessService>(std::move(dependencies));
    if (!service->demoMode_) service->loadPrefs();
    return service;
}

AutoBrightnessService::AutoBrightnessService(Dependencies d)
    : loop_(d.loop),
      windowServer_(d.windowServer),
      registry_(d.registry),
      nativeBrightness_(d.nativeBrightness),
      defaults_(d.defaults),
      notifications_(d.notifications),
      displays_(d.displays),
      brightness_(d.brightness),
      settings_(d.settings),
      usage_(d.usage),
      demoMode_(d.demoMode) {}

AutoBrightnessService::~AutoBrightnessService() {
    stopPolling();
}

// ---- Preferences ----

void AutoBrightnessService::loadPrefs() {
    // Keeps the setters from saving and reporting usage. Without it setEnabled() would write the
    // current sensitivity and mode over the stored ones before the lines below had read them.
    isLoadingPrefs_ = true;
    setEnabled(defaults_.boolForKey(kEnabledKey));
    if (defaults_.objectExists(kSensitivityKey))
        setSensitivity(defaults_.doubleForKey(kSensitivityKey));
    if (defaults_.objectExists(kRelativeKey))
        setRelativeMode(defaults_.boolForKey(kRelativeKey));
    else if (defaults_.objectExists(kEnabledKey))
        // Stored by a version that only knew the absolute mapping.
        setRelativeMode(false);
    isLoadingPrefs_ = false;
}

void AutoBrightnessService::savePrefs() {
    if (isLoadingPrefs_) return;
    defaults_.setBool(kEnabledKey, isEnabled_.get());
    defaults_.setDouble(kSensitivityKey, sensitivity_.get());
    defaults_.setBool(kRelativeKey, relativeMode_.get());
}

void AutoBrightnessService::setEnabled(bool on) {
    const bool changed = isEnabled_.get() != on;
    isEnabled_.set(on);
    if (!isLoadingPrefs_ && changed && usage_) usage_->setting(vy::SettingKey::autoBrightness, on);
    if (on) {
        // The next applied pass takes the displays' present levels as the baseline, so turning the
        // feature on in relative mode leaves them where they are.
        needsRebaseline_ = true;
        startPolling();
    } else {
        stopPolling();
    }
    savePrefs();
}

void AutoBrightnessService::setSensitivity(double value) {
    sensitivity_.set(value);
    savePrefs();
}

void AutoBrightnessService::setRelativeMode(bool on) {
    const bool changed = relativeMode_.get() != on;
    relativeMode_.set(on);
    if (!isLoadingPrefs_ && changed && usage_)
        usage_->setting(vy::SettingKey::brightnessOffsets, on);
    if (on) needsRebaseline_ = true;
    savePrefs();
    // Forced, because the panel itself hasn't changed and the threshold would otherwise skip the
    // pass.
    if (isEnabled_.get() && !isLoadingPrefs_) tasks_.start(loop_, pass(true));
}

std::optional<double> AutoBrightnessService::offset(DisplayID display) const {
    if (const auto it = offsets_.find(display); it != offsets_.end()) return it->second;
    return std::nullopt;
}

// ---- Following ----

void AutoBrightnessService::startPolling() {
    // Enabling twice must not leave two loops running.
    stopPolling();
    pollingTask_ = tasks_.start(loop_, pollLoop());

    builtinChangeObserver_ = notifications_.addObserver(
        BrightnessService::kBuiltinBrightnessDidChange, [this](const platform::Notification&) {
            if (!isEnabled_.get()) return;
            tasks_.start(loop_, pass(false));
        });
    externalAdjustObserver_ = notifications_.addObserver(
        BrightnessService::kExternalManualAdjust, [this](const platform::Notification& n) {
            const auto id = n.userInfo.find("displayID");
            const auto value = n.userInfo.find("value");
            if (id == n.userInfo.end() || value == n.userInfo.end() || !id->is_number_unsigned() ||
                !value->is_number())
                return;
            if (!isEnabled_.get()) return;
            // An external display set to 70 with the panel at 0.5 gets offset 20, so at 0.6 it
            // goes to 80. The time is kept in both modes, but the hold it starts applies to the
            // absolute one.
            lastExternalManualAdjust_ = loop_.clock().monotonic();
            // The panel's latest reading: reading it afresh would block the main loop, and
            // every pass (at least every 2 s, and on every change) keeps it current.
            if (relativeMode_.get())
                offsets_[id->get<DisplayID>()] =
                    value->get<double>() - 100.0 * builtinBrightness_.get();
        });
    builtinAdjustObserver_ = notifications_.addObserver(
        BrightnessService::kBuiltinManualAdjust, [this](const platform::Notification&) {
            // The panel was changed by hand: the next applied pass takes new offsets from the
            // displays' present levels instead of moving them along.
            if (isEnabled_.get() && relativeMode_.get()) needsRebaseline_ = true;
        });
}

void AutoBrightnessService::stopPolling() {
    pollingTask_.cancel();
    pollingTask_ = {};
    builtinChangeObserver_.disconnect();
    externalAdjustObserver_.disconnect();
    builtinAdjustObserver_.disconnect();
}

Task<void> AutoBrightnessService::pollLoop() {
    // Ends when cancelled; the service's task set frees it when the service goes.
    for (;;) {
        co_await pass(false);
        co_await platform::sleepFor(kPollInterval);
    }
}

Task<void> AutoBrightnessService::pass(bool force) {
    // The linear value is only needed by the luminance matching.
    std::optional<DisplayID> linearOf;
    if (!relativeMode_.get() && settings_ && settings_->matchBrightnessByLuminance.get())
        for (const auto& d : displays_.displays)
            if (d->isBuiltin.get()) {
                linearOf = d->displayID;
                break;
            }
    // The brightness service is captured weakly, so the pending read doesn't own it; once it has
    // gone, the linear value stays empty. The empty Reading is the result when time runs out, and
    // applyBrightness() then moves nothing.
    auto read = platform::CGHelpers::runWithTimeout(
        BrightnessService::kPlatformCallTimeout, Reading{},
        [&ws = windowServer_, &nb = nativeBrightness_, &reg = registry_,
         service = brightness_.weak_from_this(), linearOf] {
            Reading r;
            r.builtin = readBuiltinBrightness(ws, nb, reg);
            if (linearOf)
                if (auto b = service.lock()) r.linear = b->linearBrightness(*linearOf);
            return r;
        });
    const Reading reading = co_await std::move(read);
    // Resumed only while the service lives.
    applyBrightness(reading, force);
}

void AutoBrightnessService::applyBrightness(const Reading& reading, bool force) {
    // A failed read shows as 0 but moves no display, and leaves a pending rebaseline for the next
    // pass.
    builtinBrightness_.set(reading.builtin.value_or(0.0));
    hasPolled_.set(true);
    if (!reading.builtin) return;
    const double builtin = *reading.builtin;
    const bool relative = relativeMode_.get();
    if (!force) {
        // Measured from the last applied value and not the last reading, so slow drift adds up
        // until it crosses the threshold.
        if (std::abs(builtin - lastAppliedBrightness_) < kBuiltinThreshold) return;
        // In absolute mode a manual change is left alone for the hold time; relative mode has
        // already turned it into an offset.
        if (!relative && lastExternalManualAdjust_ &&
            loop_.clock().monotonic() - *lastExternalManualAdjust_ < kManualHold)
            return;
    }
    const bool rebaseline = relative && needsRebaseline_;
    needsRebaseline_ = false;

    std::shared_ptr<DisplayInfo> builtinDisplay;
    for (const auto& d : displays_.displays)
        if (d->isBuiltin.get()) {
            builtinDisplay = d;
            break;
        }
    const bool matching = settings_ && settings_->matchBrightnessByLuminance.get();

    // A copy: a change below may reach observers that touch the list.
    const DisplayList displays = displays_.displays;
    for (const auto& display : displays) {
        if (display->isBuiltin.get()) continue;
        const DisplayID id = display->displayID;
        double target;
        if (relative) {
            // With the panel at 0.6 and a display at 40 the offset is -20 and the target 40 again,
            // so nothing moves. Offsets are kept unclamped: +50 with the panel at 0.8 is cut to
            // the maximum below, yet at 0.3 it gives 80.
            if (rebaseline || !offsets_.count(id))
                offsets_[id] = display->brightness.get() - 100.0 * builtin;
            target = offsets_[id] + 100.0 * builtin;
        } else if (matching && builtinDisplay && reading.linear &&
                   builtinDisplay->nominalMaxNits.get() && display->nominalMaxNits.get()) {
            target =
                luminanceMatched(*builtinDisplay, *display, *reading.linear) * sensitivity_.get();
        } else {
            // Sensitivity 0.8 with the panel at 0.5 gives 40. This is also the fallback when a
            // linear reading or either peak is absent.
            target = sensitivity_.get() * builtin * 100.0;
        }
        target = std::clamp(target, 0.0, display->maxBrightness.get());
        if (std::abs(display->brightness.get() - target) >= kMinimumChange)
            brightness_.setBrightnessSmooth(target, display, true, kRampDuration);
    }
    lastAppliedBrightness_ = builtin;
}

double AutoBrightnessService::luminanceMatched(const DisplayInfo& builtin,
                                               const DisplayInfo& display, double linear) const {
    const auto builtinNits = builtin.nominalMaxNits.get();
    const auto displayNits = display.nominalMaxNits.get();
    if (!std::isfinite(linear) || !finitePositive(builtinNits) || !finitePositive(displayNits))
        return 0;
    const double f = settings_->combinedBuiltinBrightnessFactor.get();
    // The lower bound keeps the division below away from zero; a factor that isn't finite counts
    // as 1.
    const double m = std::isfinite(f) ? std::clamp(f, 0.1, 1.5) : 1.0;
    // The share of this display's peak that gives the panel's light output.
    const double r = *builtinNits * linear / m / *displayNits;
    // A 500-nit panel at linear 0.5 and factor 1 against a 400-nit display gives r = 0.625.
    // Software control returns about 79 for it by the square root, the others 62.5.
    if (brightness_.brightnessControlRow(display).shown == BrightnessControlRoute::software)
        return std::sqrt(std::clamp(r, 0.0, 1.0)) * 100.0;
    // Near black the curve is a square root, so r = 0.0375 gives 7.5 instead of 3.75.
    if (r < 0) return 0;
    if (r >= 1) return 100;
    // Both pieces meet at 0.15, at 15.
    return r < 0.15 ? std::sqrt(1500.0 * r) : 100.0 * r;
}

// ---- Reading the panel ----

std::optional<double> AutoBrightnessService::readBuiltinBrightness(
    platform::WindowServer& windowServer, platform::NativeBrightness& native,
    platform::Registry& registry) {
    std::optional<DisplayID> panel;
    if (const auto active = windowServer.activeDisplays())
        for (const auto id : *active)
            if (windowServer.isBuiltin(id)) {
                panel = id;
                break;
            }
    if (!panel) return std::nullopt;

    // When this function exists its answer is final: a failure gives none without trying the other
    // sources, and zero is a real reading. Further down, zero counts as no answer and the next
    // source is tried.
    if (native.provides(NativeBrightnessFunction::get)) {
        const auto value = native.brightness(*panel);
        if (!value) return std::nullopt;
        return *value > 0 ? std::min(static_cast<double>(*value), 1.0) : 0.0;
    }
    if (native.provides(NativeBrightnessFunction::userBrightness))
        if (const auto value = native.userBrightness(*panel); value && *value > 0)
            return std::min(*value, 1.0);

    for (const auto entry : BrightnessService::panelConnectEntries(windowServer, registry))
        if (const auto value =
                registry.floatParameter(entry, BrightnessService::kRegistryBrightnessParameter);
            value && *value > 0)
            return std::min(static_cast<double>(*value), 1.0);
    return std::nullopt;
}

}  // namespace lumaren
