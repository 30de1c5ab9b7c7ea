/*
 * Reads and writes of a panel's brightness go through a simulated machine's Core, which each facet
 * method locks first and gives up with an error or false if it is gone. The brightness facet then
 * asks enter() for an injected fault before it touches the world. Writes from the app, the
 * registry, the OS commands and the ambient ramp meet in changeNativeBrightness(), which stores
 * the value, records the event and queues the observers' notification. A new light level moves the
 * brightness in timed steps, and a newer ramp or a user's choice makes the steps still pending
 * void.
 */
#include <algorithm>
#include <cmath>

#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/Monitor.hpp"
#include "Platform/Sim/RegistryEntries.hpp"
#include "Platform/Sim/WorldInteger.hpp"

// The system's display services on the simulated machine: panel brightness as the OS keeps it,
// its change observers, ambient-light compensation, the registry's "brightness" parameter of the
// built-in panel, and the lumaren-sim commands that act on them.
namespace lumaren::sim {

using platform::DisplayID;
using platform::NativeBrightnessError;
using platform::NativeBrightnessFunction;
using platform::NativeResult;

namespace {

using RegistryEntries::kBadArgument;
using RegistryEntries::kError;
using RegistryEntries::kNotFound;
using RegistryEntries::kUnsupported;

constexpr std::uint32_t kMakersVendor = 0x0610;
// Linear brightness is the stored value raised to this power: a stored 0.5 reads as about 0.218,
// and setting a linear 0.5 stores about 0.73.
constexpr double kLinearExponent = 2.2;
// Ten steps spread over one second put a ramp's commits 0.1 s apart.
constexpr int kRampSteps = 10;
constexpr double kRampSeconds = 1.0;

// These strings are the keys under which provides() and enter() look up faults, so renaming one
// detaches the faults configured for it.
const char* functionName(NativeBrightnessFunction f) {
    switch (f) {
        case NativeBrightnessFunction::canChange:
            return "nb.canChange";
        case NativeBrightnessFunction::get:
            return "nb.get";
        case NativeBrightnessFunction::set:
            return "nb.set";
        case NativeBrightnessFunction::getLinear:
            return "nb.getLinear";
        case NativeBrightnessFunction::setLinear:
            return "nb.setLinear";
        case NativeBrightnessFunction::registerChanges:
            return "nb.register";
        case NativeBrightnessFunction::unregisterChanges:
            return "nb.unregister";
        case NativeBrightnessFunction::ambientEnabled:
            return "nb.ambientEnabled";
        case NativeBrightnessFunction::setAmbient:
            return "nb.setAmbient";
        case NativeBrightnessFunction::userBrightness:
            return "nb.userBrightness";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "nb.unknown";
}

// The OS drives the brightness of its built-in panels and of its maker's displays.
bool ownsBrightness(const DisplayRecord& rec) {
    return !rec.isVirtual() &&
           (rec.kind == DisplayKind::builtin || rec.identity.vendor == kMakersVendor);
}

// An online display whose brightness the OS drives, or nullptr.
const DisplayRecord* drivable(const World& w, const Layout& l, DisplayID d) {
    // The layout tells whether the display is online, the world holds its record; a display has to
    // be found in both.
    const auto* state = l.find(d);
    if (!state || state->isVirtual) return nullptr;
    const auto* rec = w.find(d);
    return rec && ownsBrightness(*rec) ? rec : nullptr;
}

// A record without native state reads as the default value. Reading does not create the state; the
// first write in changeNativeBrightness() does.
double valueOf(const DisplayRecord& rec) {
    return rec.native ? rec.native->value : NativeBrightnessState{}.value;
}

NativeBrightnessError status(std::int32_t code) {
    return NativeBrightnessError{code};
}

// The fault is looked up when the notification runs, not when it is queued. While "nb.callbacks"
// is on, the value is still stored and recorded, but the observers hear nothing.
void deliverChange(Core& core, DisplayID d) {
    core.notify([&core, d] {
        if (auto hit = core.fault("nb.callbacks"); hit && hit->value.isOn()) return;
        core.brightnessObservers.deliver(d);
    });
}

// A key match wins over a number, so a display whose key looks like a number is found by that key
// first.
DisplayRecord* displayNamed(World& w, const std::string& name) {
    if (auto* rec = w.findKey(name)) return rec;
    if (auto number = parseVcpNumber(name)) return w.find(*number);
    return nullptr;
}

}  // namespace

// The brightness the light alone asks for, growing with the logarithm of lux: 0 lux gives 0.05, 90
// lux gives 0.05 + 0.25 * 1 = 0.30, and 990 lux gives 0.55. Negative lux counts as 0, which keeps
// the logarithm's argument at 1 or more.
double AmbientSensor::baseLevel() const {
    return 0.05 + 0.25 * std::log10(1 + std::max(0.0, lux) / 10);
}

// The user's offset shifts the light's level, and the clamp keeps compensation from going below
// 0.05, although a user may set 0 directly.
double AmbientSensor::target() const {
    return std::clamp(baseLevel() + userOffset, 0.05, 1.0);
}

// "ambient" is written only for a display with a sensor; from_json() takes its absence, or null,
// as no sensor.
void to_json(nlohmann::json& j, const NativeBrightnessState& s) {
    j = nlohmann::json{{"value", s.value}};
    if (s.ambient)
        j["ambient"] = nlohmann::json{{"enabled", s.ambient->enabled},
                                      {"lux", s.ambient->lux},
                                      {"userOffset", s.ambient->userOffset}};
}

void from_json(const nlohmann::json& j, NativeBrightnessState& s) {
    // "value" is required, as at() throws without it. An out-of-range number is pulled into 0 to 1
    // instead of being refused.
    s.value = std::clamp(readReal<double>(j.at("value")), 0.0, 1.0);
    // The target may already hold a sensor, which must not survive when the JSON names none.
    s.ambient.reset();
    if (auto it = j.find("ambient"); it != j.end() && !it->is_null()) {
        AmbientSensor a;
        a.enabled = it->value("enabled", true);
        a.lux = std::max(0.0, readReal(*it, "lux", 200.0));
        a.userOffset = readReal(*it, "userOffset", 0.0);
        s.ambient = a;
    }
}

// Registers a callback for the pair of display and observer; a second registration for the same
// pair replaces the first. Unlike remove(), this does not wait for a delivery in flight.
void NativeBrightnessObservers::add(DisplayID d, std::uint32_t observer,
                                    platform::NativeBrightnessCallback callback) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    // Declared outside the locked block so that the old entry, and whatever its callback holds, is
    // released after mutex_ is free.
    std::shared_ptr<Entry> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(callbacks_[{d, observer}], std::move(entry));
    }
    // A running delivery may have copied the old entry already; the cleared flag makes it skip the
    // callback if it has not reached it yet.
    if (replaced) replaced->active = false;
}

