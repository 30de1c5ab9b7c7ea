// Keep-awake on the simulated machine: the assertion it holds, its limit on virtual time, the
// switch from outside, and what idleness then does to the screens.
#include <gtest/gtest.h>

#include "LumarenApp/services/KeepAwakeService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using Setting = lumaren::testing::RecordingUsageEvents::Setting;

namespace {

// The order of the members matters: the machine takes the loop's clock, and the service takes
// references to everything above it, so it must be built last and is destroyed first.
struct KeepAwakeTest : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "defaults.json"};
    lumaren::testing::RecordingUsageEvents usage;
    KeepAwakeService service{loop, defaults, machine.power(), usage};

    // Counts what the simulated machine logged, so the tests check real assertions and releases
    // and not only the service's own state.
    std::size_t count(const char* kind) { return machine.events().ofKind(kind).size(); }
    std::vector<Setting> reported() { return usage.settings(); }
    // In these reports 0 means on without a limit and -1 means off.
    static Setting minutes(std::int64_t m) { return {"keep_awake_minutes", m}; }
};

}  // namespace

TEST_F(KeepAwakeTest, AnHourFromOffEndsOnItsOwnAfterAnHour) {
    const double started = loop.now();
    service.start(KeepAwakeDuration::hour1);
    EXPECT_TRUE(service.isActive.get());
    EXPECT_EQ(service.duration.get(), KeepAwakeDuration::hour1);
    // An ASSERT, because the next line dereferences the value.
    ASSERT_TRUE(service.until.get());
    EXPECT_DOUBLE_EQ(*service.until.get(), started + 3600);
    // Starting from off gives two reports: first on without a limit (0), then the limit (60).
    EXPECT_EQ(reported(), (std::vector<Setting>{minutes(0), minutes(60)}));
    const auto asserted = machine.events().ofKind("power.assert");
    ASSERT_EQ(asserted.size(), 1u);
    EXPECT_EQ(asserted[0]["type"], "PreventUserIdleDisplaySleep");
    EXPECT_EQ(asserted[0]["level"], 255);
    EXPECT_EQ(asserted[0]["name"], "Lumaren Keep Awake");

    // One second short of 3600 it must still be on; the next second ends it.
    loop.advance(3599);
    EXPECT_TRUE(service.isActive.get());
    loop.advance(1);
    EXPECT_FALSE(service.isActive.get());
    EXPECT_FALSE(service.until.get());
    EXPECT_EQ(service.duration.get(), KeepAwakeDuration::untilTurnedOff);
    EXPECT_EQ(service.assertionID(), 0u);
    EXPECT_EQ(count("power.release"), 1u);
    EXPECT_EQ(reported(), (std::vector<Setting>{minutes(0), minutes(60), minutes(-1)}));
}

// The first limit would end at 900 s. Replaced at 600 s by two hours, it ends at 7800 s, so at
// 1500 s the service must still be on with its single assertion.
TEST_F(KeepAwakeTest, ANewLimitReplacesTheOldOneUnderTheSameAssertion) {
    service.start(KeepAwakeDuration::minutes15);
    loop.advance(600);
    service.start(KeepAwakeDuration::hours2);
    // No second 0 appears, because the service was already on when the limit changed.
    EXPECT_EQ(reported(), (std::vector<Setting>{minutes(0), minutes(15), minutes(120)}));
    loop.advance(900);  // past the old end
    EXPECT_TRUE(service.isActive.get());
    EXPECT_EQ(count("power.assert"), 1u);
    EXPECT_EQ(count("power.release"), 0u);
    // Without a limit from here; setActive(true) while on changes nothing.
    service.start(KeepAwakeDuration::untilTurnedOff);
    service.setActive(true);
    EXPECT_FALSE(service.until.get());
    // This goes from 1500 s to 30300 s, well past the two-hour end at 7800 s, which must no longer
    // count.
    loop.advance(8 * 3600);
    EXPECT_TRUE(service.isActive.get());
    EXPECT_EQ(reported().back(), minutes(0));
}

TEST_F(KeepAwakeTest, TurnedOffBeforeItsEndNothingHappensWhenTheEndComes) {
    service.start(KeepAwakeDuration::minutes30);
    service.setActive(false);
    service.setActive(false);  // off again: nothing at all
    // Taken after both calls, so the comparison below covers only what the old 1800 s end might
    // still do.
    const auto before = reported();
    loop.advance(3600);
    EXPECT_FALSE(service.isActive.get());
    EXPECT_EQ(reported(), before);
    EXPECT_EQ(before.back(), minutes(-1));
    // Two calls to turn off, one release: the second finds nothing to let go.
    EXPECT_EQ(count("power.release"), 1u);
}

