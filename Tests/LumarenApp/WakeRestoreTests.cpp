// The wake restore on virtual time: when each step runs, and True Tone after a full wake.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/shell/WakeRestore.hpp"
#include "Platform/Runtime/Motion.hpp"

using namespace lumaren;
using namespace lumaren::displaytest;

namespace {

// Records every step with the virtual time since the fixture started.
struct RecordingWakeSteps final : WakeSteps {
    platform::ManualMainLoop& loop;
    // Bound to the fixture's pointer itself, not to a manager: the steps are built before any
    // manager exists, and start() fills the pointer in later.
    DisplayManager*& manager;
    // The zero of the recorded times. A test sets it after start(), so the time spent settling is
    // not counted.
    double start = 0;
    bool trueToneAnswer = true;
    std::vector<std::string> calls;

    RecordingWakeSteps(platform::ManualMainLoop& l, DisplayManager*& m) : loop(l), manager(m) {}

    void note(const std::string& what) {
        std::ostringstream out;
        // Rounded to a tenth, so small floating-point drift cannot change an entry: 14.4999
        // becomes 145 / 10 and prints as 14.5. A whole number prints without decimals, hence "2
        // refresh".
        out << std::round((loop.now() - start) * 10) / 10 << " " << what;
        calls.push_back(out.str());
    }
    void refreshDisplays() override {
        note("refresh");
        // The one step that also does the real work: the passes ask displays() for the manager's
        // list, which has to reflect the machine after the wake.
        manager->refreshDisplays();
    }
    DisplayList displays() override { return manager->displays.get(); }
    void reapplySoftwareBrightness(const std::shared_ptr<DisplayInfo>& d) override {
        note("dimmer " + std::to_string(d->displayID));
    }
    void reapplyGamma(const std::shared_ptr<DisplayInfo>& d) override {
        note("gamma " + std::to_string(d->displayID));
    }
    void restoreColorModeAfterWake(const std::shared_ptr<DisplayInfo>& d) override {
        note("mode " + std::to_string(d->displayID));
    }
    bool reassertTrueTone() override {
        note("trueTone");
        return trueToneAnswer;
    }
    void passesEnded() override { note("passesEnded"); }
    void reapplyExtraBrightness() override { note("extraBrightness"); }
    void renewPanelSurface() override { note("panel"); }

    // The times at which a pass touched display `id` (its first step).
    std::vector<std::string> passesOf(platform::DisplayID id) const {
        std::vector<std::string> out;
        // The leading space keeps display 2 from matching an entry of display 12. Cutting the
        // suffix off leaves the time alone: "6.5 dimmer 2" gives "6.5".
        const std::string suffix = " dimmer " + std::to_string(id);
        for (const auto& c : calls)
            if (c.ends_with(suffix)) out.push_back(c.substr(0, c.size() - suffix.size()));
        return out;
    }
    std::vector<std::string> matching(const std::string& what) const {
        std::vector<std::string> out;
        // Unlike passesOf, this keeps the whole entry, time and step, so expectations read "2.5
        // trueTone".
        for (const auto& c : calls)
            if (c.ends_with(" " + what)) out.push_back(c);
        return out;
    }
};

struct WakeRestoreTest : DisplayFixture {
    DisplayManager* managerRef = nullptr;
    RecordingWakeSteps steps{loop, managerRef};
    std::unique_ptr<WakeRestore> restore;
    std::vector<platform::Connection> observers;

    void start() {
        managerRef = &makeBareManager();
        settle();
        restore = std::make_unique<WakeRestore>(loop, steps);
        // As the app delegate observes the workspace.
        auto& ws = machine().workspace();
        // The full wake is marked before onWake, so that a restore begun by this call already
        // knows of it. The screens' handler below marks nothing, which is why a wake of the
        // screens alone never re-asserts True Tone.
        observers.push_back(ws.observe(platform::WorkspaceEvent::didWake, loop, [this] {
            restore->markFullWake();
            restore->onWake();
        }));
        observers.push_back(ws.observe(platform::WorkspaceEvent::screensDidWake, loop,
                                       [this] { restore->onWake(); }));
    }
    void TearDown() override {
        // The restore was made with the loop and the steps, so it goes first, while both are still
        // in place.
        restore.reset();
        DisplayFixture::TearDown();
    }
};

}  // namespace

