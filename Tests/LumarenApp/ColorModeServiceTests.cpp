/*
 * Runs the colour-mode service on a simulated machine and virtual clock, and checks how it
 * selects, verifies, stores and restores modes. The fixture builds the service first and hands it
 * to the display manager, so display changes reach it the way they do in the app. Helpers find a
 * mode in a fresh snapshot and start a task whose outcome fills in as the loop advances. Tests
 * then compare the machine's event log, the stored preferences, the refresh notifications and the
 * app's count of running work. Several tests loop over cases on one machine, so the state left by
 * one case has to be undone before the next.
 */
#include <gtest/gtest.h>

#include <functional>

#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/color/DisplayColorModeService.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"

namespace lumaren {
namespace {

using displaytest::DisplayFixture;
using displaytest::Outcome;
using displaytest::run;
using Snapshot = std::optional<DisplayColorModeSnapshot>;

// A display's choice lives under this prefix followed by its UUID. Writing that key directly plays
// the part of a choice made in an earlier session.
const std::string kPrefix = DisplayColorModeService::kPreferenceKeyPrefix;
// The UUID of display 2, which the machine's plug and unplug calls know as ext4k.
const std::string k4K = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
// The UUID of display 3.
const std::string k1080 = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0003";

struct ColorModeFixture : DisplayFixture {
    platform::NotificationCenter notifications{loop};
    // What the restoreDisplayMode hook answers for a display. A display with no entry gets
    // nullptr, which tells the service there is no display-mode restore to wait for.
    std::map<platform::DisplayID, std::shared_ptr<DisplayColorModeService::ModeRestore>>
        modeRestores;
    // Displays the hook was asked about, in call order, including those answered with nullptr.
    std::vector<platform::DisplayID> modeRestoreCalls;
    std::unique_ptr<DisplayColorModeService> service;
    int refreshes = 0;
    platform::Connection refreshObserver;

    // The manager comes last because its dependencies carry a raw pointer to the service. Settling
    // afterwards runs the work queued by construction, so a test body starts from a quiet app.
    void SetUp() override {
        service = std::make_unique<DisplayColorModeService>(DisplayColorModeService::Dependencies{
            .loop = loop,
            .windowServer = ws(),
            .colorModes = &machine().colorModes(),
            .defaults = defaults,
            .notifications = notifications,
            .usage = &usage,
            .texts = {},
            .restoreDisplayMode =
                [this](platform::DisplayID d) {
                    modeRestoreCalls.push_back(d);
                    auto it = modeRestores.find(d);
                    return it == modeRestores.end() ? nullptr : it->second;
                },
        });
        refreshObserver = notifications.addObserver(DisplayColorModeService::kNeedsRefresh,
                                                    [this](const auto&) { ++refreshes; });
        DisplayNeighbours neighbours;
        neighbours.colorMode = service.get();
        manager = std::make_unique<DisplayManager>(dependencies(neighbours));
        settle();
    }
    // The service goes before the base fixture is torn down, while the loop and machine it was
    // built with still stand.
    void TearDown() override {
        service.reset();
        DisplayFixture::TearDown();
    }

