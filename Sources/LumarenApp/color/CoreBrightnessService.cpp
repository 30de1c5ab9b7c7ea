/*
 * Mirrors three system-wide screen effects into published values and passes the user's switches on
 * to the system. Readings travel one way: refresh() queues read() on the serial queue, and the
 * result is posted to the main loop, where publish() updates the values. Switches travel the other
 * way: the setters call the effects facet and update the published value themselves, without
 * waiting for a read. Notifications from the system call refresh() again, so outside changes
 * arrive by the same path. Callbacks that come back to the service check a weak reference to
 * alive_ before they touch a member.
 */
#include "LumarenApp/color/CoreBrightnessService.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::EffectsCall;
using platform::EffectsClient;

CoreBrightnessService::CoreBrightnessService(Dependencies d)
    : loop_(d.loop), effects_(d.effects), usage_(d.usage) {
    blueLightClient_ = effects_.hasClient(EffectsClient::blueLight);
    trueToneClient_ = effects_.hasClient(EffectsClient::trueTone);
    // Asked here directly, so the availability is already set when the constructor returns; the
    // other values keep their defaults until the first reading is posted back.
    if (trueToneClient_)
        trueToneAvailable =
            effects_.responds(EffectsCall::trueToneSupported) && effects_.trueToneSupported() &&
            effects_.responds(EffectsCall::trueToneAvailable) && effects_.trueToneAvailable();
    refresh();
    // A weak reference, because an observer holding a strong one would keep alive_ from ever
    // expiring and the check would prove nothing.
    std::weak_ptr<Alive> alive = alive_;
    auto again = [this, alive] {
        if (alive.lock()) refresh();
    };
    observers_.push_back(effects_.observeTheme(loop_, again));
    if (blueLightClient_ && effects_.responds(EffectsCall::blueLightStatusHandler))
        observers_.push_back(effects_.observeStatus(EffectsClient::blueLight, loop_, again));
    if (trueToneClient_ && effects_.responds(EffectsCall::trueToneStatusHandler))
        observers_.push_back(effects_.observeStatus(EffectsClient::trueTone, loop_, again));
}

CoreBrightnessService::~CoreBrightnessService() = default;

// Static and fed by parameters, since it runs on the serial queue and must not touch members that
// belong to the main loop. Each call is preceded by its responds() check, and a state that could
// not be read stays empty.
CoreBrightnessService::Reading CoreBrightnessService::read(platform::ScreenEffects& effects,
                                                           bool blueLightClient,
                                                           bool trueToneClient) {
    Reading r;
    if (blueLightClient && effects.responds(EffectsCall::blueLightStatus)) {
        platform::BlueLightRecord record{};
        if (effects.blueLightStatus(record)) r.nightShift = record[1] != 0;
    }
    if (trueToneClient && effects.responds(EffectsCall::trueToneSupported) &&
        effects.trueToneSupported() && effects.responds(EffectsCall::trueToneAvailable) &&
        effects.trueToneAvailable()) {
        r.trueToneKnown = true;
        r.trueTone =
            effects.responds(EffectsCall::trueToneEnabled) ? effects.trueToneEnabled() : false;
    }
    if (effects.responds(EffectsCall::appearanceGet)) r.dark = effects.dark();
    return r;
}

void CoreBrightnessService::refresh() {
    // One queue for every read, and the results posted to the loop in that order: a slow read
    // never lands after a newer one.
    std::weak_ptr<Alive> alive = alive_;
    reads_.async([this, alive, &effects = effects_, &loop = loop_, blueLight = blueLightClient_,
                  trueTone = trueToneClient_] {
        auto reading = read(effects, blueLight, trueTone);
        loop.post([this, alive, reading] {
            if (alive.lock()) publish(reading);
        });
    });
}