// Returns false if the pair is not registered. Otherwise the callback is not running any more when
// this returns, except when it is called from within a delivery itself.
bool NativeBrightnessObservers::remove(DisplayID d, std::uint32_t observer) {
    std::shared_ptr<Entry> entry;
    std::uint64_t begun;
    {
        std::lock_guard lock(mutex_);
        auto it = callbacks_.find({d, observer});
        if (it == callbacks_.end()) return false;
        entry = std::move(it->second);
        callbacks_.erase(it);
        // Taken under the same lock as the erase, so it counts exactly the deliveries that could
        // have copied this entry. With 3 begun and 2 ended, the wait below lasts until the third
        // ends; a fourth does not prolong it.
        begun = deliveriesBegun_;
    }
    entry->active = false;
    // A delivery in flight ends first, and lets go of its hold on the entry: what the callback
    // holds then goes here, never on the notifier thread after the caller moved on. Later
    // deliveries no longer find the entry.
    if (deliveringThread_.load() != std::this_thread::get_id()) {
        constexpr double kForever = 1e9;
        clock_.waitFor(kForever, [&] {
            std::lock_guard lock(mutex_);
            return deliveriesEnded_ >= begun;
        });
    }
    return true;
}

// Calls the observers of one display in turn. deliveryMutex_ is held throughout, so deliveries
// never overlap, while mutex_ is held only to copy the entries, which lets a callback add or
// remove observers.
void NativeBrightnessObservers::deliver(DisplayID d) {
    {
        std::lock_guard delivering(deliveryMutex_);
        // Lets remove() and clear() notice that they were called from a callback; waiting there
        // for this delivery to end would block forever.
        deliveringThread_ = std::this_thread::get_id();
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(mutex_);
            ++deliveriesBegun_;
            for (const auto& [key, entry] : callbacks_)
                if (key.first == d) entries.push_back(entry);
        }
        // The flag is read right before each call, so an observer removed by an earlier callback
        // of this same delivery is skipped.
        for (const auto& entry : entries)
            if (entry->active) entry->callback(d);
        // Must come before deliveriesEnded_ rises: a waiting remove() relies on the copies being
        // gone, so that its own reference to the entry is the last.
        entries.clear();
        deliveringThread_ = std::thread::id{};
        std::lock_guard lock(mutex_);
        ++deliveriesEnded_;
    }
    // Wakes the waits in remove(), after both locks are released, since their condition takes
    // mutex_ again.
    clock_.notifyWaiters();
}