TEST_F(KeepAwakeTest, SwitchedOffFromOutsideOrRefusedItStaysOffSilently) {
    // With this set, both ways of turning on are ignored, and not even the 0 report goes out.
    defaults.setBool(KeepAwakeService::kDisableKeepAwake, true);
    service.start(KeepAwakeDuration::hour1);
    service.setActive(true);
    EXPECT_FALSE(service.isActive.get());
    EXPECT_TRUE(reported().empty());
    EXPECT_EQ(count("power.assert"), 0u);
    // Read, never written.
    EXPECT_TRUE(defaults.boolForKey(KeepAwakeService::kDisableKeepAwake));

    // Cleared so that the refused assertion is the only thing left to stop the second start.
    defaults.removeObject(KeepAwakeService::kDisableKeepAwake);
    ASSERT_TRUE(machine.setFault("power.create=fail"));
    service.start(KeepAwakeDuration::hour1);
    EXPECT_FALSE(service.isActive.get());
    EXPECT_FALSE(service.until.get());
    // The report has to wait for the assertion to succeed; sent earlier, it would leave a 0 here
    // for a service that never came on.
    EXPECT_TRUE(reported().empty());
}

TEST_F(KeepAwakeTest, IdlenessSleepsTheScreensOnlyWithoutTheAssertion) {
    auto idle = [&](const char* seconds) { return machine.run({"idle", seconds}); };
    // Short of the display-sleep time: nothing.
    EXPECT_EQ(idle("300").output, "screens stay awake\n");
    service.setActive(true);
    // The same 700 seconds put the screens to sleep further down, so only the assertion makes the
    // difference here.
    EXPECT_EQ(idle("700").output, "screens stay awake\n");
    EXPECT_EQ(count("screens.sleep"), 0u);
    service.setActive(false);
    EXPECT_EQ(idle("700").output, "screens asleep\n");
    EXPECT_EQ(count("screens.sleep"), 1u);
    // The screens alone: the system stays awake.
    EXPECT_EQ(count("power.sleep"), 0u);
    EXPECT_FALSE(machine.world().asleep);
    EXPECT_TRUE(machine.windowServer().isAsleep(1));
    EXPECT_EQ(machine.run({"screens", "wake"}).status, 0);
    EXPECT_FALSE(machine.windowServer().isAsleep(1));
    // Seconds that aren't a number fail the command with status 2.
    EXPECT_EQ(idle("x").status, 2);
}

TEST(KeepAwakeDurationChoices, MinutesAndLabels) {
    EXPECT_EQ(keepAwakeDurationFromMinutes(60), KeepAwakeDuration::hour1);
    EXPECT_EQ(keepAwakeDurationFromMinutes(0), KeepAwakeDuration::untilTurnedOff);
    // Only the offered lengths convert. 45 is none of them, and -1, though reported for off, isn't
    // a choice either.
    EXPECT_FALSE(keepAwakeDurationFromMinutes(45));
    EXPECT_FALSE(keepAwakeDurationFromMinutes(-1));
    struct Case {
        KeepAwakeDuration d;
        const char* language;
        const char* label;
    };
    // An empty language gives the English label. Whole hours are labelled as hours, with a
    // singular for one: "1 Stunde" but "4 Stunden".
    const Case cases[] = {
        {KeepAwakeDuration::untilTurnedOff, "en", "Until turned off"},
        {KeepAwakeDuration::minutes15, "en", "15 minutes"},
        {KeepAwakeDuration::minutes30, "", "30 minutes"},
        {KeepAwakeDuration::hour1, "en", "1 hour"},
        {KeepAwakeDuration::hours2, "en", "2 hours"},
        {KeepAwakeDuration::hours8, "en", "8 hours"},
        {KeepAwakeDuration::hour1, "de", "1 Stunde"},
        {KeepAwakeDuration::hours4, "de", "4 Stunden"},
        {KeepAwakeDuration::minutes15, "de", "15 Minuten"},
    };
    // The text for no limit is passed in by the caller, and the minutes and language are printed
    // to identify a failing row.
    for (const auto& c : cases)
        EXPECT_EQ(keepAwakeLabel(c.d, c.language, "Until turned off"), c.label)
            << minutesOf(c.d) << " " << c.language;
}
