/*
 * Checks how a display arrangement is computed, applied and reported, by running the service
 * against a simulated machine on a main loop that the tests advance by hand. A test asks for a
 * move or a new main display, steps the loop until the task answers, then reads the outcome from
 * the machine's transaction log, the window server's bounds or the recorded usage events. The
 * fixture holds all of these, so the cases inside one test share them. Faults set on the machine
 * make an origin fail or a transaction hang.
 */
#include <gtest/gtest.h>

#include <limits>

#include "LumarenApp/displays/ArrangementService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using platform::DisplayID;
using platform::Task;
using Entry = ArrangementService::OriginEntry;

namespace {

// Members are built in declaration order and destroyed in reverse: the machine needs the loop's
// clock, ws refers into the machine, and the service takes the loop, ws, queue, usage and counter,
// so it stays last. The destructor body shuts the clock down while all of them still exist.
struct ArrangementTest : ::testing::Test {
    ~ArrangementTest() override { loop.manualClock().shutdown(); }

    // Advances the loop in steps of 0.05 until the task has answered or the limit in simulated
    // seconds is used up. An empty optional means the task did not finish, which is not the same
    // as a task that returned false.
    template <class T>
    std::optional<T> run(Task<T> task, double limit = 40) {
        std::optional<T> result;
        // The task and the result pointer are parameters, not captures: parameters live in the
        // coroutine's frame, while captures would go with the temporary lambda.
        [](Task<T> t, std::optional<T>* out)
            -> Task<void> { *out = co_await std::move(t); }(std::move(task), &result).detach(loop);
        for (double waited = 0; !result && waited < limit; waited += 0.05) loop.advance(0.05);
        return result;
    }

    std::shared_ptr<DisplayInfo> display(DisplayID id) { return DisplayInfo::make(context, id); }
    // A display as the list would hand it in, with the origin and main flag of a case.
    std::shared_ptr<DisplayInfo> placed(DisplayID id, double x, double y, bool main) {
        auto d = display(id);
        d->bounds.set({{x, y}, {1920, 1080}});
        d->isMain.set(main);
        return d;
    }
    // Makes a fresh DisplayInfo for each online display at every call. A query without a value
    // gives an empty list, not an error.
    DisplayList online() {
        DisplayList list;
        for (auto id : ws.onlineDisplays().value_or(std::vector<DisplayID>{}))
            list.push_back(display(id));
        return list;
    }
    // The log grows through a whole test, so callers compare its size before and after an
    // operation.
    std::vector<nlohmann::json> transactions() { return machine.events().ofKind("ws.transaction"); }

    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    platform::WindowServer& ws = machine.windowServer();
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "arrange.json"};
    std::shared_ptr<const DisplayInfo::Context> context = std::make_shared<DisplayInfo::Context>(
        DisplayInfo::Context{loop, ws, machine.screens(), defaults, nullptr});
    lumaren::testing::RecordingUsageEvents usage;
    platform::SerialQueue queue{"display transactions"};
    int manualChanges = 0;
    ArrangementService service{{loop, ws, queue, &usage, [this] { ++manualChanges; }}};
};

}  // namespace