// Drops all observers at once but leaves the ramps alone. The map is swapped out under the lock
// and destroyed on return, so callbacks are released without mutex_ held.
void NativeBrightnessObservers::clear() {
    std::map<std::pair<DisplayID, std::uint32_t>, std::shared_ptr<Entry>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(callbacks_);
    }
    for (auto& [key, entry] : dropped) entry->active = false;
    // Taking deliveryMutex_ and letting go at once waits for the delivery in flight. A callback
    // must skip this, as its own thread already holds the mutex.
    if (deliveringThread_.load() != std::this_thread::get_id())
        std::lock_guard wait(deliveryMutex_);
}

// Makes a new ramp the current one for the display. The counter is shared by all keys and not
// reset, so steps of an earlier ramp cannot match again, even after a cancel.
std::uint64_t NativeBrightnessObservers::nextRamp(const std::string& key) {
    std::lock_guard lock(mutex_);
    return ramps_[key] = nextRamp_++;
}

void NativeBrightnessObservers::cancelRamp(const std::string& key) {
    std::lock_guard lock(mutex_);
    ramps_.erase(key);
}

// False for a replaced ramp as well as a cancelled one, whose key is no longer in the map.
bool NativeBrightnessObservers::isCurrentRamp(const std::string& key, std::uint64_t ramp) const {
    std::lock_guard lock(mutex_);
    auto it = ramps_.find(key);
    return it != ramps_.end() && it->second == ramp;
}

bool changeNativeBrightness(Core& core, World&, Core::Change& change, DisplayRecord& rec,
                            double value, const char* source, bool byUser) {
    if (!ownsBrightness(rec) || !std::isfinite(value)) return false;
    value = std::clamp(value, 0.0, 1.0);
    // The first write creates the native state, without a sensor.
    auto& state = rec.native ? *rec.native : rec.native.emplace();
    state.value = value;
    if (byUser && state.ambient && state.ambient->enabled) {
        // The user's choice wins over the running compensation and is kept against the light.
        state.ambient->userOffset = value - state.ambient->baseLevel();
        core.brightnessObservers.cancelRamp(rec.key);
    }
    // Records the clamped value, not the one asked for.
    change.record("brightness.native",
                  {{"display", rec.number}, {"value", value}, {"source", source}});
    // The queued callback outlives this call, so it takes a copy of the number and no reference to
    // the record.
    const DisplayID number = rec.number;
    change.after.push_back([&core, number] { deliverChange(core, number); });
    return true;
}

