// The native route: the built-in panel and the maker's displays through the system's display
// services, with the registry's "brightness" parameter as the built-in panel's fallback, and the
// system's change callbacks that keep the shown brightness in step.
#include <algorithm>
#include <cmath>
#include <set>

#include "BrightnessService.hpp"
#include "BrightnessServiceLog.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::NativeBrightnessFunction;
using platform::Task;

namespace {

constexpr const char* kBrightnessParameter = "brightness";
constexpr const char* kConnectClass = "IODisplayConnect";

}  // namespace

const BrightnessService::NativeFunctions& BrightnessService::native() {
    // Looked up once, as symbols are resolved on first use.
    std::call_once(nativeLookup_, [this] {
        auto& nb = nativeBrightness_;
        native_.canChange = nb.provides(NativeBrightnessFunction::canChange);
        native_.get = nb.provides(NativeBrightnessFunction::get);
        native_.set = nb.provides(NativeBrightnessFunction::set);
        native_.getLinear = nb.provides(NativeBrightnessFunction::getLinear);
        native_.setLinear = nb.provides(NativeBrightnessFunction::setLinear);
        native_.registerChanges = nb.provides(NativeBrightnessFunction::registerChanges);
        native_.unregisterChanges = nb.provides(NativeBrightnessFunction::unregisterChanges);
    });
    return native_;
}

bool BrightnessService::hasNativeBrightness(DisplayID display) {
    if (windowServer_.isBuiltin(display)) return true;
    if (windowServer_.vendorNumber(display) == kMakersVendor && native().canChange &&
        nativeBrightness_.canChangeBrightness(display)) {
        brightnessLog().notice("display ", display,
                               ": Apple display, brightness over DisplayServices");
        return true;
    }
    return false;
}

bool BrightnessService::supportsLinearBrightness() {
    return native().getLinear && native().setLinear;
}

std::optional<DisplayID> BrightnessService::builtinDisplayID() {
    const auto online = windowServer_.onlineDisplays();
    if (!online) return std::nullopt;
    for (const auto id : *online)
        if (windowServer_.isBuiltin(id)) return id;
    return std::nullopt;
}

platform::RegistryEntry BrightnessService::builtinRegistryEntry() {
    const auto id = builtinDisplayID();
    return id ? registry_.registryEntry(*id) : platform::kNoRegistryEntry;
}

std::vector<platform::RegistryEntry> BrightnessService::panelConnectEntries() {
    // Every connect entry that is not an online external display's.
    std::set<platform::RegistryEntry> external;
    if (const auto online = windowServer_.onlineDisplays())
        for (const auto id : *online)
            if (!windowServer_.isBuiltin(id))
                if (const auto e = registry_.registryEntry(id); e != platform::kNoRegistryEntry)
                    external.insert(e);
    std::vector<platform::RegistryEntry> out;
    if (const auto connects = registry_.matching(kConnectClass))
        for (const auto entry : *connects)
            if (!external.count(entry)) out.push_back(entry);
    return out;
}

std::optional<double> BrightnessService::getInternalBrightness() {
    if (native().get)
        if (const auto id = builtinDisplayID())
            if (auto value = nativeBrightness_.brightness(*id)) return *value * 100.0;
    if (const auto entry = builtinRegistryEntry(); entry != platform::kNoRegistryEntry)
        if (auto value = registry_.floatParameter(entry, kBrightnessParameter))
            return *value * 100.0;
    for (const auto entry : panelConnectEntries())
        if (auto value = registry_.floatParameter(entry, kBrightnessParameter))
            return *value * 100.0;
    return std::nullopt;
}

void BrightnessService::setInternalBrightness(float value) {
    if (native().set)
        if (const auto id = builtinDisplayID())
            if (nativeBrightness_.setBrightness(*id, value)) return;
    if (const auto entry = builtinRegistryEntry(); entry != platform::kNoRegistryEntry)
        if (registry_.setFloatParameter(entry, kBrightnessParameter, value)) return;
    for (const auto entry : panelConnectEntries())
        if (registry_.setFloatParameter(entry, kBrightnessParameter, value)) return;
    // Nothing took it: the panel stays as it was, and nobody is told.
}

void BrightnessService::writeNative(DisplayID display, double percent) {
    const auto value = static_cast<float>(percent / 100);
    if (windowServer_.isBuiltin(display))
        setInternalBrightness(value);
    else if (native().set)
        (void)nativeBrightness_.setBrightness(display, value);
}

std::optional<double> BrightnessService::nativeBrightness(DisplayID display) {
    if (windowServer_.isBuiltin(display)) return getInternalBrightness();
    if (!native().get) return std::nullopt;
    if (auto value = nativeBrightness_.brightness(display)) return *value * 100.0;
    return std::nullopt;
}

