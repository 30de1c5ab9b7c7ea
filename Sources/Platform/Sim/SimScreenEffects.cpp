/*
 * Serves Night Shift, True Tone and the dark appearance from flags in the world, behind named
 * switches that can make a client or a single call missing, slow or failing. Reads go through
 * enterRead and then look at the world; setters check only that the call is there and go on to
 * setScreenEffect. That commits the value first and tells the observers afterwards: status
 * observers when the value changed, theme observers after a short delay.
 */
#include "Platform/Sim/SimScreenEffects.hpp"

#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

using platform::EffectsCall;
using platform::EffectsClient;

void to_json(nlohmann::json& j, const ScreenEffectsState& s) {
    j = {{"nightShift", s.nightShift},
         {"trueTone", s.trueTone},
         {"trueToneSupported", s.trueToneSupported},
         {"trueToneStale", s.trueToneStale},
         {"dark", s.dark}};
}

// Each field falls back on its own, so a world that lacks one, or holds something other than a
// boolean there, still loads with the default for it. `s` is overwritten whole.
void from_json(const nlohmann::json& j, ScreenEffectsState& s) {
    const ScreenEffectsState defaults;
    auto flag = [&](const char* key, bool fallback) {
        auto it = j.find(key);
        return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    s.nightShift = flag("nightShift", defaults.nightShift);
    s.trueTone = flag("trueTone", defaults.trueTone);
    s.trueToneSupported = flag("trueToneSupported", defaults.trueToneSupported);
    s.trueToneStale = flag("trueToneStale", defaults.trueToneStale);
    s.dark = flag("dark", defaults.dark);
}

namespace {

const char* clientSwitch(EffectsClient client) {
    return client == EffectsClient::blueLight ? "fx.blueLight" : "fx.trueTone";
}

// The two switches that govern a call: `client` takes away a whole group of calls, `own` just the
// one.
struct CallSwitch {
    const char* client;
    const char* own;
};

CallSwitch callSwitch(EffectsCall call) {
    switch (call) {
        case EffectsCall::blueLightStatus:
            return {"fx.blueLight", "fx.blueLight.status"};
        case EffectsCall::blueLightSetEnabled:
            return {"fx.blueLight", "fx.blueLight.setEnabled"};
        case EffectsCall::blueLightStatusHandler:
            return {"fx.blueLight", "fx.blueLight.statusHandler"};
        case EffectsCall::trueToneSupported:
            return {"fx.trueTone", "fx.trueTone.supported"};
        case EffectsCall::trueToneAvailable:
            return {"fx.trueTone", "fx.trueTone.available"};
        case EffectsCall::trueToneEnabled:
            return {"fx.trueTone", "fx.trueTone.enabled"};
        case EffectsCall::trueToneSetEnabled:
            return {"fx.trueTone", "fx.trueTone.setEnabled"};
        case EffectsCall::trueToneStatusHandler:
            return {"fx.trueTone", "fx.trueTone.statusHandler"};
        case EffectsCall::appearanceGet:
            return {"fx.appearance", "fx.appearance.get"};
        case EffectsCall::appearanceSetLegacy:
            return {"fx.appearance", "fx.appearance.setLegacy"};
        case EffectsCall::appearanceSetNotifying:
            return {"fx.appearance", "fx.appearance.setNotifying"};
    }
    // Reached only by a value outside the enum.
    return {"fx", "fx"};
}

// Whether a switch says "absent", without counting it as a firing: asking whether a call is
// there is not the call.
bool absent(const Core& core, const char* name) {
    return core.read([&](const World& w, const Layout&) {
        auto hit = findFault(w, name, nullptr);
        return hit && hit->value.kind == FaultValue::Kind::absent;
    });
}

// Either switch is enough to take the call away: with fx.trueTone absent, supported, available,
// enabled and the rest are all missing, whatever their own switches say.
bool present(const Core& core, EffectsCall call) {
    const auto s = callSwitch(call);
    return !absent(core, s.client) && !absent(core, s.own);
}

// A read of the call's value: its own switch fires (a delay or hang blocks here); false when
// the call is missing or fails.
bool enterRead(Core& core, EffectsCall call) {
    // Comes before core.fault, so a call that is not there is not counted as a firing.
    if (!present(core, call)) return false;
    if (auto hit = core.fault(callSwitch(call).own)) {
        // A call that was held up still succeeds afterwards. As callers read the world only after
        // this returns, they see the value as it is at the end of the wait.
        if (hit->value.kind == FaultValue::Kind::hang || hit->value.kind == FaultValue::Kind::delay)
            core.block(*hit);
        else if (hit->value.kind == FaultValue::Kind::fail)
            return false;
    }
    return true;
}

LoopObservers& statusObservers(Core& core, EffectsClient client) {
    return client == EffectsClient::blueLight ? core.blueLightStatus : core.trueToneStatus;
}

// Theme observers hear of a change 0.1 s later through the scheduler, not within the call that
// made it.
void announceTheme(Core& core) {
    Core* c = &core;
    core.scheduler().after(0.1, [c] { c->notify([c] { c->themeChanged.notify(); }); });
}

const char* effectName(ScreenEffect effect) {
    switch (effect) {
        case ScreenEffect::nightShift:
            return "nightShift";
        case ScreenEffect::trueTone:
            return "trueTone";
        case ScreenEffect::dark:
            return "dark";
    }
    return "";
}

// Handed out to the caller and may outlive the machine, so it holds the core weakly and does
// nothing once that is gone. It changes no flag: posting only records the event and announces the
// theme.
class SimAppearanceTransition final : public platform::AppearanceTransition {
public:
    explicit SimAppearanceTransition(const std::shared_ptr<Core>& core) : core_(core) {}
    // Asked afresh each time, so a switch set after the object was handed out still counts.
    bool respondsToPostChange() override {
        auto core = core_.lock();
        return core && !absent(*core, "fx.transition.postChange");
    }
    void postChange() override {
        auto core = core_.lock();
        // Checked here too, for a caller that posts without asking first.
        if (!core || absent(*core, "fx.transition.postChange")) return;
        core->events.record("effects.postChange");
        announceTheme(*core);
    }

private:
    CoreRef core_;
};

}  // namespace

// The one place where the setters change an effect. The event is recorded even if the value stays
// the same. `announce` matters only for dark, whose theme notice goes out whenever it is true,
// changed or not; Night Shift and True Tone notify only on a change.
void setScreenEffect(Core& core, ScreenEffect effect, bool on, const char* source, bool announce) {
    bool changed = false;
    core.commit([&](World& w, Core::Change& c) {
        auto& fx = w.effects;
        bool& value = effect == ScreenEffect::nightShift ? fx.nightShift
                      : effect == ScreenEffect::trueTone ? fx.trueTone
                                                         : fx.dark;
        // Must be taken before the assignment, as it decides below whether status observers are
        // told.
        changed = value != on;
        value = on;
        // Switched off, True Tone acts again once it is back on.
        if (effect == ScreenEffect::trueTone && !on) fx.trueToneStale = false;
        nlohmann::json fields = {{"effect", effectName(effect)}, {"value", on}, {"source", source}};
        if (effect == ScreenEffect::dark) fields["notify"] = announce;
        c.record("effects.set", std::move(fields));
    });
    if (effect == ScreenEffect::dark) {
        if (announce) announceTheme(core);
    } else if (changed) {
        auto& observers =
            statusObservers(core, effect == ScreenEffect::nightShift ? EffectsClient::blueLight
                                                                     : EffectsClient::trueTone);
        // Sent after the commit, so observers that read the effect find the new value. The
        // captured reference names a list owned by the core, not a local.
        core.notify([&observers] { observers.notify(); });
    }
}

// Runs inside a caller's commit, hence the fault lookup through `w` and `c` and the direct write
// to the world. The flag stays set until True Tone is switched off through setScreenEffect.
void markTrueToneStaleAfterWake(Core& core, World& w, Core::Change& c) {
    auto hit = core.fault(w, c, "fx.trueToneStaleAfterWake", nullptr);
    if (!hit || !hit->value.isOn() || !w.effects.trueTone) return;
    // One plugged external display is enough. With only a built-in one the flag is left as it was.
    for (const auto& d : w.displays)
        if (d.kind == DisplayKind::external && d.plugged) {
            w.effects.trueToneStale = true;
            return;
        }
}

bool SimScreenEffects::hasClient(EffectsClient client) {
    auto core = core_.lock();
    return core && !absent(*core, clientSwitch(client));
}

// Asks without firing a switch, so a call set to fail still counts as there.
bool SimScreenEffects::responds(EffectsCall call) {
    auto core = core_.lock();
    return core && present(*core, call);
}

// On false the record is left untouched, so the caller must check the result before reading it.
bool SimScreenEffects::blueLightStatus(platform::BlueLightRecord& record) {
    auto core = core_.lock();
    if (!core || !enterRead(*core, EffectsCall::blueLightStatus)) return false;
    const bool on = core->read([](const World& w, const Layout&) { return w.effects.nightShift; });
    // Clears the whole record, so that nothing the caller had in it shows beside the two bytes set
    // below.
    record.fill(0);
    // No schedule here: enabled means active.
    record[0] = on ? 1 : 0;
    record[1] = on ? 1 : 0;
    return true;
}

void SimScreenEffects::setNightShift(bool on) {
    auto core = core_.lock();
    // A missing call is passed over silently; the caller learns of it only through responds().
    if (!core || !present(*core, EffectsCall::blueLightSetEnabled)) return;
    setScreenEffect(*core, ScreenEffect::nightShift, on, "app");
}

bool SimScreenEffects::trueToneSupported() {
    auto core = core_.lock();
    if (!core || !enterRead(*core, EffectsCall::trueToneSupported)) return false;
    return core->read([](const World& w, const Layout&) { return w.effects.trueToneSupported; });
}

// Narrower than trueToneSupported(): a built-in display must also be in the layout. A machine that
// supports True Tone but shows only on external displays answers false.
bool SimScreenEffects::trueToneAvailable() {
    auto core = core_.lock();
    if (!core || !enterRead(*core, EffectsCall::trueToneAvailable)) return false;
    return core->read([](const World& w, const Layout&) {
        if (!w.effects.trueToneSupported) return false;
        for (const auto& d : w.displays)
            if (d.kind == DisplayKind::builtin && d.inLayout()) return true;
        return false;
    });
}

bool SimScreenEffects::trueToneEnabled() {
    auto core = core_.lock();
    if (!core || !enterRead(*core, EffectsCall::trueToneEnabled)) return false;
    // Gives the stored flag alone; neither support nor staleness enters into it.
    return core->read([](const World& w, const Layout&) { return w.effects.trueTone; });
}

void SimScreenEffects::setTrueTone(bool on) {
    auto core = core_.lock();
    if (!core || !present(*core, EffectsCall::trueToneSetEnabled)) return;
    setScreenEffect(*core, ScreenEffect::trueTone, on, "app");
}

// Whether the call is there is checked once, when observing begins. If it is missing, the empty
// connection means the handler was not added.
platform::Connection SimScreenEffects::observeStatus(EffectsClient client, platform::MainLoop& loop,
                                                     std::function<void()> handler) {
    auto core = core_.lock();
    const auto call = client == EffectsClient::blueLight ? EffectsCall::blueLightStatusHandler
                                                         : EffectsCall::trueToneStatusHandler;
    if (!core || !present(*core, call)) return {};
    return statusObservers(*core, client).add(loop, std::move(handler));
}

bool SimScreenEffects::dark() {
    auto core = core_.lock();
    // A missing or failing call cannot be told from the light appearance here; both read as false.
    if (!core || !enterRead(*core, EffectsCall::appearanceGet)) return false;
    return core->read([](const World& w, const Layout&) { return w.effects.dark; });
}

void SimScreenEffects::setDarkLegacy(bool dark) {
    auto core = core_.lock();
    if (!core || !present(*core, EffectsCall::appearanceSetLegacy)) return;
    setScreenEffect(*core, ScreenEffect::dark, dark, "app");
}

// With `notify` false the appearance is still stored and recorded, but theme observers are not
// told until something else announces, such as the transition's postChange().
void SimScreenEffects::setDarkNotifying(bool dark, bool notify) {
    auto core = core_.lock();
    if (!core || !present(*core, EffectsCall::appearanceSetNotifying)) return;
    setScreenEffect(*core, ScreenEffect::dark, dark, "app", notify);
}

// Null when the transition is switched off, so the caller must check. Its postChange has a switch
// of its own and can be missing on an object that exists.
std::shared_ptr<platform::AppearanceTransition> SimScreenEffects::transition() {
    auto core = core_.lock();
    if (!core || absent(*core, "fx.transition")) return nullptr;
    return std::make_shared<SimAppearanceTransition>(core);
}

// No switch guards this one, unlike observeStatus: only a missing core gives an empty connection.
platform::Connection SimScreenEffects::observeTheme(platform::MainLoop& loop,
                                                    std::function<void()> handler) {
    auto core = core_.lock();
    if (!core) return {};
    return core->themeChanged.add(loop, std::move(handler));
}

}  // namespace lumaren::sim
