/*
 * Tests how waits for display reconfiguration reports end, and what the display manager does with
 * each report, on a loop whose clock moves only when a test advances it. The first tests use a
 * bare ReconfigEvents: next or expect registers a waiter, resolve matches it by display and flags,
 * and the waiting task resumes on a later turn. The others send flags into the manager's static
 * callback, let the loop settle, then read the recorded calls, the published modes and the display
 * list.
 */
#include "LumarenApp/DisplayTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::displaytest;
namespace Flag = platform::ReconfigFlag;

namespace {

// The loop is declared first because events is built from it; destruction runs in reverse, so
// events goes first.
struct Waiters : ::testing::Test {
    platform::ManualMainLoop loop;
    ReconfigEvents events{loop};
};

TEST_F(Waiters, AReportWakesEveryMatchingWaiterOnceAndTheOthersTimeOut) {
    // In these tests EXPECT_FALSE on a result's value means the wait has not ended, while
    // comparing it with false means it ended without an event. The at field is the loop time of
    // that end.
    auto mode = run(loop, events.next(5, Flag::setMode, 0.4));
    auto modeOrAdd = run(loop, events.next(5, Flag::setMode | Flag::add, 0.4));
    auto removal = run(loop, events.next(5, Flag::remove, 1.5));
    auto otherDisplay = run(loop, events.next(6, Flag::setMode, 0.3));
    loop.runUntilIdle();
    EXPECT_EQ(events.waiterCount(), 4u);

    loop.advance(0.1);
    // One shared flag is enough. The report has no add, yet the waiter for setMode or add wakes
    // through setMode; the removal waiter shares no flag, and the last one names display 6.
    events.resolve(5, Flag::setMode | Flag::desktopShapeChanged);
    EXPECT_FALSE(mode->value);  // resumed on a later turn of the loop, not inside resolve
    loop.runUntilIdle();
    EXPECT_EQ(mode->value, true);
    EXPECT_EQ(mode->at, 0.1);
    EXPECT_EQ(modeOrAdd->value, true);
    EXPECT_FALSE(removal->value);
    EXPECT_FALSE(otherDisplay->value);

    // Woken once only: a second report finds nobody left for it.
    events.resolve(5, Flag::setMode);
    loop.advance(0.2);
    EXPECT_EQ(otherDisplay->value, false);
    EXPECT_EQ(otherDisplay->at, 0.3);
    // The clock goes from 0.3 to a hair below 1.5, so the removal waiter must still be waiting;
    // the next tiny step reaches its deadline.
    loop.advance(1.2 - 1e-9);
    EXPECT_FALSE(removal->value);
    loop.advance(1e-9);
    EXPECT_EQ(removal->value, false);
    EXPECT_EQ(removal->at, 1.5);
    EXPECT_EQ(events.waiterCount(), 0u);
}

TEST_F(Waiters, AReportBeforeTheWaitIsLostUnlessInterestWasRegisteredFirst) {
    events.resolve(2, Flag::setMode);
    // The earlier report is not kept for later callers, so this wait runs its full 0.3.
    auto late = run(loop, events.next(2, Flag::setMode, 0.3));
    loop.advance(0.3);
    EXPECT_EQ(late->value, false);

    // expect registers the waiter at once and remembers a report that lands before wait is called.
    auto expectation = events.expect(2, Flag::setMode);
    events.resolve(2, Flag::setMode);  // lands before anybody waits
    EXPECT_TRUE(expectation.fulfilled());
    auto early = run(loop, expectation.wait(0.3));
    loop.runUntilIdle();
    EXPECT_EQ(early->value, true);
    // The clock has stood at 0.3 since the first wait ran out, so this answer took no time. A wait
    // that ran into its own time-out would have ended at 0.6.
    EXPECT_EQ(early->at, 0.3);
    EXPECT_EQ(events.waiterCount(), 0u);
}

TEST_F(Waiters, ATaskThatCallsNextRegistersBeforeItAwaits) {
    // Made and not awaited yet: the waiter is already there, so a report now counts.
    auto pending = events.next(3, Flag::remove, 1.5);
    EXPECT_EQ(events.waiterCount(), 1u);
    events.resolve(3, Flag::remove);
    auto result = run(loop, std::move(pending));
    loop.runUntilIdle();
    EXPECT_EQ(result->value, true);
}

TEST_F(Waiters, AWithdrawnOrAbandonedWaitEndsWithoutAnEvent) {
    {
        // The scope matters: destroying the expectation withdraws its waiter, so the count returns
        // to zero without a report or a time-out.
        auto dropped = events.expect(4, Flag::add);
        EXPECT_EQ(events.waiterCount(), 1u);
    }
    EXPECT_EQ(events.waiterCount(), 0u);

    // Time-outs that are no time: answered on the next turn.
    auto negative = run(loop, events.next(4, Flag::add, -1));
    // NaN compares false with every number, so it needs its own case beside the negative time-out.
    auto notANumber = run(loop, events.next(4, Flag::add, std::nan("")));
    loop.runUntilIdle();
    EXPECT_EQ(negative->value, false);
    EXPECT_EQ(notANumber->value, false);

    // Events going away end what still waits.
    auto owner = std::make_unique<ReconfigEvents>(loop);
    auto orphan = run(loop, owner->next(4, Flag::add, 10));
    loop.runUntilIdle();
    // The task must end although the object it waited on is gone. The time of 0.0 checked below
    // shows that the 10 time-out played no part.
    owner.reset();
    loop.runUntilIdle();
    EXPECT_EQ(orphan->value, false);
    EXPECT_EQ(orphan->at, 0.0);
}

// The display list's reaction to each kind of report, through the registered callback.
struct Reports : DisplayFixture {
    int modeRefreshes = 0;
    platform::Connection watch;