    // The compatible mode of the display with that colour mode and depth.
    DisplayColorMode compatible(platform::DisplayID d, const std::string& colorMode, int depth) {
        auto snap = service->snapshot(*display(d));
        if (snap)
            for (const auto& m : snap->compatibleModes)
                if (m.colorMode == colorMode && m.bitDepth == depth) return m;
        // A function that returns a value can't use a fatal assertion, so this marks the test as
        // failed and the caller goes on with a default mode.
        ADD_FAILURE() << "display " << d << " offers no " << colorMode << " " << depth;
        return {};
    }
    // Reads the mode through the service, as for example "RGB_FullRange 10". A display without a
    // snapshot gives "none", so a comparison fails with readable text instead of reading an empty
    // optional.
    std::string current(platform::DisplayID d) {
        auto snap = service->snapshot(*display(d));
        return snap ? snap->current.colorMode + " " + std::to_string(snap->current.bitDepth)
                    : "none";
    }
    // The outcome has three states: an empty value means the task still runs, a value holding an
    // empty snapshot means it ended without success, and a snapshot means the switch was
    // confirmed. The mode is looked up before the task starts, so a fault that hides the modes has
    // to be set after that lookup.
    std::shared_ptr<Outcome<Snapshot>> select(platform::DisplayID d, const std::string& colorMode,
                                              int depth) {
        return run(loop, service->selectMode(compatible(d, colorMode, depth), display(d)));
    }
    // Stores a record in the service's own encoding without going through the service, so nothing
    // is sent to a display.
    void save(const std::string& uuid, SavedColorMode saved) {
        const auto text = saved.encode();
        defaults.setData(kPrefix + uuid, platform::Data(text.begin(), text.end()));
    }
    // The full record the service itself stores after YCbCr 4:4:4 at 10 bits is chosen on display
    // 2. The timing ties the choice to the display mode it was made under.
    static SavedColorMode saved4K() {
        return {3840,
                2160,
                60,
                10,
                "YCbCr444_LimitedRange",
                "SDR",
                DisplayTiming{1920, 1080, 3840, 2160, 60}};
    }
    // Has no timing; the launch test shows that such a record is restored as well.
    static SavedColorMode saved1080() {
        return {1920, 1080, 60, 8, "YCbCr444_LimitedRange", "SDR", std::nullopt};
    }
    // Times come from the event log and one display at a time, so that switches on two displays
    // can be put in order.
    std::vector<double> eventTimes(const char* kind, platform::DisplayID d) {
        std::vector<double> out;
        for (const auto& e : machine().events().ofKind(kind))
            if (e["display"] == d) out.push_back(e["t"].get<double>());
        return out;
    }
};

TEST_F(ColorModeFixture, SnapshotOnlyForExternalDisplays) {
    EXPECT_FALSE(service->snapshot(*display(1)));
    auto snap = service->snapshot(*display(2));
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->current.colorMode, "RGB_FullRange");
    std::vector<std::string> titles;
    for (const auto& m : snap->compatibleModes)
        titles.push_back(m.title(service->texts()) + ", " + std::to_string(m.bitDepth));
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "RGB, Full Range, 10", "RGB, Full Range, 8", "RGB, Limited Range, 8",
                          "YCbCr 4:4:4, Limited Range, 10", "YCbCr 4:2:2, Limited Range, 10",
                          "YCbCr 4:2:0, Limited Range, 8"}));
    // A built-in display with a preference key still gets nothing.
    save(display(1)->displayUUID(), saved1080());
    // Comparing with false also catches a task that has not ended, because an empty value does not
    // equal false.
    auto restore = run(loop, service->restoreSavedModeIfNeeded(display(1)));
    settle();
    EXPECT_EQ(restore->value, false);
}

// The platform shows the switch after `delay` seconds of virtual time.
TEST_F(ColorModeFixture, SelectVerifiesWithinTwoSeconds) {
    struct Case {
        const char* fault;
        bool succeeds;
        // The lower bound is the moment the display shows the switch, or the two-second limit if
        // that comes first. The upper bound leaves 0.11 s for the read-back that notices it.
        double lo, hi;  // when the select ends
    };
    // With a delay of 2.5 s the select gives up at about 2.0 s instead of waiting for the late
    // switch, and stores nothing.
    const Case cases[] = {
        {nullptr, true, 0.5, 0.61},
        {"cm.set@2=delay:1.5", true, 1.5, 1.61},
        {"cm.set@2=delay:2.5", false, 2.0, 2.11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "no fault");
        // The stored choice must go before the display is plugged in again: a returning display
        // gets its saved mode back, and the round would then start in YCbCr with nothing left to
        // switch.
        defaults.removeObject(kPrefix + k4K);
        machine().clearFault("all");
        if (c.fault) {
            ASSERT_TRUE(machine().setFault(c.fault));
        }
        ASSERT_TRUE(machine().unplug("ext4k") && machine().plug("ext4k"));  // RGB again
        settle();
        const double start = loop.clock().monotonic();
        auto out = select(2, "YCbCr444_LimitedRange", 10);
        loop.advance(3);
        ASSERT_TRUE(out->value);
        EXPECT_EQ(out->value->has_value(), c.succeeds);
        EXPECT_GE(out->at - start, c.lo);
        EXPECT_LE(out->at - start, c.hi);
        EXPECT_EQ(defaults.objectExists(kPrefix + k4K), c.succeeds);
        // Holds after a failure as well as after a success: no UUID may stay listed once the
        // select has ended.
        EXPECT_TRUE(service->applyingUUIDs().empty());
        ASSERT_FALSE(usage.actions().empty());
        EXPECT_EQ(usage.actions().back().name, "color_mode");
        EXPECT_EQ(usage.actions().back().success, c.succeeds);
        loop.advance(1);  // a late switch lands
    }
}