TEST_F(WakeRestoreTest, RefreshAtTwoSecondsPassesAtTwoAndAHalfSixAndAHalfAndFourteenAndAHalf) {
    start();
    steps.start = loop.now();
    restore->onWake();
    EXPECT_TRUE(restore->running());
    loop.advance(20);
    // The refresh comes at 2 s and the passes at 2.5, then 4 s later at 6.5, then 8 s later at
    // 14.5. Each pass takes the three displays in turn, with dimmer, gamma and mode for each; the
    // closing steps follow the last pass only. No full wake was marked, so no trueTone appears.
    // Comparing the whole list checks the order too.
    const std::vector<std::string> expected = {
        "2 refresh",        "2.5 dimmer 1",         "2.5 gamma 1",   "2.5 mode 1",
        "2.5 dimmer 2",     "2.5 gamma 2",          "2.5 mode 2",    "2.5 dimmer 3",
        "2.5 gamma 3",      "2.5 mode 3",           "6.5 dimmer 1",  "6.5 gamma 1",
        "6.5 mode 1",       "6.5 dimmer 2",         "6.5 gamma 2",   "6.5 mode 2",
        "6.5 dimmer 3",     "6.5 gamma 3",          "6.5 mode 3",    "14.5 dimmer 1",
        "14.5 gamma 1",     "14.5 mode 1",          "14.5 dimmer 2", "14.5 gamma 2",
        "14.5 mode 2",      "14.5 dimmer 3",        "14.5 gamma 3",  "14.5 mode 3",
        "14.5 passesEnded", "14.5 extraBrightness", "14.5 panel"};
    EXPECT_EQ(steps.calls, expected);
    EXPECT_FALSE(restore->running());
    EXPECT_FALSE(restore->fullWakePending());
}

// Until its last pass has run the restore still has the displays to put back: the app is not at
// rest, and a tool's wait after a wake answers with every pass done.
TEST_F(WakeRestoreTest, TheRestoreKeepsTheAppFromRestUntilItsLastPass) {
    start();
    loop.advance(5);  // past the first follow-ups of the list
    const auto resting = platform::Motion::running();
    restore->onWake();
    EXPECT_EQ(platform::Motion::running(), resting + 1);
    // Together with the 0.1 s below this makes 14.5 s, the moment of the last pass.
    loop.advance(14.4);  // the third pass is still due
    EXPECT_EQ(platform::Motion::running(), resting + 1);
    loop.advance(0.1);
    EXPECT_FALSE(restore->running());
    EXPECT_EQ(platform::Motion::running(), resting);
}