    // Settles before connecting, so modes published during start-up are not counted.
    void SetUp() override {
        makeManager();
        settle();
        watch = display(2)->currentDisplayMode.didChange.connect(
            [this](const std::optional<DisplayMode>&) { ++modeRefreshes; });
    }
    // Enters the way a system report does: the callback is static and finds its manager only
    // through the context pointer.
    void report(DisplayID d, std::uint32_t flags) {
        DisplayManager::displayReconfigCallback(d, flags, manager->callbackContext());
    }
};

TEST_F(Reports, EachKindOfReportGetsItsReaction) {
    struct Case {
        std::uint32_t flags;
        bool rebuild;
        bool modes;
        bool colorMode;
    };
    // Flags are judged together, not one by one: begin cancels the add beside it, moved turns an
    // ignored mirror report into a rebuild with a mode refresh, and add beside setMode leaves the
    // mode refresh out.
    const std::vector<Case> cases{
        {Flag::begin | Flag::add, false, false, false},
        {Flag::begin, false, false, false},
        {0, false, false, false},
        {Flag::enabled, false, false, false},
        {Flag::mirror, false, false, false},
        {Flag::unmirror | Flag::desktopShapeChanged, false, false, false},
        // Joining a mirror set changes the size the display looks like.
        {Flag::mirror | Flag::moved, true, true, false},
        {Flag::unmirror | Flag::moved, true, true, false},
        {Flag::moved, true, false, false},
        {Flag::add, true, false, true},
        {Flag::setMode | Flag::add, true, false, true},
        {Flag::remove, true, false, false},
        {Flag::setMain, false, true, false},
        {Flag::setMode | Flag::desktopShapeChanged, false, true, false},
        {Flag::setMain | Flag::setMode, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags);
        // All cases run on one manager, so the call log and the counter start afresh each round.
        fakes.clear();
        modeRefreshes = 0;
        report(2, c.flags);
        EXPECT_TRUE(fakes.names().empty());  // nothing happens inside the callback
        settle();
        EXPECT_EQ(fakes.count("invalidateAllChannelMappings"), c.rebuild ? 1u : 0u);
        EXPECT_EQ(fakes.count("restoreColorMode 2"), c.colorMode ? 1u : 0u);
        // The count must be exact: setMain with setMode gives one refresh, not two. The machine's
        // mode never changes here, so a refresh publishes even an unchanged mode.
        EXPECT_EQ(modeRefreshes, c.modes ? 1 : 0);
    }
}

TEST_F(Reports, DroppedReportsWakeNobody) {
    auto enabled = run(loop, reconfigEvents.next(2, Flag::enabled, 0.5));
    // The mask includes setMode, so this waiter would match the begin report with setMode, and
    // also the call with a null context, if either got through.
    auto begin = run(loop, reconfigEvents.next(2, Flag::begin | Flag::setMode, 0.5));
    settle();
    report(2, Flag::enabled);
    report(2, Flag::begin);
    report(2, Flag::begin | Flag::setMode);
    DisplayManager::displayReconfigCallback(2, Flag::setMode, nullptr);
    settle();
    EXPECT_FALSE(enabled->value);
    EXPECT_FALSE(begin->value);
    loop.advance(0.5);
    EXPECT_EQ(enabled->value, false);
    EXPECT_EQ(begin->value, false);
}

TEST_F(Reports, AWokenTaskSeesTheListRebuiltForItsReport) {
    std::optional<std::size_t> seen;
    // The pointers are parameters because a coroutine copies those into its own frame, whereas
    // captures would stay in the lambda object.
    auto observe = [](ReconfigEvents* events, DisplayManager* m,
                      std::optional<std::size_t>* out) -> Task<void> {
        auto waiting = events->next(4, Flag::add, 1.0);
        if (co_await std::move(waiting)) *out = m->displays->size();
    };
    observe(&reconfigEvents, manager.get(), &seen).detach(loop);
    settle();
    ASSERT_TRUE(machine().plug("1080"));
    settle();
    // Waking before the rebuild would give 3, and a time-out would leave seen empty.
    EXPECT_EQ(seen, 4u);
    EXPECT_EQ(fakes.count("restoreColorMode 4"), 1u);
}

TEST_F(Reports, ModeAndMainChangesRefreshEveryDisplayWithoutRebuilding) {
    auto& server = ws();
    auto config = server.beginConfig();
    ASSERT_TRUE(config);
    // The display at the origin is the main one, so this hands the role to display 2 and the next
    // line moves display 1 to its left.
    ASSERT_TRUE(server.configOrigin(*config, 2, 0, 0));
    ASSERT_TRUE(server.configOrigin(*config, 1, -1512, 0));
    const auto smaller = DisplayMode::availableModes(server, 2);
    // 2560x1440 HiDPI at 60 Hz on the 4K monitor.
    const auto target = std::find_if(smaller.begin(), smaller.end(), [](const DisplayMode& m) {
        return m.width == 2560 && m.isHiDPI && m.refreshRate == 60;
    });
    ASSERT_NE(target, smaller.end());
    ASSERT_TRUE(server.configModeById(*config, 2, target->id));
    // Holds the list as it was, to compare the display objects themselves afterwards and not just
    // their values.
    const auto before = manager->displays.get();
    fakes.clear();
    ASSERT_TRUE(server.completeConfig(*config, platform::ConfigScope::session));
    settle();
    loop.advance(1.0);  // the private switch lands a moment later

    // The set-main reports of the arrangement rebuild (they move displays too); the list keeps
    // its objects, and the new main flags and mode are in place.
    EXPECT_EQ(manager->displays.get(), before);
    EXPECT_TRUE(display(2)->isMain.get());
    EXPECT_FALSE(display(1)->isMain.get());
    ASSERT_TRUE(display(2)->currentDisplayMode.get());
    EXPECT_EQ(display(2)->currentDisplayMode.get()->id, target->id);

    // A report of set-main alone refreshes the main flags and the current modes.
    display(1)->isMain = true;
    modeRefreshes = 0;
    fakes.clear();
    report(1, Flag::setMain);
    settle();
    // The true set by hand above can only go away if the refresh reads the main display from the
    // system again.
    EXPECT_FALSE(display(1)->isMain.get());
    // The report names display 1 while the counter watches display 2, so the refresh reaches
    // beyond the reported display.
    EXPECT_EQ(modeRefreshes, 1);
    EXPECT_EQ(fakes.count("invalidateAllChannelMappings"), 0u);
}

}  // namespace
