/*
 * Checks what the simulated window server reports when displays change: which flags reach which
 * display, in what order, on which thread and when. Each test changes the machine through a
 * transaction or a direct call, settles, then compares what the recorder gathered, either as flags
 * per display or as the raw list of reports. The clock is moved by hand, so delays are tested
 * exactly and without waiting. Within a test the displays keep their state from one step to the
 * next, so the steps depend on their order.
 */
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::ConfigRef;
using platform::ConfigScope;
using Summaries = std::map<DisplayID, std::uint32_t>;

using Reports = MachineTest;

TEST_F(Reports, EachKindOfChangeReportsItsFlagsAndANoOpReportsNothing) {
    struct Case {
        const char* what;
        std::function<void()> change;
        Summaries expected;
    };
    auto session = [&](std::function<void(ConfigRef)> stage) {
        // A failed assertion here leaves just this lambda: the test is marked failed, but the loop
        // goes on to compare this case and run the later ones.
        ASSERT_TRUE(transact(ws, ConfigScope::session, stage));
    };
    // The cases run in this order on one machine, each starting where the last ended. Both "again"
    // cases expect nothing because the case before already set that mode or place, and "unplug"
    // needs the display 4 that "plug" added.
    const std::vector<Case> cases{
        {"mode",
         [&] {
             session(
                 [&](ConfigRef c) { ws.configMode(c, 2, findMode(ws, 2, 2560, 1440, true, 60)); });
         },
         {{2, Flag::setMode | Flag::desktopShapeChanged}}},
        {"same mode again",
         [&] { session([&](ConfigRef c) { ws.configMode(c, 2, *ws.currentMode(2)); }); },
         {}},
        {"move",
         [&] { session([&](ConfigRef c) { ws.configOrigin(c, 3, -1920, 300); }); },
         {{3, Flag::moved}}},
        {"same place again",
         [&] { session([&](ConfigRef c) { ws.configOrigin(c, 3, -1920, 300); }); },
         {}},
        {"set main",
         [&] {
             // The built-in is 1512 wide, so at x = -1512 it ends at 0, just where display 2, the
             // new main, begins.
             session([&](ConfigRef c) {
                 ws.configOrigin(c, 2, 0, 0);
                 ws.configOrigin(c, 1, -1512, 0);
             });
         },
         // The 1080 the built-in now overlaps moves aside.
         {{1, Flag::moved | Flag::setMain}, {2, Flag::moved | Flag::setMain}, {3, Flag::moved}}},
        {"mirror",
         [&] { session([&](ConfigRef c) { ws.configMirror(c, 3, 2); }); },
         {{3, Flag::mirror | Flag::moved}}},
        {"unmirror",
         [&] { session([&](ConfigRef c) { ws.configMirror(c, 3, 0); }); },
         {{3, Flag::unmirror | Flag::moved}}},
        {"plug", [&] { ASSERT_TRUE(machine.plug("1080")); }, {{4, Flag::add}}},
        {"unplug", [&] { ASSERT_TRUE(machine.unplug("1080")); }, {{4, Flag::remove}}},
        {"rotate",
         [&] {
             ASSERT_EQ(ws.setRotation(3, 270), 0);
             loop.advance(0.5);
         },
         {{3, Flag::moved | Flag::setMode | Flag::desktopShapeChanged}}},
        {"sleep",
         [&] { ASSERT_TRUE(machine.sleep()); },
         {{1, Flag::disabled}, {2, Flag::disabled}, {3, Flag::disabled}}},
        {"wake",
         [&] { ASSERT_TRUE(machine.wake()); },
         {{1, Flag::enabled}, {2, Flag::enabled}, {3, Flag::enabled}}},
        {"log out, nothing to undo in the session",
         [&] {
             // Both logouts run before the comparison, so the expected flags cover the two
             // together. Display 2 reports setMode because the mode from the first case is undone
             // too.
             session([](ConfigRef) {});
             machine.logout();
             machine.logout();
         },
         // The first logout puts the session's arrangement and mode back; the 1080 stands
         // where its rotation left it, which the window server kept permanently.
         {{1, Flag::moved | Flag::setMain},
          {2, Flag::moved | Flag::setMain | Flag::setMode | Flag::desktopShapeChanged}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Settling before the clear keeps late reports of the previous case out of this one.
        settle();
        reports.clear();
        c.change();
        settle();
        EXPECT_EQ(reports.summaries(), c.expected);
        // Every summary follows a begin report for the same display.
        const auto all = reports.all();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The comparison is exact, so a report that carries begin along with other flags
            // counts as a summary and needs a begin of its own before it.
            if (all[i].flags == Flag::begin) continue;
            EXPECT_TRUE(
                std::any_of(all.begin(), all.begin() + static_cast<long>(i), [&](const auto& e) {
                    return e.display == all[i].display && e.flags == Flag::begin;
                }));
        }
    }
}

TEST_F(Reports, ArriveOffTheMainLoopInOrderAndScreenParametersFollowOnTheLoop) {
    int parameterChanges = 0;
    bool onLoop = false;
    auto observation = machine.screens().observeParameters(loop, [&] {
        ++parameterChanges;
        onLoop = loop.isCurrent();
    });
    ASSERT_TRUE(transact(ws, ConfigScope::session, [&](ConfigRef c) {
        // Both displays really change place, so one transaction gives four reports: two begins,
        // then two summaries.
        ws.configOrigin(c, 3, -1920, 100);
        ws.configOrigin(c, 2, 1512, 100);
    }));
    settle();
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].flags, Flag::begin);
    EXPECT_EQ(all[1].flags, Flag::begin);
    EXPECT_EQ(all[2].flags, Flag::moved);
    EXPECT_EQ(all[3].flags, Flag::moved);
    for (const auto& e : all) EXPECT_NE(e.thread, std::this_thread::get_id());

    // One notification for the batch, 0.05 s after it.
    EXPECT_EQ(parameterChanges, 0);
    loop.advance(0.05);
    EXPECT_EQ(parameterChanges, 1);
    EXPECT_TRUE(onLoop);
    // A further second shows that the notification was not merely the first of several.
    loop.advance(1.0);
    EXPECT_EQ(parameterChanges, 1);
    EXPECT_EQ(machine.events().ofKind("screens.params").size(), 1u);
}