// The entries each operation applies, and the actions it reports, in order.
TEST_F(ArrangementTest, EachOperationAppliesItsEntriesAndReportsInOrder) {
    struct Case {
        const char* what;
        // The task is made only when the function is called, so the loop below can take its counts
        // before the operation starts.
        std::function<Task<bool>()> operation;
        std::vector<Entry> applied;  // empty: nothing applied
        std::vector<std::string> actions;
        int manualChanges;
    };
    const std::vector<Case> cases = {
        {"drag a display that is not main",
         [&] {
             // The main display stays at (0, 0), so there is nothing to shift and the asked origin
             // is applied as it is.
             return service.setPosition(
                 -1920, 0, kExt4k, {placed(kBuiltin, 0, 0, true), placed(kExt4k, 1920, 0, false)});
         },
         {{kBuiltin, 0, 0}, {kExt4k, -1920, 0}},
         {"arrange"},
         1},
        {"drag the main display shifts everything back",
         [&] {
             // The main display has to end at (0, 0), so its new origin is taken off every entry:
             // 1920 - 100 = 1820 and 0 - 50 = -50 for the other one.
             return service.setPosition(
                 100, 50, kBuiltin, {placed(kBuiltin, 0, 0, true), placed(kExt4k, 1920, 0, false)});
         },
         {{kBuiltin, 0, 0}, {kExt4k, 1820, -50}},
         {"arrange"},
         1},
        {"no display main: no shift",
         [&] {
             return service.setPosition(
                 100, 50, kBuiltin,
                 {placed(kBuiltin, 10, 0, false), placed(kExt4k, 1920, 0, false)});
         },
         {{kBuiltin, 100, 50}, {kExt4k, 1920, 0}},
         {"arrange"},
         1},
        {"a display not in the list: current origins, shifted",
         [&] {
             // No entry takes the asked (5, 5), as 99 is not listed, but the main display's origin
             // (20, 10) is still taken off: -1920 - 20 = -1940 and 0 - 10 = -10.
             return service.setPosition(
                 5, 5, 99, {placed(kExt4k, -1920, 0, false), placed(kBuiltin, 20, 10, true)});
         },
         {{kExt4k, -1940, -10}, {kBuiltin, 0, 0}},
         {"arrange"},
         1},
        {"fractions truncate toward zero",
         [&] {
             // -1439.5 becomes -1439; rounding down would give -1440.
             return service.setPosition(
                 0, 0, kBuiltin,
                 {placed(kBuiltin, 0, 0, true), placed(kExt4k, -1439.5, 1080.9, false)});
         },
         {{kBuiltin, 0, 0}, {kExt4k, -1439, 1080}},
         {"arrange"},
         1},
        {"one display alone moves only it",
         [&] { return service.setPosition(0, 1080, kExt1080); },
         {{kExt1080, 0, 1080}},
         {"arrange"},
         1},
        {"make the display at (1920, 0) main",
         [&] {
             // The shift is the new main display's old origin, so the former main goes to 0 - 1920
             // = -1920. The move is reported first as an arrangement of its own, then the change
             // of main display.
             return service.setAsMainDisplay(
                 kExt4k, {placed(kBuiltin, 0, 0, true), placed(kExt4k, 1920, 0, false)});
         },
         {{kBuiltin, -1920, 0}, {kExt4k, 0, 0}},
         {"arrange", "main_display"},
         1},
        {"already main: refused at once",
         [&] {
             // A refusal reports only main_display, as a failure, and neither opens a transaction
             // nor counts as a manual change.
             return service.setAsMainDisplay(
                 kBuiltin, {placed(kBuiltin, 0, 0, true), placed(kExt4k, 1920, 0, false)});
         },
         {},
         {"main_display"},
         0},
        {"not in the list: refused at once",
         [&] { return service.setAsMainDisplay(kExt1080, {placed(kBuiltin, 0, 0, true)}); },
         {},
         {"main_display"},
         0},
    };
    for (const auto& c : cases) {
        manualChanges = 0;
        const auto before = transactions().size();
        const auto actionsBefore = usage.actions().size();
        const auto result = run(c.operation());
        std::vector<Entry> applied;
        const auto after = transactions();
        // Without this check a refused case would read the transaction of an earlier case. Only
        // the newest transaction is compared.
        if (after.size() > before)
            for (const auto& change : after.back()["changes"])
                applied.push_back({change["display"], change["origin"][0], change["origin"][1]});
        EXPECT_EQ(applied, c.applied) << c.what;
        const auto actions = usage.actions();
        std::vector<std::string> names;
        for (auto i = actionsBefore; i < actions.size(); ++i) {
            names.push_back(actions[i].name);
            // Each action must carry the outcome the caller got; an unfinished task counts as a
            // failure here.
            EXPECT_EQ(actions[i].success, result.value_or(false)) << c.what;
        }
        EXPECT_EQ(names, c.actions) << c.what;
        // An empty result is not equal to false, so a refusal that never answers fails here.
        if (c.applied.empty()) {
            EXPECT_EQ(result, false) << c.what;
        }
        EXPECT_EQ(manualChanges, c.manualChanges) << c.what;
    }
}

TEST_F(ArrangementTest, MakingThe4kMainMovesTheLayoutAndLastsPastLogout) {
    // Taken before the change, because the old origin of the 4K display is the shift that the
    // checks below expect.
    const auto before4k = ws.bounds(kExt4k);
    const auto beforeBuiltin = ws.bounds(kBuiltin);
    ASSERT_TRUE(ws.isMain(kBuiltin));
    EXPECT_EQ(run(service.setAsMainDisplay(kExt4k, online())), true);
    loop.advance(1.0);
    EXPECT_TRUE(ws.isMain(kExt4k));
    EXPECT_FALSE(ws.isMain(kBuiltin));
    EXPECT_EQ(ws.bounds(kExt4k).origin, (platform::Point{0, 0}));
    // The layout keeps its shape.
    EXPECT_EQ(ws.bounds(kBuiltin).origin.x, beforeBuiltin.origin.x - before4k.origin.x);
    EXPECT_EQ(ws.bounds(kBuiltin).origin.y, beforeBuiltin.origin.y - before4k.origin.y);
    for (const auto& d : online()) EXPECT_EQ(d->isMain.get(), d->displayID == kExt4k);

    // Logging out must not bring the old arrangement back.
    machine.logout();
    loop.advance(1.0);
    EXPECT_TRUE(ws.isMain(kExt4k));
    EXPECT_EQ(ws.bounds(kExt4k).origin, (platform::Point{0, 0}));
}