// Moves a display towards the level its sensor asks for. It reads the start and target once and
// schedules all steps up front; from 0.3 to 0.5, the first step sets 0.32 and the tenth 0.5. It
// does its own read, so callers start it after their commit.
void startAmbientRamp(Core& core, const std::string& key) {
    const auto span = core.read([&](const World& w, const Layout&) {
        std::optional<std::pair<double, double>> out;
        const auto* rec = w.findKey(key);
        if (rec && rec->native && rec->native->ambient && rec->native->ambient->enabled)
            out = std::make_pair(rec->native->value, rec->native->ambient->target());
        return out;
    });
    // With no enabled sensor, or already at the target, there is nothing to move, but an older
    // ramp may still be heading elsewhere and has to be stopped.
    if (!span || std::abs(span->second - span->first) < 1e-9) {
        core.brightnessObservers.cancelRamp(key);
        return;
    }
    const auto ramp = core.brightnessObservers.nextRamp(key);
    const double from = span->first;
    const double to = span->second;
    for (int step = 1; step <= kRampSteps; ++step) {
        core.scheduler().after(
            kRampSeconds * step / kRampSteps, [&core, key, ramp, from, to, step] {
                core.commit([&](World& w, Core::Change& c) {
                    // The record is looked up anew at each step, because the display may have
                    // gone, or compensation may have been switched off, since the ramp was
                    // scheduled.
                    auto* rec = w.findKey(key);
                    if (!core.brightnessObservers.isCurrentRamp(key, ramp) || !rec ||
                        !rec->native || !rec->native->ambient || !rec->native->ambient->enabled) {
                        c.save = false;
                        return;
                    }
                    // The last step takes the target itself, free of rounding, so a later call
                    // finds the difference below 1e-9.
                    const double value =
                        step == kRampSteps ? to : from + (to - from) * step / kRampSteps;
                    // Not by the user: a step must neither rewrite userOffset nor cancel the ramp
                    // it belongs to.
                    changeNativeBrightness(core, w, c, *rec, value, "ambient", false);
                    if (step == kRampSteps) core.brightnessObservers.cancelRamp(key);
                });
            });
    }
}

// ---- The facet ----

bool SimNativeBrightness::provides(NativeBrightnessFunction f) {
    auto core = core_.lock();
    if (!core) return false;
    // The lookup names no display, as this asks about the function as a whole.
    return core->read([&](const World& w, const Layout&) {
        auto hit = findFault(w, functionName(f), nullptr);
        return !(hit && hit->value.kind == FaultValue::Kind::absent);
    });
}

// Applies the fault configured for a function. An empty result means the call goes on; an error is
// what the caller must return. Callers run it before their read or commit, so a blocking fault
// does not hold up the world.
std::optional<NativeBrightnessError> SimNativeBrightness::enter(Core& core,
                                                                NativeBrightnessFunction f,
                                                                DisplayID d) {
    auto hit = core.fault(functionName(f), d);
    if (!hit) return std::nullopt;
    switch (hit->value.kind) {
        case FaultValue::Kind::absent:
            // A per-display "absent" makes no sense for a missing symbol; the global one does.
            return status(NativeBrightnessError::kMissing);
        case FaultValue::Kind::fail:
        case FaultValue::Kind::refuse:
            // A fault without a code of its own, or with code 0, reports the general error.
            return status(hit->value.code ? hit->value.code : kError);
        case FaultValue::Kind::hang:
        case FaultValue::Kind::delay:
            // Once the block is over, the call proceeds as if there were no fault.
            core.block(*hit);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool SimNativeBrightness::canChangeBrightness(DisplayID d) {
    auto core = core_.lock();
    if (!core) return false;
    // There is no way to report an error here, so any failing fault reads as "cannot change".
    if (enter(*core, NativeBrightnessFunction::canChange, d)) return false;
    return core->read(
        [&](const World& w, const Layout& l) { return drivable(w, l, d) != nullptr; });
}

NativeResult<float> SimNativeBrightness::brightness(DisplayID d) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::get, d))
        return tl::unexpected(*failed);
    return core->read([&](const World& w, const Layout& l) -> NativeResult<float> {
        const auto* rec = drivable(w, l, d);
        if (!rec) return tl::unexpected(status(kUnsupported));
        return static_cast<float>(valueOf(*rec));
    });
}

// Common end of both setters. The result starts as unsupported and turns to success only inside
// the commit, once the display proved drivable.
NativeResult<void> SimNativeBrightness::store(Core& core, DisplayID d, double value) {
    if (!std::isfinite(value)) return tl::unexpected(status(kBadArgument));
    NativeResult<void> result = tl::unexpected(status(kUnsupported));
    core.commit([&](World& w, Core::Change& c) {
        c.save = false;
        // The layout is computed from the world being changed, so the check and the write see the
        // same state.
        const auto layout = computeLayout(w);
        if (!drivable(w, layout, d)) return;
        changeNativeBrightness(core, w, c, *w.find(d), value, "app", true);
        c.save = true;
        result = {};
    });
    return result;
}

