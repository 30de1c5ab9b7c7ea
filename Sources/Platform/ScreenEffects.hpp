#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

// The two clients of the system's screen-effect service.
enum class EffectsClient { blueLight, trueTone };

// The calls a client, or the appearance functions, may lack, each on its own. A caller asks
// responds() before it makes one; a missing call made anyway does nothing and answers false.
enum class EffectsCall {
    blueLightStatus,
    blueLightSetEnabled,
    blueLightStatusHandler,
    trueToneSupported,
    trueToneAvailable,
    trueToneEnabled,
    trueToneSetEnabled,
    trueToneStatusHandler,
    appearanceGet,
    appearanceSetLegacy,
    appearanceSetNotifying,
};

// The raw Night Shift status: byte 0 active now, byte 1 enabled, the rest 0.
using BlueLightRecord = std::array<std::uint8_t, 64>;

// The system's object that announces an appearance change to running apps.
class AppearanceTransition {
public:
    virtual ~AppearanceTransition() = default;
    virtual bool respondsToPostChange() = 0;
    // Sends the theme-changed notification of a change made without one.
    virtual void postChange() = 0;
};

// System-wide screen effects: Night Shift, True Tone and the dark appearance. Any thread;
// the handlers run on the loop they were given.
class ScreenEffects {
public:
    virtual ~ScreenEffects() = default;

    // Whether the client can be created at all.
    virtual bool hasClient(EffectsClient client) = 0;
    // Whether the call is there (its client included).
    virtual bool responds(EffectsCall call) = 0;

    // Night Shift: fills `record`; false when the status can't be read (the record is then
    // left as it was).
    virtual bool blueLightStatus(BlueLightRecord& record) = 0;
    virtual void setNightShift(bool on) = 0;

    virtual bool trueToneSupported() = 0;
    // False while the panel that carries the sensor is out of the layout.
    virtual bool trueToneAvailable() = 0;
    virtual bool trueToneEnabled() = 0;
    virtual void setTrueTone(bool on) = 0;

    // Called on every change of the client's effect. One handler per client and caller; the
    // connection ends it.
    [[nodiscard]] virtual Connection observeStatus(EffectsClient client, MainLoop& loop,
                                                   std::function<void()> handler) = 0;

    // The appearance: true for dark.
    virtual bool dark() = 0;
    virtual void setDarkLegacy(bool dark) = 0;
    // With `notify` false the change is silent until a transition posts it.
    virtual void setDarkNotifying(bool dark, bool notify) = 0;
    // None when the system has no transition object.
    virtual std::shared_ptr<AppearanceTransition> transition() = 0;
    // The theme-changed notification, 0.1 s after an announced change.
    [[nodiscard]] virtual Connection observeTheme(MainLoop& loop,
                                                  std::function<void()> handler) = 0;
};

}  // namespace lumaren::platform