// One display that can't move cancels the whole transaction: nothing moves and the result says
// so.
TEST_F(ArrangementTest, AFailedOriginCancelsTheTransaction) {
    // The list and the bounds are taken once, before any fault, and serve as the reference for
    // every case.
    const auto before = online();
    std::vector<platform::Rect> bounds;
    for (const auto& d : before) bounds.push_back(ws.bounds(d->displayID));
    struct Case {
        const char* what;
        const char* fault;
        std::function<Task<bool>()> operation;
    };
    const std::vector<Case> cases = {
        {"the fault on every display", "ws.config.origin=fail",
         [&] { return service.setAsMainDisplay(kExt4k, before); }},
        {"the fault on the last display only", "ws.config.origin@3=fail",
         [&] { return service.setPosition(0, -1080, kExt1080, before); }},
        {"a display that has left", nullptr,
         [&] {
             return service.setPosition(0, 5000, 77,
                                        {placed(kBuiltin, 0, 0, true), placed(77, 1, 1, false)});
         }},
    };
    for (const auto& c : cases) {
        // The case must stop here if the fault is not accepted, since the operation could then
        // succeed and prove nothing. A null fault means the case needs none.
        if (c.fault) {
            ASSERT_TRUE(machine.setFault(c.fault)) << c.what;
        }
        EXPECT_EQ(run(c.operation()), false) << c.what;
        loop.advance(1.0);
        // Every display is compared, also those whose own origin did not fail, since a partly
        // applied layout is what the cancel must prevent.
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(ws.bounds(before[i]->displayID), bounds[i]) << c.what;
        EXPECT_FALSE(usage.actions().front().success) << c.what;
        machine.clearFault("ws.config.origin");
    }
}

TEST_F(ArrangementTest, AnOriginBeyond32BitsIsRefusedNotWrapped) {
    // Held in 64 bits so that max + 1 is a real value and does not overflow in the test itself.
    const auto max = std::int64_t{std::numeric_limits<std::int32_t>::max()};
    const auto before = transactions().size();
    EXPECT_EQ(run(service.setPosition(max + 1, 0, kExt1080)), false);
    // A shift that only overflows after the main display's origin is taken off.
    EXPECT_EQ(run(service.setPosition(
                  max, 0, kExt4k, {placed(kBuiltin, -10, 0, true), placed(kExt4k, 0, 0, false)})),
              false);
    // Both calls are refused before a transaction is logged: the first asks for max + 1, the
    // second comes to max - (-10) = max + 10. Each is still reported as one action.
    EXPECT_EQ(transactions().size(), before);
    EXPECT_EQ(usage.actions().size(), 2u);
}

// A transaction that hangs past its time-out: the caller gets false at 10 s, and a newer
// arrangement waits for it on the shared queue, so the late one can't overwrite it.
TEST_F(ArrangementTest, AHangingTransactionTimesOutAndCannotOverwriteANewerOne) {
    ASSERT_TRUE(machine.setFault("ws.config.complete=hang"));
    std::optional<bool> first, second;
    double firstAt = -1;
    // Started by hand instead of through run(), which would keep stepping until the answer came
    // and leave no chance to look just before the time-out.
    [](ArrangementService& s, std::optional<bool>* out, double* at,
       platform::MainLoop* l) -> Task<void> {
        *out = co_await s.setPosition(0, 1080, kExt1080);
        *at = l->clock().monotonic();
    }(service, &first, &firstAt, &loop)
                                     .detach(loop);
    const double start = loop.clock().monotonic();
    loop.advance(9.9);
    EXPECT_FALSE(first);
    // Brings the total to 10.1 s, just past the time-out; firstAt then tells when the answer
    // really came.
    loop.advance(0.2);
    ASSERT_EQ(first, false);
    EXPECT_NEAR(firstAt - start, 10.0, 0.06);

    // The newer arrangement is asked for while the old transaction still hangs.
    [](ArrangementService& s, std::optional<bool>* out) -> Task<void> {
        *out = co_await s.setPosition(-1920, 0, kExt1080);
    }(service, &second)
                                                               .detach(loop);
    // Cleared only after the second request has been made, so that request met a queue still held
    // by the hanging transaction.
    machine.clearFault("ws.config.complete");
    for (int i = 0; i < 40 && !second; ++i) loop.advance(0.05);
    ASSERT_EQ(second, true);
    loop.advance(1.0);
    // The first request's (0, 1080) here would mean that the late transaction had won.
    EXPECT_EQ(ws.bounds(kExt1080).origin, (platform::Point{-1920, 0}));
}