void CoreBrightnessService::publish(const Reading& r) {
    // An empty field means the state is unknown, so the last published value stays instead of
    // falling back to false.
    if (r.nightShift) nightShiftEnabled = *r.nightShift;
    // Assigned only on a difference, so a reading that brings nothing new does not set the value
    // again.
    if (trueToneAvailable.get() != r.trueToneKnown) trueToneAvailable = r.trueToneKnown;
    if (r.trueTone) trueToneEnabled = *r.trueTone;
    // Measured when publishing: the read may have been taken before our own switch landed.
    if (r.dark &&
        (!lastDarkModeSetAt_ || loop_.clock().monotonic() - *lastDarkModeSetAt_ > kDarkModeMask))
        darkModeEnabled = *r.dark;
}

void CoreBrightnessService::setNightShift(bool on) {
    if (usage_) usage_->setting(vy::SettingKey::nightShift, on);
    if (!blueLightClient_) return;
    // Without the setter nothing changed: the switch keeps showing what the system has.
    if (!effects_.responds(EffectsCall::blueLightSetEnabled)) return;
    effects_.setNightShift(on);
    nightShiftEnabled = on;
}

void CoreBrightnessService::setTrueTone(bool on) {
    if (usage_) usage_->setting(vy::SettingKey::trueTone, on);
    if (!trueToneClient_) return;
    if (!effects_.responds(EffectsCall::trueToneSetEnabled)) return;
    effects_.setTrueTone(on);
    trueToneEnabled = on;
}

void CoreBrightnessService::setDarkMode(bool dark) {
    if (usage_) usage_->setting(vy::SettingKey::darkMode, dark);
    darkModeEnabled = dark;
    // Starts the window in which publish() drops appearance readings. With a switch at 10.0 s, a
    // reading published at 12.5 s is ignored (2.5 is within 3.0) and one at 13.5 s is taken.
    lastDarkModeSetAt_ = loop_.clock().monotonic();
    // Every window takes the new appearance once the system has switched: no rest before.
    auto switching = std::make_shared<platform::Motion::Token>(platform::Motion::Token::start());
    // Captures the facets and the token but not the service, so a switch already asked for still
    // goes through when the service is destroyed during the delay.
    loop_.postAfter(kDarkModeSwitchDelay, [&effects = effects_, &loop = loop_, dark, switching] {
        platform::runInBackground([&effects, &loop, dark, switching] {
            auto transition = effects.transition();
            // A transition object announces the change itself, after the switch.
            if (effects.responds(EffectsCall::appearanceSetNotifying))
                effects.setDarkNotifying(dark, !transition);
            else if (effects.responds(EffectsCall::appearanceSetLegacy))
                effects.setDarkLegacy(dark);
            if (transition && transition->respondsToPostChange()) transition->postChange();
            platform::Motion::releaseOn(loop, std::move(*switching));
        });
    });
}

bool CoreBrightnessService::reassertTrueTone() {
    if (!trueToneClient_) return false;
    // Supported, available and enabled are asked in this order, stopping at the first that is
    // missing or false. True Tone that the user has turned off is therefore never turned on here.
    for (auto [call, answer] :
         {std::pair{EffectsCall::trueToneSupported, &platform::ScreenEffects::trueToneSupported},
          std::pair{EffectsCall::trueToneAvailable, &platform::ScreenEffects::trueToneAvailable},
          std::pair{EffectsCall::trueToneEnabled, &platform::ScreenEffects::trueToneEnabled}})
        if (!effects_.responds(call) || !(effects_.*answer)()) return false;
    if (effects_.responds(EffectsCall::trueToneSetEnabled)) effects_.setTrueTone(false);
    std::weak_ptr<Alive> alive = alive_;
    // Switched back on even when this service is gone meanwhile: True Tone must not stay off.
    loop_.postAfter(kTrueToneReenableDelay, [this, alive, &effects = effects_] {
        if (effects.responds(EffectsCall::trueToneSetEnabled)) effects.setTrueTone(true);
        if (alive.lock()) trueToneEnabled = true;
    });
    return true;
}

}  // namespace lumaren
