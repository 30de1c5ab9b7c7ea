#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Power.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "VyApp/UsageEvents.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

// The choices of how long keep-awake lasts, by their number of minutes.
enum class KeepAwakeDuration : int {
    untilTurnedOff = 0,
    minutes15 = 15,
    minutes30 = 30,
    hour1 = 60,
    hours2 = 120,
    hours4 = 240,
    hours8 = 480,
};

inline constexpr std::array<KeepAwakeDuration, 7> kKeepAwakeDurations = {
    KeepAwakeDuration::untilTurnedOff, KeepAwakeDuration::minutes15, KeepAwakeDuration::minutes30,
    KeepAwakeDuration::hour1,          KeepAwakeDuration::hours2,    KeepAwakeDuration::hours4,
    KeepAwakeDuration::hours8};

// Exactly the seven numbers of minutes make a choice.
std::optional<KeepAwakeDuration> keepAwakeDurationFromMinutes(int minutes);
inline int minutesOf(KeepAwakeDuration d) {
    return static_cast<int>(d);
}

// The text shown for a choice: `untilTurnedOff` is the catalogue's "Until turned off"
// (`untilTurnedOffText`); the others are their hours and minutes written out in `language`
// ("en" when empty), empty when the language has no such format.
std::string keepAwakeLabel(KeepAwakeDuration d, const std::string& language,
                           const std::string& untilTurnedOffText);

// Keeps the displays from sleeping while the user is idle, until turned off or for a chosen
// time: one power assertion held while on. "lumaren.disableKeepAwake" (read here, never
// written) switches the whole feature off from outside. Main loop only.
class KeepAwakeService {
public:
    static constexpr const char* kDisableKeepAwake = "lumaren.disableKeepAwake";
    static constexpr const char* kAssertionName = "Lumaren Keep Awake";
    static constexpr const char* kUsageKey = vy::SettingKey::keepAwakeMinutes;

    KeepAwakeService(platform::MainLoop& loop, platform::UserDefaults& defaults,
                     platform::Power& power, vy::UsageEvents& usage);
    ~KeepAwakeService();
    KeepAwakeService(const KeepAwakeService&) = delete;
    KeepAwakeService& operator=(const KeepAwakeService&) = delete;

    // On without a limit, or off. The same state again changes nothing, limit included.
    void setActive(bool on);
    // On with the given limit, counted from now; replaces any earlier limit.
    void start(KeepAwakeDuration duration);

    platform::Published<bool> isActive{false};
    platform::Published<KeepAwakeDuration> duration{KeepAwakeDuration::untilTurnedOff};
    // The wall-clock end of a timed keep-awake (seconds since the epoch).
    platform::Published<std::optional<double>> until{std::nullopt};

    platform::PowerAssertionID assertionID() const { return assertionID_; }

private:
    void clearLimit();

    platform::MainLoop& loop_;
    platform::UserDefaults& defaults_;
    platform::Power& power_;
    vy::UsageEvents& usage_;
    platform::PowerAssertionID assertionID_ = 0;
    platform::ScopedTimer expiry_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