NativeResult<void> SimNativeBrightness::setBrightness(DisplayID d, float value) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::set, d))
        return tl::unexpected(*failed);
    return store(*core, d, value);
}

NativeResult<float> SimNativeBrightness::linearBrightness(DisplayID d) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::getLinear, d))
        return tl::unexpected(*failed);
    return core->read([&](const World& w, const Layout& l) -> NativeResult<float> {
        const auto* rec = drivable(w, l, d);
        if (!rec) return tl::unexpected(status(kUnsupported));
        // Only the answer is converted; the stored value stays on the non-linear scale.
        return static_cast<float>(std::pow(valueOf(*rec), kLinearExponent));
    });
}

NativeResult<void> SimNativeBrightness::setLinearBrightness(DisplayID d, float value) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::setLinear, d))
        return tl::unexpected(*failed);
    // Checked before the clamp below, which would turn infinity into a valid 1. The clamp in turn
    // keeps a negative value from becoming NaN in pow(); it is stored as 0, as setBrightness()
    // would.
    if (!std::isfinite(value)) return tl::unexpected(status(kBadArgument));
    return store(*core, d,
                 std::pow(std::clamp(static_cast<double>(value), 0.0, 1.0), 1.0 / kLinearExponent));
}

NativeResult<void> SimNativeBrightness::registerForChanges(
    DisplayID d, std::uint32_t observer, platform::NativeBrightnessCallback callback) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::registerChanges, d))
        return tl::unexpected(*failed);
    if (!callback) return tl::unexpected(status(kBadArgument));
    // Drivability is checked only at registration; later deliveries match by display number alone.
    const bool known =
        core->read([&](const World& w, const Layout& l) { return drivable(w, l, d) != nullptr; });
    if (!known) return tl::unexpected(status(kUnsupported));
    core->brightnessObservers.add(d, observer, std::move(callback));
    return {};
}

NativeResult<void> SimNativeBrightness::unregisterForChanges(DisplayID d, std::uint32_t observer) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::unregisterChanges, d))
        return tl::unexpected(*failed);
    // The display is not checked, so an observer can still be removed after its display has gone
    // offline.
    if (!core->brightnessObservers.remove(d, observer)) return tl::unexpected(status(kNotFound));
    return {};
}

NativeResult<bool> SimNativeBrightness::ambientCompensationEnabled(DisplayID d) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::ambientEnabled, d))
        return tl::unexpected(*failed);
    return core->read([&](const World& w, const Layout& l) -> NativeResult<bool> {
        const auto* rec = drivable(w, l, d);
        // A display without a sensor reports unsupported rather than "off".
        if (!rec || !rec->native || !rec->native->ambient)
            return tl::unexpected(status(kUnsupported));
        return rec->native->ambient->enabled;
    });
}

// Switching on starts a ramp to the sensor's target; switching off stops a running ramp and leaves
// the brightness where it got to. The user's offset is kept in both cases.
NativeResult<void> SimNativeBrightness::setAmbientCompensation(DisplayID d, bool on) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::setAmbient, d))
        return tl::unexpected(*failed);
    NativeResult<void> result = tl::unexpected(status(kUnsupported));
    // Filled only on success, so it also tells the code after the commit whether there is a ramp
    // to start or cancel.
    std::string key;
    core->commit([&](World& w, Core::Change& c) {
        c.save = false;
        const auto layout = computeLayout(w);
        if (!drivable(w, layout, d)) return;
        auto* rec = w.find(d);
        if (!rec->native || !rec->native->ambient) return;
        rec->native->ambient->enabled = on;
        c.record("ambient.compensation", {{"display", d}, {"enabled", on}});
        c.save = true;
        key = rec->key;
        result = {};
    });
    if (!key.empty()) {
        if (on)
            startAmbientRamp(*core, key);
        else
            core->brightnessObservers.cancelRamp(key);
    }
    return result;
}