TEST_F(WakeRestoreTest, TheEdgeCasesOfAWake) {
    struct Case {
        const char* name;
        // Sets the machine up before the app starts.
        std::function<void(sim::Machine&)> before;
        // Sleeps and wakes, at virtual time 0 of the case.
        std::function<void(sim::Machine&, platform::ManualMainLoop&)> wake;
        std::vector<std::string> trueTone;  // times of the re-assertion
        std::vector<std::string> passesOfExt4k;
        std::vector<std::string> refreshes;
    };
    // An ASSERT inside a lambda leaves only the lambda: the failure is recorded, but the case goes
    // on to its expectations.
    const auto systemWake = [](sim::Machine& m, platform::ManualMainLoop&) {
        ASSERT_TRUE(m.sleep());
        ASSERT_TRUE(m.wake());
    };
    const Case cases[] = {
        {"the screens alone",
         {},
         [](sim::Machine& m, platform::ManualMainLoop&) {
             ASSERT_TRUE(m.screensSleep());
             ASSERT_TRUE(m.screensWake());
         },
         {},
         {"2.5", "6.5", "14.5"},
         {"2 refresh"}},
        {"the built-in display alone",
         [](sim::Machine& m) {
             // With both externals gone there is no display 2 to pass over and True Tone is not
             // re-asserted, yet the refresh and the closing panel step still run.
             ASSERT_TRUE(m.unplug("ext4k"));
             ASSERT_TRUE(m.unplug("ext1080"));
         },
         systemWake,
         {},
         {},
         {"2 refresh"}},
        // The screens wake 0.5 s after the system: one restore, from the first.
        {"a full wake with the externals there",
         {},
         systemWake,
         {"2.5 trueTone"},
         {"2.5", "6.5", "14.5"},
         {"2 refresh"}},
        {"externals back between passes 1 and 2",
         [](sim::Machine& m) { ASSERT_TRUE(m.setFault("sleep.dropsExternals=on")); },
         [](sim::Machine& m, platform::ManualMainLoop&) {
             ASSERT_TRUE(m.sleep());
             sim::Machine::WakeOptions late;
             // Back 4 s after the wake, the externals miss the pass at 2.5 and are met by the one
             // at 6.5. The True Tone step waits for that pass as well.
             late.late = {{"ext4k", 4.0}, {"ext1080", 4.0}};
             ASSERT_TRUE(m.wake(late));
         },
         {"6.5 trueTone"},
         {"6.5", "14.5"},
         {"2 refresh"}},
        {"two wakes a second apart",
         {},
         [](sim::Machine& m, platform::ManualMainLoop& loop) {
             ASSERT_TRUE(m.screensSleep());
             ASSERT_TRUE(m.screensWake());
             // The second wake comes at 1 s, before the refresh is due. It neither adds a restore
             // nor delays the first: a restart would move the refresh to 3 s.
             loop.advance(1);
             ASSERT_TRUE(m.screensSleep());
             ASSERT_TRUE(m.screensWake());
         },
         {},
         {"2.5", "6.5", "14.5"},
         {"2 refresh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own machine, so unplugged displays or a fault do not carry over. The
        // observers go before the restore because their handlers call into it.
        machinePtr.reset();
        observers.clear();
        restore.reset();
        steps.calls.clear();
        // Runs ahead of start(), so the manager's first list already shows the changed machine.
        if (c.before) c.before(machine());
        start();
        // The loop is shared by the cases and its time keeps growing, so each case takes a new
        // zero.
        steps.start = loop.now();
        c.wake(machine(), loop);
        // Well past 14.5 s, so that a second restore begun by the later wake would show up in the
        // record.
        loop.advance(30);
        EXPECT_EQ(steps.matching("trueTone"), c.trueTone);
        EXPECT_EQ(steps.passesOf(2), c.passesOfExt4k);
        EXPECT_EQ(steps.matching("refresh"), c.refreshes);
        EXPECT_EQ(steps.matching("panel").size(), 1u);
        EXPECT_FALSE(restore->running());
        // Holds for the built-in display alone too: a full wake that led to no True Tone step must
        // not stay pending for the next restore.
        EXPECT_FALSE(restore->fullWakePending());
        // Cleared before the manager is destroyed, so the steps hold no dangling pointer until
        // start() sets it again.
        managerRef = nullptr;
        manager.reset();
        // Whatever is still due on the shared loop within a minute fires here, not during the next
        // case.
        loop.advance(60);
    }
}

TEST_F(WakeRestoreTest, AWakeDuringARestoreOnlyRaisesTheFullWakeThatTheRestoreHonours) {
    start();
    steps.start = loop.now();
    restore->onWake();  // the screens
    loop.advance(5);
    restore->markFullWake();  // the system, mid-way
    restore->onWake();
    loop.advance(20);
    // Marked at 5 s, after the first pass, the full wake is taken up by the next one at 6.5 and
    // used up there: the pass at 14.5 does not repeat it.
    EXPECT_EQ(steps.matching("trueTone"), std::vector<std::string>{"6.5 trueTone"});
    EXPECT_EQ(steps.matching("refresh").size(), 1u);
}
