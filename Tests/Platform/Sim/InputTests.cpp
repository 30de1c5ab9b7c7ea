// The machine's keyboard on the virtual clock: a held key and its repeats, and the wait for an
// app's tap, each as the app's way out finds them. Whatever the machine is doing with a key,
// the way out ends it at once, so nothing the machine holds keeps the app.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "Platform/HotKeys.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;
using platform::InputEvent;

namespace {

InputEvent keyDown(std::int64_t code) {
    InputEvent e;
    e.type = platform::kEventKeyDown;
    e.keyCode = code;
    return e;
}

// A lumaren-sim command run off the test's thread, as sim.sock runs it.
class Command {
public:
    Command(sim::Machine& machine, std::vector<std::string> args) {
        platform::runInBackground([this, &machine, args = std::move(args)] {
            result_ = machine.run(args);
            done_ = true;
        });
    }
    // Turns the loop on the virtual clock until the command has answered: what it answered.
    sim::Machine::CommandResult finish(platform::ManualMainLoop& loop) {
        EXPECT_TRUE(loop.turnUntil([this] { return done_.load(); }, 3600));
        return result_;
    }

private:
    std::atomic<bool> done_{false};
    sim::Machine::CommandResult result_;
};

// Turns the loop on the virtual clock until every event handed in before has gone its whole way
// (a held key's repeats take the clock's time).
void finishRoutingOnTheClock(sim::Machine& machine, platform::ManualMainLoop& loop) {
    std::atomic<bool> routed{false};
    platform::runInBackground([&] {
        machine.inject({}, true);
        routed = true;
    });
    EXPECT_TRUE(loop.turnUntil([&] { return routed.load(); }, 3600));
}

}  // namespace

// A held key whose repeats (or a hot key's hold) are under way when the app's way out begins
// goes up then: the command answers at once, and no press follows (before, it held the way out
// for the rest of the hold, up to 60 s, while the app's socket server waited for it).
TEST(HeldKeys, TheWayOutLetsAHeldKeyGoAtOnce) {
    struct Row {
        const char* name;
        bool hotKey;
        const char* answer;
    };
    const Row rows[] = {
        {"a key that repeats", false, "key 0 pressed 39 times, let go early: the app quit\n"},
        {"a hot key", true, "key 0 pressed (hot key), let go early: the app quit\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ManualMainLoop loop;
        sim::Machine machine(loop.clock());
        std::vector<std::uint32_t> heard;
        machine.hotKeys().installHandler(
            loop, [&](std::uint32_t kind, std::uint32_t) { heard.push_back(kind); });
        if (row.hotKey) {
            ASSERT_TRUE(machine.hotKeys().registerHotKey(0, 0, 0, 7));
        }
        Command held(machine, {"key", "0", "--hold", "20"});
        loop.advance(1.5);
        const auto pressed = machine.events().ofKind("key.injected").size();
        EXPECT_EQ(pressed, row.hotKey ? 1u : 39u);

        machine.releaseAppWaits();
        const auto answer = held.finish(loop);
        EXPECT_EQ(loop.clock().monotonic(), 1.5);
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.output, row.answer);
        EXPECT_EQ(machine.events().ofKind("key.injected").size(), pressed);
        if (row.hotKey) {
            EXPECT_EQ(heard, (std::vector<std::uint32_t>{platform::kHotKeyPressed,
                                                         platform::kHotKeyReleased}));
        }
    }
}

// A world whose repeat delay is below zero still holds a key for the time asked and no longer
// (before, the repeats counted up from the delay: a delay of -100 s held the key 100 s more,
// with a press every interval, and a larger one for hours).
TEST(HeldKeys, ANegativeRepeatDelayStillEndsTheHoldInItsTime) {
    auto world = sim::defaultWorld();
    world.input.keyRepeatDelay = -100;
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock(), world);
    Command held(machine, {"key", "53", "--hold", "0.5"});
    const auto answer = held.finish(loop);
    EXPECT_LE(loop.clock().monotonic(), 0.5);
    EXPECT_EQ(answer.status, 0);
    // The first repeat as soon as a keyboard repeats, then every 0.033 s.
    EXPECT_EQ(answer.output, "key 53 pressed 16 times\n");
}

// An event that waits for the verdict of an app's tap goes on at once when that tap is removed
// or the app's way out begins, and the tap never hears of it (before, it waited out the tap's
// whole second for a loop that was busy quitting, then switched the tap off as too slow; the
// events and clicks queued behind it waited too, past the way out's time).
TEST(TapVerdicts, ATapRemovedOrAWayOutBegunEndsTheWaitForItsVerdict) {
    struct Row {
        const char* name;
        std::function<void(sim::Machine&, platform::EventTap&)> end;
    };
    const Row rows[] = {
        {"the tap is removed", [](sim::Machine&, platform::EventTap& tap) { tap.remove(); }},
        {"the way out begins",
         [](sim::Machine& machine, platform::EventTap&) { machine.releaseAppWaits(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ManualMainLoop loop;
        sim::Machine machine(loop.clock());
        // The app's loop, busy with its way out: it gets to nothing until the test says so.
        platform::ManualMainLoop appLoop;
        int called = 0;
        auto tap = machine.input().createTap(
            platform::TapLocation::session, platform::TapPlacement::head, platform::TapMode::active,
            platform::eventMaskBit(platform::kEventKeyDown),
            [&](std::uint32_t, const InputEvent&) -> std::optional<InputEvent> {
                ++called;
                return std::nullopt;
            });
        ASSERT_TRUE(tap);
        (*tap)->enable(true);
        (*tap)->attach(appLoop);

        machine.inject(keyDown(144));  // brightness up: the OS's unless the tap takes it
        ASSERT_TRUE(appLoop.awaitPosted([&] { return appLoop.pendingCount() > 0; }));
        row.end(machine, **tap);
        finishRoutingOnTheClock(machine, loop);

        EXPECT_EQ(loop.clock().monotonic(), 0.0);
        EXPECT_TRUE(machine.events().ofKind("tap.disabled").empty());
        EXPECT_EQ(machine.events().ofKind("os.keyHandled").size(), 1u);
        appLoop.runUntilIdle();
        EXPECT_EQ(called, 0);
        (*tap)->remove();
    }
}