// The same stored value as brightness() returns, without the narrowing to float.
NativeResult<double> SimNativeBrightness::userBrightness(DisplayID d) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(status(kError));
    if (auto failed = enter(*core, NativeBrightnessFunction::userBrightness, d))
        return tl::unexpected(*failed);
    return core->read([&](const World& w, const Layout& l) -> NativeResult<double> {
        const auto* rec = drivable(w, l, d);
        if (!rec) return tl::unexpected(status(kUnsupported));
        return valueOf(*rec);
    });
}

// ---- The display parameter of the displays the OS drives (the built-in panel, the maker's
// displays) ----

tl::expected<float, platform::RegistryError> SimRegistry::floatParameter(
    platform::RegistryEntry entry, std::string_view name) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(platform::RegistryError{kError});
    return core->read(
        [&](const World& w, const Layout& l) -> tl::expected<float, platform::RegistryError> {
            const auto* rec = RegistryEntries::displayFor(w, l, entry);
            // A wrong entry, role, display or name all give the same "not found".
            if (!rec || RegistryEntries::roleOf(entry) != RegistryEntries::connect ||
                !ownsBrightness(*rec) || name != "brightness")
                return tl::unexpected(platform::RegistryError{kNotFound});
            return static_cast<float>(valueOf(*rec));
        });
}

tl::expected<void, platform::RegistryError> SimRegistry::setFloatParameter(
    platform::RegistryEntry entry, std::string_view name, float value) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(platform::RegistryError{kError});
    if (!std::isfinite(value)) return tl::unexpected(platform::RegistryError{kBadArgument});
    tl::expected<void, platform::RegistryError> result =
        tl::unexpected(platform::RegistryError{kNotFound});
    core->commit([&](World& w, Core::Change& c) {
        c.save = false;
        const auto layout = computeLayout(w);
        const auto* found = RegistryEntries::displayFor(w, layout, entry);
        if (!found || RegistryEntries::roleOf(entry) != RegistryEntries::connect ||
            !ownsBrightness(*found) || name != "brightness")
            return;
        // Counts as a user's choice, so it moves the ambient offset and stops a ramp just as the
        // app's setter does. The record is looked up by key again because displayFor() gave a
        // const one.
        changeNativeBrightness(*core, w, c, *w.findKey(found->key), value, "registry", true);
        c.save = true;
        result = {};
    });
    return result;
}

// ---- The OS acting ----

tl::expected<void, std::string> Machine::ambient(double lux) {
    // The world keeps it: no more than a world may hold.
    if (!(lux >= 0 && lux <= kLargestWorldNumber))
        return tl::unexpected(std::string("lux must be 0 to 2147483647"));
    std::vector<std::string> compensating;
    bool sensor = false;
    core_->commit([&](World& w, Core::Change& c) {
        for (auto& d : w.displays) {
            if (!d.native || !d.native->ambient) continue;
            sensor = true;
            // Each sensor gets the new light level, but only displays with compensation enabled
            // are ramped below.
            d.native->ambient->lux = lux;
            if (d.native->ambient->enabled) compensating.push_back(d.key);
        }
        c.save = sensor;
        if (sensor) c.record("ambient.lux", {{"lux", lux}});
    });
    if (!sensor) return tl::unexpected(std::string("no display has a light sensor"));
    // Started after the commit, so each ramp reads the new lux when it works out its target.
    for (const auto& key : compensating) startAmbientRamp(*core_, key);
    return {};
}

tl::expected<void, std::string> Machine::systemBrightness(const std::string& display,
                                                          double value) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(value >= 0 && value <= 1))
        return tl::unexpected(std::string("brightness must lie between 0 and 1"));
    // Starts as success, and the failing branches overwrite it.
    tl::expected<void, std::string> result;
    core_->commit([&](World& w, Core::Change& c) {
        c.save = false;
        auto* rec = displayNamed(w, display);
        if (!rec) {
            result = tl::unexpected("no display named \"" + display + "\"");
            return;
        }
        // Being plugged in is enough here; the layout is not consulted. It is tested first, so an
        // unplugged display is left untouched.
        if (!rec->plugged || !changeNativeBrightness(*core_, w, c, *rec, value, "os", true)) {
            result = tl::unexpected(rec->key + " has no brightness the system drives");
            return;
        }
        c.save = true;
    });
    return result;
}

}  // namespace lumaren::sim