TEST_F(ColorModeFixture, StoredChoiceAfterSuccess) {
    auto out = select(2, "YCbCr444_LimitedRange", 10);
    loop.advance(1);
    ASSERT_TRUE(out->value && *out->value);
    EXPECT_EQ((*out->value)->current.colorMode, "YCbCr444_LimitedRange");
    // The whole record is compared, timing included, not just the colour mode that was asked for.
    EXPECT_EQ(service->preferredMode(k4K), saved4K());
}

TEST_F(ColorModeFixture, NoSetterFailsAtOnceWithoutReadBacks) {
    // Looked up before the fault is set, so the service gets a genuine mode and the absent setter
    // is the one thing that stops it.
    const auto wanted = compatible(2, "YCbCr444_LimitedRange", 10);
    ASSERT_TRUE(machine().setFault("cm.noSetter@2"));
    auto out = run(loop, service->selectMode(wanted, display(2)));
    settle();
    ASSERT_TRUE(out->value);
    EXPECT_FALSE(*out->value);
    // The virtual clock starts at 0 and settling doesn't move it, so this proves the task ended
    // without a wait.
    EXPECT_EQ(out->at, 0);
    EXPECT_TRUE(machine().events().ofKind("colormode.set").empty());
    EXPECT_EQ(loop.pendingCount(), 0u);  // no read-back waits
    EXPECT_FALSE(defaults.objectExists(kPrefix + k4K));
}

// While one switch on a display is unconfirmed, a second one ends at once with no snapshot and
// sends nothing. The first runs on undisturbed and decides the mode.
TEST_F(ColorModeFixture, SecondSelectStartedBackToBackGivesUp) {
    auto first = select(2, "YCbCr444_LimitedRange", 10);
    auto second = select(2, "RGB_LimitedRange", 8);
    settle();
    ASSERT_TRUE(second->value);
    EXPECT_FALSE(*second->value);
    EXPECT_EQ(second->at, 0);
    // No value at all: the first select is still waiting for its read-back, which is different
    // from having failed.
    EXPECT_FALSE(first->value);
    loop.advance(1);
    ASSERT_TRUE(first->value && *first->value);
    EXPECT_EQ(current(2), "YCbCr444_LimitedRange 10");
    EXPECT_EQ(machine().events().ofKind("colormode.set").size(), 1u);
}

// Picking the mode already shown still counts as a choice. It is stored and reported as a success,
// though the display is sent nothing.
TEST_F(ColorModeFixture, SelectingTheCurrentModeSendsNothingAndStores) {
    auto out = select(2, "RGB_FullRange", 10);
    settle();
    ASSERT_TRUE(out->value && *out->value);
    EXPECT_TRUE(machine().events().ofKind("colormode.set").empty());
    EXPECT_TRUE(service->preferredMode(k4K));
    EXPECT_TRUE(usage.actions().back().success);
}

