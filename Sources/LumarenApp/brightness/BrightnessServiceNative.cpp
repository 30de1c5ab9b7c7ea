// The native route: the built-in panel and the maker's displays through the system's display
// services, with the registry's "brightness" parameter as the built-in panel's fallback, and the
// system's change callbacks that keep the shown brightness in step.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/BrightnessServiceLog.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::NativeBrightnessFunction;
using platform::Task;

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

bool BrightnessService::isMakersDisplay(DisplayID display) {
    return !windowServer_.isBuiltin(display) &&
           windowServer_.vendorNumber(display) == kMakersVendor && native().canChange;
}

bool BrightnessService::hasNativeBrightness(DisplayID display) {
    if (windowServer_.isBuiltin(display)) return true;
    if (!isMakersDisplay(display)) return false;
    std::lock_guard lock(nativeAnswersLock_);
    auto it = nativeAnswers_.find(display);
    return it != nativeAnswers_.end() && it->second;
}

Task<void> BrightnessService::resolveNativeBrightness(std::shared_ptr<DisplayInfo> display) {
    const DisplayID id = display->displayID;
    if (!isMakersDisplay(id)) co_return;
    {
        std::lock_guard lock(nativeAnswersLock_);
        if (nativeAnswers_.count(id)) co_return;
    }
    const std::weak_ptr<BrightnessService> weak = weak_from_this();
    // A pure question: it needs no queue, and a hung one only holds its own thread.
    auto ask = platform::CGHelpers::runWithTimeout(
        kPlatformCallTimeout, false,
        [&nb = nativeBrightness_, id] { return nb.canChangeBrightness(id); });
    const bool can = co_await ask;
    auto self = weak.lock();
    // A display that left meanwhile is not remembered.
    if (!self || listedDisplay(id) != display) co_return;
    {
        std::lock_guard lock(nativeAnswersLock_);
        if (!nativeAnswers_.emplace(id, can).second) co_return;
    }
    if (!can) co_return;
    brightnessLog().notice("display ", id, ": Apple display, brightness over DisplayServices");
    display->hasNativeBrightness = true;
    startObservingNativeBrightness(displays_.displays);
    display->objectWillChange.emit();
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

std::vector<platform::RegistryEntry> BrightnessService::panelConnectEntries(
    platform::WindowServer& windowServer, platform::Registry& registry) {
    std::set<platform::RegistryEntry> external;
    if (const auto online = windowServer.onlineDisplays())
        for (const auto id : *online)
            if (!windowServer.isBuiltin(id))
                if (const auto e = registry.registryEntry(id); e != platform::kNoRegistryEntry)
                    external.insert(e);
    std::vector<platform::RegistryEntry> out;
    if (const auto connects = registry.matching(kRegistryConnectClass))
        for (const auto entry : *connects)
            if (!external.count(entry)) out.push_back(entry);
    return out;
}

std::optional<double> BrightnessService::getInternalBrightness() {
    if (native().get)
        if (const auto id = builtinDisplayID())
            if (auto value = nativeBrightness_.brightness(*id)) return percentOf(*value);
    if (const auto entry = builtinRegistryEntry(); entry != platform::kNoRegistryEntry)
        if (auto value = registry_.floatParameter(entry, kRegistryBrightnessParameter))
            return percentOf(*value);
    for (const auto entry : panelConnectEntries(windowServer_, registry_))
        if (auto value = registry_.floatParameter(entry, kRegistryBrightnessParameter))
            return percentOf(*value);
    return std::nullopt;
}

void BrightnessService::setInternalBrightness(float value) {
    if (native().set)
        if (const auto id = builtinDisplayID())
            if (nativeBrightness_.setBrightness(*id, value)) return;
    if (const auto entry = builtinRegistryEntry(); entry != platform::kNoRegistryEntry)
        if (registry_.setFloatParameter(entry, kRegistryBrightnessParameter, value)) return;
    for (const auto entry : panelConnectEntries(windowServer_, registry_))
        if (registry_.setFloatParameter(entry, kRegistryBrightnessParameter, value)) return;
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
    if (auto value = nativeBrightness_.brightness(display)) return percentOf(*value);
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
    if (auto value = nativeBrightness_.brightness(display)) return percentOf(*value);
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
    const std::weak_ptr<BrightnessService> weak = weak_from_this();
    auto write = platform::CGHelpers::runWithTimeout(
        kPlatformCallTimeout, std::optional<double>{},
        [weak, id, clamped] {
            auto self = weak.lock();
            return self ? self->writeLinear(id, clamped) : std::nullopt;
        },
        queue_.get());
    const std::optional<double> readBack = co_await write;
    auto self = weak.lock();
    if (!self) co_return;
    if (readBack) display->brightness.set(*readBack);
    syncOverlay(*display);
}

void BrightnessService::setBuiltinLinearBrightnessSmooth(
    double linear, const std::shared_ptr<DisplayInfo>& display, double duration) {
    if (!display->isBuiltin.get() || !native().setLinear) return;
    const DisplayID id = display->displayID;
    const double target = std::clamp(linear, 0.0, 1.0);
    {
        std::lock_guard lock(manualAdjustLock_);
        lastManualAdjustDate_ = loop_.clock().now();
    }
    if (neighbours_.presets) neighbours_.presets->noteManualChange();
    notifications_.post(kBuiltinManualAdjust);
    cancelAnimation(id);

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
    // The glide starts where the panel is, read off the main loop; without an answer it is one
    // step to the target.
    const int steps = std::max(8, static_cast<int>(std::max(0.0, duration) / 0.016));
    callNative<std::optional<double>>(
        std::nullopt, [id](BrightnessService& self) { return self.linearBrightness(id); },
        [id, target, steps, duration, step](BrightnessService& self, std::optional<double> read) {
            const double start = read.value_or(target);
            if (std::abs(target - start) > 0.001) {
                self.animator(id)->animate(start, target, steps, duration,
                                           [step](double v, bool) { step(v); });
                return;
            }
            step(target);
        });
}

void BrightnessService::startObservingNativeBrightness(const DisplayList& displays) {
    if (!native().registerChanges || !native().unregisterChanges) return;
    std::set<DisplayID> current;
    for (const auto& d : displays)
        if (d->hasNativeBrightness) current.insert(d->displayID);
    std::vector<DisplayID> gone, added;
    for (const auto id : observedNativeIDs_)
        if (!current.count(id)) gone.push_back(id);
    for (const auto id : current)
        if (!observedNativeIDs_.count(id)) added.push_back(id);
    observedNativeIDs_ = std::move(current);
    if (gone.empty() && added.empty()) return;

    // The system calls back on its own thread. The callback only hops to the main loop and looks
    // for the service there, so it never holds the service, let alone its last reference.
    auto callback = [loop = &loop_, weak = weak_from_this()](DisplayID changed) {
        loop->post([weak, changed] {
            if (auto self = weak.lock()) self->nativeBrightnessChanged(changed);
        });
    };
    // The observer number is the display's own; statuses are not acted on.
    observerQueue_->async([&nb = nativeBrightness_, gone, added, callback] {
        for (const auto id : gone) (void)nb.unregisterForChanges(id, id);
        for (const auto id : added) (void)nb.registerForChanges(id, id, callback);
    });
}

void BrightnessService::nativeBrightnessChanged(DisplayID display) {
    if (!native().get) return;
    callNative<std::optional<float>>(
        std::nullopt,
        [display](BrightnessService& self) -> std::optional<float> {
            if (auto value = self.nativeBrightness_.brightness(display)) return *value;
            return std::nullopt;
        },
        [display](BrightnessService& self, std::optional<float> value) {
            if (value) self.showNativeChange(display, percentOf(*value));
        });
}

void BrightnessService::showNativeChange(DisplayID display, double value) {
    const auto d = listedDisplay(display);
    if (!d) return;
    // Extra Brightness above 100 is the app's own; the system knows nothing of it.
    const double shown = d->brightness.get();
    if (shown <= 100 && std::abs(value - shown) >= 0.5) {
        d->brightness.set(value);
        if (d->isBuiltin.get()) notifications_.post(kBuiltinBrightnessDidChange);
    }
}

}  // namespace lumaren

namespace lumaren {

double BrightnessService::percentOf(float fraction) {
    char text[32];
    const auto written =
        std::to_chars(text, text + sizeof text, fraction, std::chars_format::scientific);
    const std::string shortest(text, written.ec == std::errc() ? written.ptr : text);
    const auto e = shortest.find('e');
    if (e == std::string::npos) return static_cast<double>(fraction) * 100.0;  // inf or nan
    const std::string scaled =
        shortest.substr(0, e) + "e" + std::to_string(std::stoi(shortest.substr(e + 1)) + 2);
    double percent = 0;
    std::from_chars(scaled.data(), scaled.data() + scaled.size(), percent);
    return percent;
}

}  // namespace lumaren