TEST_F(Reports, FaultsDropDelayOrMergeThem) {
    // Each call needs a new y, since a move to the same place reports nothing even without a
    // fault.
    auto move = [&](int y) {
        ASSERT_TRUE(transact(ws, ConfigScope::session,
                             [&](ConfigRef c) { ws.configOrigin(c, 3, -1920, y); }));
        settle();
    };
    ASSERT_TRUE(machine.setFault("ws.reconfig=drop"));
    move(10);
    EXPECT_TRUE(reports.all().empty());

    // Setting the switch again replaces the drop, so this move is reported, 1 s late: still absent
    // at 0.99 s, there at 1.00 s.
    ASSERT_TRUE(machine.setFault("ws.reconfig=delay:1"));
    move(20);
    const double moved = loop.clock().monotonic();
    loop.advance(0.99);
    EXPECT_EQ(reports.summaries().count(3), 0u);
    loop.advance(0.01);
    EXPECT_EQ(reports.summaries()[3], Flag::moved);
    EXPECT_DOUBLE_EQ(reports.all().back().time - moved, 1.0);
    machine.clearFault("ws.reconfig");

    // The begin flag arrives merged into the first summary, then the summary alone; once.
    ASSERT_TRUE(machine.setFault("ws.reconfig.mergeBegin"));
    for (int y : {30, 40}) {
        // Without this, the second pass would also list the reports of the first. The fault is set
        // once, before the loop, so y = 30 uses it up and y = 40 gets the usual begin and summary.
        reports.clear();
        ASSERT_TRUE(transact(ws, ConfigScope::permanent,
                             [&](ConfigRef c) { ws.configOrigin(c, 3, -1920, y); }));
        settle();
        std::vector<std::uint32_t> flags;
        for (const auto& e : reports.all()) flags.push_back(e.flags);
        if (y == 30) {
            EXPECT_EQ(flags, (std::vector<std::uint32_t>{Flag::moved | Flag::begin, Flag::moved}));
        } else {
            EXPECT_EQ(flags, (std::vector<std::uint32_t>{Flag::begin, Flag::moved}));
        }
    }
}