TEST_F(ColorModeFixture, AutomaticForgetsTheChoiceEvenWhenTheDisplayIsUnreadable) {
    auto out = select(2, "YCbCr444_LimitedRange", 10);
    loop.advance(1);
    ASSERT_TRUE(service->preferredMode(k4K));
    auto back = run(loop, service->useAutomaticMode(display(2)));
    loop.advance(1);
    ASSERT_TRUE(back->value && *back->value);
    EXPECT_EQ(current(2), "RGB_FullRange 10");
    EXPECT_FALSE(service->preferredMode(k4K));

    // Unreadable: no colour-mode objects at all.
    save(k4K, saved4K());
    ASSERT_TRUE(machine().setFault("cm=absent"));
    auto gone = run(loop, service->useAutomaticMode(display(2)));
    settle();
    ASSERT_TRUE(gone->value);
    // The task has no snapshot to give back, yet the record below is gone: forgetting does not
    // depend on reading the display.
    EXPECT_FALSE(*gone->value);
    EXPECT_FALSE(defaults.objectExists(kPrefix + k4K));
}

TEST_F(ColorModeFixture, LaunchRestoresOneDisplayAfterTheOther) {
    save(k4K, saved4K());
    save(k1080, saved1080());
    service->restoreAtLaunchIfNeeded(*manager);
    // The launch restore begins one second after the call, so just before that nothing may have
    // been sent.
    loop.advance(0.99);
    EXPECT_TRUE(machine().events().ofKind("colormode.set").empty());
    // Leaves room for both switches in a row: each takes half a second to show and is then read
    // back before the next may begin.
    loop.advance(3);
    EXPECT_EQ(current(2), "YCbCr444_LimitedRange 10");
    EXPECT_EQ(current(3), "YCbCr444_LimitedRange 8");
    const auto set4K = eventTimes("colormode.set", 2);
    const auto done4K = eventTimes("colormode.effective", 2);
    const auto set1080 = eventTimes("colormode.set", 3);
    ASSERT_EQ(set4K.size(), 1u);
    ASSERT_EQ(set1080.size(), 1u);
    EXPECT_GE(set1080[0], done4K.at(0));  // the second starts once the first is verified
    // One refresh for each of the two displays restored.
    EXPECT_EQ(refreshes, 2);
    // A restore never writes the preference, and one already in place does nothing.
    EXPECT_EQ(service->preferredMode(k4K), saved4K());
    auto again = run(loop, service->restoreSavedModeIfNeeded(display(2)));
    settle();
    EXPECT_EQ(again->value, false);
    EXPECT_EQ(refreshes, 2);
}

TEST_F(ColorModeFixture, LaunchWithoutChoicesStartsNothing) {
    // The one record belongs to the built-in display, so there is no external display to restore,
    // and nothing is sent even well past the one-second start.
    save(display(1)->displayUUID(), saved1080());  // built-in: never served
    service->restoreAtLaunchIfNeeded(*manager);
    loop.advance(3);
    EXPECT_TRUE(machine().events().ofKind("colormode.set").empty());
}

TEST_F(ColorModeFixture, TimingMismatchWaitsForItsTiming) {
    auto other = saved4K();
    // Only the timing differs from what display 2 runs at. The restore then answers false without
    // switching, and the record survives for when that timing returns.
    other.timing->width = 2560;
    other.timing->height = 1440;
    save(k4K, other);
    auto out = run(loop, service->restoreSavedModeIfNeeded(display(2)));
    loop.advance(3);
    EXPECT_EQ(out->value, false);
    EXPECT_TRUE(service->preferredMode(k4K));  // kept for later
}

TEST_F(ColorModeFixture, ConnectionRestoresTheReturningDisplay) {
    save(k4K, saved4K());
    ASSERT_TRUE(machine().unplug("ext4k"));
    // Time for the disconnection to be worked through, so that the next plug counts as a return.
    loop.advance(1);
    ASSERT_TRUE(machine().plug("ext4k"));
    loop.advance(3);
    EXPECT_EQ(current(2), "YCbCr444_LimitedRange 10");
    EXPECT_EQ(refreshes, 1);
}

