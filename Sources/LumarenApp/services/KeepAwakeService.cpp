/*
 * Holds one power assertion while keep-awake is on and publishes whether it is on, for how long
 * and until when. A timed start goes through setActive(true), then records its limit and sets a
 * timer whose expiry comes back through setActive(false). Both paths call clearLimit before
 * anything new is stored, so an old timer can't end a new period. The label function stands apart
 * and builds its text with ICU.
 */
#include "LumarenApp/services/KeepAwakeService.hpp"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <memory>

namespace lumaren {

std::optional<KeepAwakeDuration> keepAwakeDurationFromMinutes(int minutes) {
    for (const auto d : kKeepAwakeDurations)
        if (minutesOf(d) == minutes) return d;
    return std::nullopt;
}

std::string keepAwakeLabel(KeepAwakeDuration d, const std::string& language,
                           const std::string& untilTurnedOffText) {
    if (d == KeepAwakeDuration::untilTurnedOff) return untilTurnedOffText;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale =
        icu::Locale::forLanguageTag(language.empty() ? "en" : language, status);
    if (U_FAILURE(status)) return {};
    icu::MeasureFormat format(locale, UMEASFMT_WIDTH_WIDE, status);
    if (U_FAILURE(status)) return {};
    const int hours = minutesOf(d) / 60;
    const int minutes = minutesOf(d) % 60;
    icu::Measure measures[2] = {icu::Measure(icu::Formattable(static_cast<int32_t>(hours)),
                                             icu::MeasureUnit::createHour(status), status),
                                icu::Measure(icu::Formattable(static_cast<int32_t>(minutes)),
                                             icu::MeasureUnit::createMinute(status), status)};
    // ICU calls pass a failed status along, so one check covers both units and both measures.
    if (U_FAILURE(status)) return {};
    // Only the units that are there: "1 hour", "15 minutes".
    const icu::Measure* first = hours > 0 ? &measures[0] : &measures[1];
    // 240 minutes splits into 4 and 0, so one measure is formatted from the hours; 15 splits into
    // 0 and 15, so one from the minutes. Only a mix such as 90 would use both.
    const int32_t count = hours > 0 && minutes > 0 ? 2 : 1;
    icu::UnicodeString text;
    icu::FieldPosition pos(icu::FieldPosition::DONT_CARE);
    format.formatMeasures(first, count, text, pos, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

KeepAwakeService::KeepAwakeService(platform::MainLoop& loop, platform::UserDefaults& defaults,
                                   platform::Power& power, vy::UsageEvents& usage)
    : loop_(loop), defaults_(defaults), power_(power), usage_(usage) {}

// The assertion is not released here: the system drops it with the process.
KeepAwakeService::~KeepAwakeService() = default;

void KeepAwakeService::setActive(bool on) {
    if (on == isActive.get()) return;
    clearLimit();
    if (!on) {
        if (assertionID_ != 0) {
            power_.releaseAssertion(assertionID_);
            assertionID_ = 0;
        }
        isActive.set(false);
        usage_.setting(kUsageKey, std::int64_t{-1});
        return;
    }
    // Read only when turning on, so an assertion already held can still be released after the
    // default is set.
    if (defaults_.boolForKey(kDisableKeepAwake)) return;
    auto id = power_.createAssertion(platform::kAssertionPreventUserIdleDisplaySleep,
                                     platform::kAssertionLevelOn, kAssertionName);
    // An id of 0 means "none held" to the off branch, so it counts as a failure here and isActive
    // stays false.
    if (!id || *id == 0) return;
    assertionID_ = *id;
    isActive.set(true);
    usage_.setting(kUsageKey, std::int64_t{0});
}

void KeepAwakeService::start(KeepAwakeDuration d) {
    setActive(true);
    // After a refusal no limit is published and no timer is set. If keep-awake was already on,
    // setActive did nothing and the same assertion carries on under the new limit.
    if (!isActive.get()) return;
    clearLimit();
    duration.set(d);
    usage_.setting(kUsageKey, std::int64_t{minutesOf(d)});
    if (d == KeepAwakeDuration::untilTurnedOff) return;
    const double seconds = minutesOf(d) * 60.0;
    until.set(loop_.now() + seconds);
    expiry_ = platform::ScopedTimer(loop_, loop_.postAfter(seconds, [this] {
        // Let go of the timer first: turning off clears the limit, which would cancel it.
        expiry_ = {};
        // The posted call isn't cancelled with expiry_, so the weak token makes it do nothing once
        // the service is gone.
        loop_.post([this, token = std::weak_ptr<int>(alive_)] {
            if (token.lock()) setActive(false);
        });
    }));
}

void KeepAwakeService::clearLimit() {
    expiry_.cancel();
    until.set(std::nullopt);
    duration.set(KeepAwakeDuration::untilTurnedOff);
}

}  // namespace lumaren