std::optional<double> BrightnessService::linearBrightness(DisplayID display) {
    if (!native().getLinear) return std::nullopt;
    auto value = nativeBrightness_.linearBrightness(display);
    if (!value) return std::nullopt;
    // A negative or undefined answer counts as dark.
    return *value > 0 ? std::min(static_cast<double>(*value), 1.0) : 0.0;
}

std::optional<double> BrightnessService::writeLinear(DisplayID display, double linear) {
    if (!nativeBrightness_.setLinearBrightness(display, static_cast<float>(linear)))
        return std::nullopt;
    if (!native().get) return std::nullopt;
    if (auto value = nativeBrightness_.brightness(display)) return *value * 100.0;
    return std::nullopt;
}

Task<void> BrightnessService::setBuiltinLinearBrightness(double linear,
                                                         std::shared_ptr<DisplayInfo> display) {
    if (!display->isBuiltin.get() || !native().setLinear) co_return;
    const DisplayID id = display->displayID;
    cancelAnimation(id);
    {
        std::lock_guard lock(manualAdjustLock_);
        lastManualAdjustDate_ = loop_.clock().now();
    }
    if (neighbours_.presets) neighbours_.presets->noteManualChange();
    notifications_.post(kBuiltinManualAdjust);

    const double clamped = std::clamp(linear, 0.0, 1.0);
    auto write = platform::withCallback<std::optional<double>>(
        [weak = weak_from_this(), id, clamped](std::function<void(std::optional<double>)> done) {
            auto self = weak.lock();
            if (!self) return done(std::nullopt);
            self->queue_->async([weak, id, clamped, done] {
                auto s = weak.lock();
                done(s ? s->writeLinear(id, clamped) : std::nullopt);
            });
        });
    const std::optional<double> readBack = co_await write;
    if (readBack) display->brightness.set(*readBack);
    syncOverlay(*display);
}

void BrightnessService::setBuiltinLinearBrightnessSmooth(
    double linear, const std::shared_ptr<DisplayInfo>& display, double duration) {
    if (!display->isBuiltin.get() || !native().setLinear) return;
    const DisplayID id = display->displayID;
    const double target = std::clamp(linear, 0.0, 1.0);
    const double start = linearBrightness(id).value_or(target);
    {
        std::lock_guard lock(manualAdjustLock_);
        lastManualAdjustDate_ = loop_.clock().now();
    }
    if (neighbours_.presets) neighbours_.presets->noteManualChange();
    notifications_.post(kBuiltinManualAdjust);

    const int steps = std::max(8, static_cast<int>(std::max(0.0, duration) / 0.016));
    auto animation = animator(id);
    animation->cancel();
    auto step = [weakSelf = weak_from_this(), weakDisplay = std::weak_ptr(display), id](double v) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->onQueue([id, v, weakDisplay](BrightnessService& s) {
            const auto readBack = s.writeLinear(id, v);
            if (!readBack) return;
            s.loop_.post([weakDisplay, value = *readBack] {
                if (auto d = weakDisplay.lock()) d->brightness.set(value);
            });
        });
    };
    if (std::abs(target - start) > 0.001) {
        animation->animate(start, target, steps, duration, [step](double v, bool) { step(v); });
        return;
    }
    step(target);
}

void BrightnessService::startObservingNativeBrightness(const DisplayList& displays) {
    if (!native().registerChanges || !native().unregisterChanges) return;
    std::set<DisplayID> current;
    for (const auto& d : displays)
        if (d->hasNativeBrightness) current.insert(d->displayID);
    for (const auto id : observedNativeIDs_)
        if (!current.count(id)) (void)nativeBrightness_.unregisterForChanges(id, id);
    for (const auto id : current)
        if (!observedNativeIDs_.count(id))
            // The observer number is the display's own; statuses are not acted on.
            (void)nativeBrightness_.registerForChanges(
                id, id, [weak = weak_from_this()](DisplayID changed) {
                    if (auto self = weak.lock()) self->nativeBrightnessChanged(changed);
                });
    observedNativeIDs_ = std::move(current);
}

void BrightnessService::nativeBrightnessChanged(DisplayID display) {
    // On the system's thread: only the read happens here.
    if (!native().get) return;
    const auto value = nativeBrightness_.brightness(display);
    if (!value) return;
    const double v = *value * 100.0;
    onMainLoop([display, v](BrightnessService& self) {
        for (const auto& d : self.displays_.displays) {
            if (d->displayID != display) continue;
            // Extra Brightness above 100 is the app's own; the system knows nothing of it.
            const double shown = d->brightness.get();
            if (shown <= 100 && std::abs(v - shown) >= 0.5) {
                d->brightness.set(v);
                if (d->isBuiltin.get()) self.notifications_.post(kBuiltinBrightnessDidChange);
            }
            return;
        }
    });
}

}  // namespace lumaren