TEST_F(ColorModeFixture, WakeWaitsForTheDisplayModeRestore) {
    struct Case {
        const char* name;
        std::optional<bool> modeRestore;  // none: no display-mode restore needed
        bool restored;
        double startsAfter;  // after the mode restore finished (at 1 s)
    };
    // The mode restore finishes at 1 s and the colour mode follows 0.25 s later, hence 1.25. After
    // a failed mode restore no colour mode is sent, and with none to wait for it goes out at once.
    const Case cases[] = {
        {"mode restore succeeded", true, true, 1.25},
        {"mode restore failed", false, false, 0},
        {"no mode restore", std::nullopt, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before the replug and saved again only after settling. Otherwise the connection
        // itself would restore the mode and the wake would find nothing to do.
        defaults.removeObject(kPrefix + k4K);
        ASSERT_TRUE(machine().unplug("ext4k") && machine().plug("ext4k"));
        settle();
        save(k4K, saved4K());
        modeRestores.clear();
        modeRestoreCalls.clear();
        std::shared_ptr<DisplayColorModeService::ModeRestore> restore;
        if (c.modeRestore)
            modeRestores[2] = restore = std::make_shared<DisplayColorModeService::ModeRestore>();
        const double start = loop.clock().now();  // the event log's time
        // The log keeps the events of earlier cases, so each case counts what it added.
        const auto setsBefore = eventTimes("colormode.set", 2).size();

        service->restoreAfterWakeIfNeeded(display(1));
        service->restoreAfterWakeIfNeeded(display(2));
        // The built-in display is asked about its display mode too, although it never receives a
        // colour mode.
        EXPECT_EQ(modeRestoreCalls, (std::vector<platform::DisplayID>{1, 2}));
        if (restore) {
            loop.advance(1);
            // Set before the signal, so a listener that reads the field when woken finds the
            // answer there.
            restore->result = *c.modeRestore;
            restore->finished.emit(*c.modeRestore);
        }
        loop.advance(3);
        const auto sets = eventTimes("colormode.set", 2);
        EXPECT_EQ(sets.size() - setsBefore, c.restored ? 1u : 0u);
        if (c.restored) {
            EXPECT_NEAR(sets.back() - start, c.startsAfter, 0.02);
        }
        EXPECT_EQ(current(2), c.restored ? "YCbCr444_LimitedRange 10" : "RGB_FullRange 10");
    }
}

// The colour mode a wake pass puts back once the display's mode is back is work the pass set
// off: the app is not at rest until it has taken effect, so a tool's wait after the wake
// answers with it on.
TEST_F(ColorModeFixture, TheWakesColourModeKeepsTheAppFromRestUntilItHasTakenEffect) {
    save(k4K, saved4K());
    const auto restore = std::make_shared<DisplayColorModeService::ModeRestore>();
    modeRestores[2] = restore;
    // The count is shared by the whole process, so the test compares with what was running
    // beforehand instead of with zero.
    const auto resting = platform::Motion::running();
    service->restoreAfterWakeIfNeeded(display(2));
    loop.advance(1);
    // One piece of work is held while the colour mode waits for the display's mode to come back.
    EXPECT_EQ(platform::Motion::running(), resting + 1);
    restore->result = true;
    restore->finished.emit(true);
    // The clock now stands at 1.6 s: the switch has been sent but does not show yet, which is the
    // stretch where the app must not count as resting.
    loop.advance(0.6);  // asked for at 1.25 s, it shows at 1.75 s
    EXPECT_EQ(current(2), "RGB_FullRange 10");
    EXPECT_GT(platform::Motion::running(), resting);
    loop.advance(3);
    EXPECT_EQ(current(2), "YCbCr444_LimitedRange 10");
    EXPECT_EQ(platform::Motion::running(), resting);
}

// Wherever a switch comes from, the display shows it a moment later: the app is not at rest
// until it has read the mode back and kept or announced the outcome, so that a tool's wait after
// the switch answers with the app as the switch leaves it.
TEST_F(ColorModeFixture, ASwitchKeepsTheAppFromRestUntilItIsReadBack) {
    // Shared by the cases below: a start step fills it and the outcome step of the same case reads
    // it.
    std::shared_ptr<Outcome<Snapshot>> out;
    const struct Case {
        const char* name;
        const char* fault;
        std::function<void()> before;  // run and settled before the app is taken as at rest
        std::function<void()> start;
        // The virtual time until the switch shows, or until the two-second limit for one that
        // never does. The launch case adds its one-second start to the half second of the switch,
        // giving 1.5.
        double heldFor;  // from the start, within one read-back
        std::function<void()> outcome;
    } cases[] = {
        {"a choice from the picker", nullptr, [] {},
         [&] { out = select(2, "YCbCr444_LimitedRange", 10); }, 0.5,
         [&] {
             ASSERT_TRUE(out->value && *out->value);
             EXPECT_EQ(service->preferredMode(k4K), saved4K());
         }},
        {"back to the automatic mode", nullptr,
         [&] {
             select(2, "YCbCr444_LimitedRange", 10);
             loop.advance(1);
         },
         [&] { out = run(loop, service->useAutomaticMode(display(2))); }, 0.5,
         [&] {
             ASSERT_TRUE(out->value && *out->value);
             EXPECT_EQ((*out->value)->current.colorMode, "RGB_FullRange");
         }},
        {"a choice the display never shows", "cm.set@2=never", [] {},
         [&] { out = select(2, "YCbCr444_LimitedRange", 10); }, 2.0,
         [&] {
             ASSERT_TRUE(out->value);
             EXPECT_FALSE(*out->value);
             EXPECT_FALSE(service->preferredMode(k4K));
         }},
        // A second after the start, then the switch.
        {"the restore at launch", nullptr, [&] { save(k4K, saved4K()); },
         [&] { service->restoreAtLaunchIfNeeded(*manager); }, 1.5,
         [&] { EXPECT_EQ(refreshes, 1); }},
        {"the restore when the display is plugged in again", nullptr,
         [&] {
             save(k4K, saved4K());
             ASSERT_TRUE(machine().unplug("ext4k"));
             loop.advance(5);  // past the follow-ups of its leaving
         },
         [&] { ASSERT_TRUE(machine().plug("ext4k")); }, 0.5, [&] { EXPECT_EQ(refreshes, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As in the tests above, the record goes first, so that plugging in brings the display
        // back in RGB.
        defaults.removeObject(kPrefix + k4K);
        machine().clearFault("all");
        ASSERT_TRUE(machine().unplug("ext4k") && machine().plug("ext4k"));  // RGB again
        // Longer than settling, because the follow-ups of a plug run on timers and would otherwise
        // be counted in the resting level.
        loop.advance(5);
        c.before();
        if (c.fault) {
            ASSERT_TRUE(machine().setFault(c.fault));
        }
        settle();
        // The preparation may already have caused a refresh; the outcome counts those that follow
        // the start.
        refreshes = 0;
        const auto resting = platform::Motion::running();
        const double start = loop.clock().monotonic();
        c.start();
        // Lets the started work register itself. Without this the loop below could see the app at
        // rest and measure no time at all.
        settle();
        // The five-second cap ends the loop if the hold is never released; the checks below then
        // fail instead of the test hanging.
        while (platform::Motion::running() > resting && loop.clock().monotonic() - start < 5)
            loop.advance(0.01);
        const double held = loop.clock().monotonic() - start;
        // The tiny allowance absorbs the rounding of many 0.01 s steps.
        EXPECT_GE(held, c.heldFor - 1e-6);
        // At most one read-back interval after the switch shows, plus two steps of the measuring
        // loop.
        EXPECT_LE(held, c.heldFor + DisplayColorModeService::kVerifyInterval + 0.02);
        EXPECT_EQ(platform::Motion::running(), resting);
        c.outcome();
        loop.advance(5);
    }
}

}  // namespace
}  // namespace lumaren
