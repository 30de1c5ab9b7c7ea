/*
 * Feeds brightness, volume and other input events to the key service on a simulated machine and
 * checks which ones it keeps, what level each step reaches and what goes out to the display.
 * Events enter either directly through swallowed(), which asks for the routing decision alone, or
 * through the tap, which needs keys->start() first. A step runs on the main loop after the key was
 * taken, so the tests advance the loop before they read levels, the on-screen display or the event
 * log. The parameterized part repeats one press sequence over the different brightness and volume
 * routes and compares the outcome with its own model of the grid.
 */
#include <gtest/gtest.h>

#include "LumarenApp/KeysTestSupport.hpp"

namespace lumaren::keystest {
namespace {

using platform::InputEvent;

struct KeysTest : KeysFixture {
    void SetUp() override { makeKeys(); }
    void pointer(platform::Point p) { machine().movePointer(p, false); }
    // Replaces the selection as well as the target: called without a set, it clears the UUIDs a
    // previous call left.
    void target(BrightnessKeyTarget t, std::set<std::string> selected = {}) {
        settings->brightnessKeyTarget = t;
        settings->brightnessKeySelectedDisplayUUIDs = std::move(selected);
    }
    std::string uuidOf(platform::DisplayID id) { return display(id)->displayUUID(); }
    static InputEvent moved() {
        InputEvent e;
        e.type = platform::kEventMouseMoved;
        return e;
    }
    static InputEvent noticeOf(std::uint32_t type) {
        InputEvent e;
        e.type = type;
        return e;
    }
};

// Where the brightness keys go, for each target setting.
struct KeyTargetSetup {
    // Rows fill these in order. The last field has no default, so a row that stops early gets
    // false there and silently expects the keys to pass.
    const char* what;
    BrightnessKeyTarget target;
    platform::Point pointer;
    bool select4K = false;
    bool noDisplays = false;
    bool swallowsBrightness;
};

// Each setup is tried with both key lists. On the built-in under the cursor the keys are expected
// to pass, because the system steps that panel itself.
TEST_F(KeysTest, BrightnessKeysAreSwallowedOnlyWhenTheAppStepsADisplay) {
    const auto under = BrightnessKeyTarget::underCursor;
    const std::vector<KeyTargetSetup> setups = {
        {"under the cursor, on the built-in", under, kOnBuiltin, false, false, false},
        {"under the cursor, on the 4K", under, kOn4K, false, false, true},
        {"under the cursor, on the 1080", under, kOn1080, false, false, true},
        {"under the cursor, over no screen", under, kOffScreen, false, false, false},
        {"all displays", BrightnessKeyTarget::allDisplays, kOnBuiltin, false, false, true},
        {"all displays, none listed", BrightnessKeyTarget::allDisplays, kOnBuiltin, false, true,
         true},
        {"selected 4K, cursor on the built-in", BrightnessKeyTarget::selected, kOnBuiltin, true,
         false, true},
        {"selected, none connected: under the cursor", BrightnessKeyTarget::selected, kOnBuiltin,
         false, false, false},
    };
    // 144, 113 and media 2 step up; 145, 107 and media 3 step down. Routing must not depend on
    // which form a key arrives in.
    const std::vector<std::pair<const char*, InputEvent>> brightnessKeys = {
        {"key 107", keyDown(107)}, {"key 145", keyDown(145)},  {"key 113", keyDown(113)},
        {"key 144", keyDown(144)}, {"media 2 down", media(2)}, {"media 3 down", media(3)},
    };
    // Never the app's, wherever the keys go.
    const std::vector<std::pair<const char*, InputEvent>> passing = {
        {"key 0", keyDown(0)},
        {"media 2 up", media(2, true)},
        {"media 3 up", media(3, true)},
        {"media 0 up", media(0, true)},
        {"media 7 up", media(7, true)},
        {"media 5 down", media(5)},
        {"media 2 of subtype 7", media(2, false, 7)},
        {"mouse moved", moved()},
    };
    // Kept so that the row with an empty list can be undone by the rows after it.
    const auto listed = accessor.displays;
    for (const auto& s : setups) {
        pointer(s.pointer);
        // The placeholder UUID matches no display, so a "selected" row without the 4K has a
        // non-empty selection with nothing connected, which is the case that falls back to the
        // cursor.
        target(s.target, s.select4K ? std::set<std::string>{uuidOf(2)}
                                    : std::set<std::string>{"not-connected"});
        accessor.displays = s.noDisplays ? DisplayList{} : listed;
        for (const auto& [name, e] : brightnessKeys)
            EXPECT_EQ(swallowed(e), s.swallowsBrightness) << s.what << ", " << name;
        for (const auto& [name, e] : passing) EXPECT_FALSE(swallowed(e)) << s.what << ", " << name;
        // Lets the steps of this row's swallowed keys run before the next row moves the pointer
        // and changes the target.
        loop.advance(1);
    }
}

TEST_F(KeysTest, VolumeKeysAreSwallowedOnlyWithAVolumeTarget) {
    const std::vector<std::pair<const char*, InputEvent>> volumeKeys = {
        {"media 0", media(0)}, {"media 1", media(1)}, {"media 7", media(7)}};
    // The pointer on the 4K is not enough for volume: the keys stay with the system until the
    // display supports volume and is also the sound output. The two conditions are added one at a
    // time.
    pointer(kOn4K);
    for (const auto& [name, e] : volumeKeys) EXPECT_FALSE(swallowed(e)) << "no volume, " << name;
    display(2)->volumeSupported.set(true);
    for (const auto& [name, e] : volumeKeys)
        EXPECT_FALSE(swallowed(e)) << "sound on the built-in speakers, " << name;
    soundOn4K();
    for (const auto& [name, e] : volumeKeys) {
        EXPECT_TRUE(swallowed(e)) << "sound on the 4K, " << name;
        // The key code sits in bits 16 to 23 of data1, so 0x070A00 gives 7. The release of the
        // same key passes even though its press was taken.
        EXPECT_FALSE(swallowed(media(static_cast<int>((e.data1 >> 16) & 0xFF), true))) << name;
    }
    // Runs the volume steps still queued, so that the fault below meets only the routing of the
    // next key.
    loop.advance(1);
    // Whatever the routing reads, the audio facet failing leaves the key to the system.
    machine().setFault("audio.default=fail");
    EXPECT_FALSE(swallowed(media(0)));
}

TEST_F(KeysTest, TheSystemSwitchingTheTapOffPassesItsNotice) {
    // A returned value is the event handed on.
    for (std::uint32_t type :
         {platform::kEventTapDisabledByTimeout, platform::kEventTapDisabledByUserInput})
        EXPECT_TRUE(keys->handleEventFromCallback(type, noticeOf(type)).has_value());
}

// One press: the level it starts from, the display's maximum, the event, the fine-keys setting and
// the level expected afterwards.
struct StepCase {
    const char* what;
    double from;
    double max;
    InputEvent key;
    bool fineKeys;
    double expected;
};

TEST_F(KeysTest, AKeyStepsTheDisplayUnderThePointerOnTheGridOfSixteenths) {
    pointer(kOn4K);
    const auto shiftOption = platform::kFlagShift | platform::kFlagOption;
    // A coarse step is 100 / 16 = 6.25 and goes to the next grid point: 53 / 6.25 = 8.48, so up
    // lands on 9 * 6.25 = 56.25 and down on 8 * 6.25 = 50. A fine step is 100 / 64 = 1.5625, so 50
    // goes to 51.5625. The grid keeps its spacing above 100: a maximum of 150 allows 106.25 rather
    // than widening the step.
    const std::vector<StepCase> cases = {
        {"50 up", 50, 100, keyDown(144), false, 56.25},
        {"50 down", 50, 100, keyDown(145), false, 43.75},
        {"53 up", 53, 100, keyDown(113), false, 56.25},
        {"53 down", 53, 100, keyDown(107), false, 50},
        {"shift+option 50 up", 50, 100, keyDown(144, shiftOption | platform::kFlagCommand), false,
         51.5625},
        {"fine keys setting, 50 up", 50, 100, keyDown(144), true, 51.5625},
        {"at the maximum", 100, 100, media(2), false, 100},
        {"Extra Brightness past 100", 100, 150, media(2), false, 106.25},
        {"down at 0", 0, 100, media(3), false, 0},
    };
    auto monitor = display(2);
    for (const auto& c : cases) {
        // Written for each case, false included, so that a fine case does not leak into the next
        // one.
        defaults->setBool(BrightnessKeyService::kFineKeysKey, c.fineKeys);
        monitor->maxBrightness.set(c.max);
        service->setBrightness(c.from, monitor, false);
        // The comparison below is with the whole list, so it must hold this press alone.
        osd.shown.clear();
        EXPECT_TRUE(swallowed(c.key)) << c.what;
        loop.advance(1);
        EXPECT_DOUBLE_EQ(monitor->brightness.get(), c.expected) << c.what;
        // The level shown is a share of the display's maximum: 106.25 of 150 shows as about 70.83.
        // A press at either end changes nothing but still shows the level once.
        EXPECT_EQ(osd.shown,
                  (std::vector<Shown>{{c.expected / c.max * 100, OSDImage::brightness, 2}}))
            << c.what;
    }
}

TEST_F(KeysTest, RepeatedPressesStepFromTheRunningChangesTarget) {
    pointer(kOn4K);
    auto monitor = display(2);
    service->setBrightness(50, monitor, false);
    loop.advance(1);
    swallowed(keyDown(144));
    // Runs the first step without waiting for its change to finish, so the second press arrives
    // while that change is under way. Stepping from the target gives 50, 56.25, 62.5; stepping
    // from a level reached on the way, say 52, would give 56.25 again.
    loop.runUntilIdle();
    swallowed(keyDown(144));
    loop.advance(1);
    EXPECT_EQ(osd.shown.back().level, 62.5);
}

TEST_F(KeysTest, AllDisplaysAlsoStepsTheBuiltInAndAShortcutStepsTheBuiltInUnderThePointer) {
    auto builtin = display(1);
    service->setBrightness(50, builtin, false);
    loop.advance(1);
    pointer(kOnBuiltin);
    // The shortcut has no event to hand back to the system, so it steps the built-in where a key
    // press in the same place would pass.
    keys->adjustFromShortcut(true);
    loop.advance(1);
    EXPECT_DOUBLE_EQ(builtin->brightness.get(), 56.25);
    target(BrightnessKeyTarget::allDisplays);
    EXPECT_TRUE(swallowed(media(2)));
    loop.advance(1);
    EXPECT_DOUBLE_EQ(builtin->brightness.get(), 62.5);
}

TEST_F(KeysTest, ADisplayThatLeftBeforeItsStepRanIsSkipped) {
    pointer(kOn4K);
    auto monitor = display(2);
    service->setBrightness(50, monitor, false);
    loop.advance(1);
    EXPECT_TRUE(swallowed(keyDown(144)));
    // The key has been taken but its step has not run, so the display leaves exactly in between.
    // The local pointer keeps the object alive for the check: 50 means skipped, 56.25 would mean
    // stepped.
    std::erase(accessor.displays, monitor);
    loop.advance(1);
    EXPECT_EQ(monitor->brightness.get(), 50);
}

TEST_F(KeysTest, VolumeKeysStepMuteAndShowTheLevel) {
    soundOn4K();
    auto monitor = display(2);
    volume->setVolume(40, monitor);
    // The first press mutes to 0 and the second brings back the 40 from before. The step after
    // that starts at 40 / 6.25 = 6.4 and goes to 7 * 6.25 = 43.75, which reaches the speakers as
    // the whole number 44.
    EXPECT_TRUE(swallowed(media(7)));
    loop.advance(1);
    EXPECT_EQ(monitor->volume.get(), 0);
    EXPECT_EQ(osd.shown.back(), (Shown{0, OSDImage::muted, 2}));
    EXPECT_TRUE(swallowed(media(7)));
    loop.advance(1);
    EXPECT_EQ(monitor->volume.get(), 40);
    EXPECT_EQ(osd.shown.back(), (Shown{40, OSDImage::volume, 2}));
    EXPECT_TRUE(swallowed(media(0)));
    loop.advance(1);
    EXPECT_EQ(monitor->volume.get(), 43.75);
    EXPECT_EQ(volumeWrites(2).back(), 44);
}

// A route the keys step, and what it puts on the wire: the monitor's VCP value, the system's
// brightness, the gamma tables' top or the speakers' VCP value.
struct KeyRoute {
    enum Kind { ddc, native, forcedSoftware, fallenBackSoftware, volume };
    const char* name;
    Kind kind;
    std::uint16_t maximum = 100;  // the monitor's, for VCP 0x10 or 0x62
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyRoute.
void PrintTo(const KeyRoute& r, std::ostream* os) {
    *os << r.name;
}

// Brings the machine onto the route named by the parameter, then offers a press, the level the app
// holds and the value on the wire, so that one test body serves every route.
struct KeyPresses : KeysFixture, ::testing::WithParamInterface<KeyRoute> {
    KeyRoute route = GetParam();

    void SetUp() override {
        // The monitor's values are put in place before the app side is built, so that the reads
        // later in this setup find the route's maximum.
        auto& monitor = *world.findKey("ext4k")->i2c->monitor;
        if (route.kind == KeyRoute::volume)
            monitor.vcp[0x62] = {20, route.maximum};
        else
            monitor.vcp[0x10] = {35, route.maximum};
        makeKeys();
        // One write per press (the built-in still glides): the ramp's writes in between would
        // only slow the run. The end-to-end key test presses with the ramp on.
        settings->smoothBrightnessChanges = false;
        // Injected keys reach the service only through an armed tap.
        keys->start();
        if (route.kind == KeyRoute::native) {
            // The built-in is stepped by the app when the setting names it.
            settings->brightnessKeyTarget = BrightnessKeyTarget::selected;
            settings->brightnessKeySelectedDisplayUUIDs = {display(1)->displayUUID()};
            machine().movePointer(kOnBuiltin, false);
        } else {
            machine().movePointer(kOn4K, false);
        }
        switch (route.kind) {
            case KeyRoute::ddc:
                // As the display list does: the read tells the monitor's maximum.
                service->refreshBrightness(display(2), false).detach(loop);
                break;
            case KeyRoute::forcedSoftware:
                service->setSoftwareBrightnessForced(true, display(2));
                break;
            case KeyRoute::fallenBackSoftware:
                // Writes that go unanswered make the service give up on DDC/CI. The fault is
                // cleared only after that is confirmed, so the presses run with a monitor that
                // answers again while the service stays on the software route. If the assertion
                // fails, GoogleTest does not run the test body.
                ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
                for (double v : {40, 45, 50}) {
                    service->setBrightness(v, display(2), false);
                    loop.advance(1);
                }
                ASSERT_EQ(service->isDDCAvailable(2), false);
                machine().clearFault("all");
                break;
            case KeyRoute::volume:
                // The sound output has to be the 4K before any press, or the volume keys would
                // pass to the system.
                soundOn4K();
                volume->refreshVolume(display(2));
                break;
            case KeyRoute::native:
                break;
        }
        // Gives the detached read and the other queued work time to finish before the first press.
        loop.advance(1);
    }

    std::shared_ptr<DisplayInfo> stepped() {
        return display(route.kind == KeyRoute::native ? 1 : 2);
    }
    double level() {
        return route.kind == KeyRoute::volume ? stepped()->volume.get()
                                              : stepped()->brightness.get();
    }
    void startAt(double start) {
        if (route.kind == KeyRoute::volume)
            volume->setVolume(start, stepped());
        else
            service->setBrightness(start, stepped(), false);
        loop.advance(1);
    }
    // What the last write put on the wire.
    double wire() {
        switch (route.kind) {
            case KeyRoute::ddc:
            case KeyRoute::volume: {
                // The VCP sets since the last look: the log is long by the end of a run.
                const int code = route.kind == KeyRoute::ddc ? 0x10 : 0x62;
                // The position moves past every event looked at, matching or not, so the next call
                // reads only newer ones. When nothing new was set, the previous value is returned,
                // which is what the end-of-range check relies on.
                for (const auto& e : machine().events().since(seen_)) {
                    seen_ = e["seq"].get<std::uint64_t>();
                    if (e["kind"] == "ddc.vcp" && e["display"] == 2 && e["op"] == "set" &&
                        e["code"] == code)
                        lastSet_ = e["value"].get<int>();
                }
                return lastSet_;
            }
            case KeyRoute::native:
                return machine().world().findKey("int")->native->value;
            case KeyRoute::forcedSoftware:
            case KeyRoute::fallenBackSoftware:
                return gammaTop(2);
        }
        return -1;
    }
    std::uint64_t seen_ = 0;
    double lastSet_ = -1;
    // Mirrors the fine-keys setting as last written by press(), which writes it only when it
    // changes.
    bool fineKeys_ = false;
    // What the wire carries for a level: a whole step of the monitor's maximum (truncated for
    // brightness, rounded for the speakers), the level as a fraction, or the dimmer's factor.
    double onTheWire(double level) const {
        // With a maximum of 50, level 43.75 is a share of 21.875: brightness sends 21, the
        // speakers 22. The small addition before the floor keeps a share that is whole except for
        // floating-point error from dropping by one.
        const double share = level * route.maximum / 100;
        switch (route.kind) {
            case KeyRoute::ddc:
                return std::floor(share + 1e-9);
            case KeyRoute::volume:
                return std::round(share);
            case KeyRoute::native:
                return level / 100;
            case KeyRoute::forcedSoftware:
            case KeyRoute::fallenBackSoftware:
                return std::max(level / 100, BrightnessService::kSoftwareFloor);
        }
        return -1;
    }
    // Whether the wire can show a step between the two levels: not when the step is finer than
    // one of the monitor's units, nor below the dimmer's floor.
    bool shows(double from, double to) const {
        switch (route.kind) {
            case KeyRoute::ddc:
            case KeyRoute::volume:
                // With a maximum of 50 a coarse step is 3.125 units and shows, while a fine one is
                // about 0.78 and may leave the value as it was.
                return std::abs(to - from) * route.maximum / 100 >= 1;
            case KeyRoute::native:
                return true;
            case KeyRoute::forcedSoftware:
            case KeyRoute::fallenBackSoftware:
                // The higher of the two levels decides: if even that one is at or below the floor,
                // both are sent as the floor.
                return std::max(from, to) / 100 > BrightnessService::kSoftwareFloor;
        }
        return false;
    }
    // One press as the hand makes it: the key through the tap (Shift and Option for fine steps),
    // or the global shortcut (fine steps through the fine-keys setting).
    void press(bool up, bool fine, bool shortcut) {
        // The setting is on only for a fine shortcut. It goes off again for a fine key press,
        // which must get its small step from Shift and Option alone.
        if (const bool fineKeys = shortcut && fine; fineKeys != fineKeys_) {
            defaults->setBool(BrightnessKeyService::kFineKeysKey, fineKeys);
            fineKeys_ = fineKeys;
        }
        // Volume has no direct shortcut call here; it posts a media key that comes back through
        // the tap.
        if (shortcut && route.kind != KeyRoute::volume) {
            keys->adjustFromShortcut(up);
        } else if (shortcut) {
            keys->postMediaKey(up ? 0 : 1);
        } else {
            const int type = route.kind == KeyRoute::volume ? (up ? 0 : 1) : (up ? 2 : 3);
            auto e = media(type);
            if (fine) e.flags |= platform::kFlagShift | platform::kFlagOption;
            machine().inject(e);
        }
        loop.advance(1);
    }
};

// The level a press asks for: the next sixteenth, or the next sixty-fourth for fine steps,
// within the range.
double nextLevel(double from, bool up, bool fine) {
    // The coarse step goes to the neighbouring grid point: from 33.3, which is 5.33 sixteenths, up
    // gives 37.5 and down 31.25. The 0.001 makes a level a hair off a grid point count as on it;
    // without it 49.9999999 would step up to 50 instead of 56.25. The fine step rounds first: 70
    // is 44.8 steps, taken as 45, so up gives 71.875 and down 68.75.
    double next;
    if (fine)
        next = (std::round(from / 1.5625) + (up ? 1 : -1)) * 1.5625;
    else if (up)
        next = (std::floor(from / 6.25 + 0.001) + 1) * 6.25;
    else
        next = (std::ceil(from / 6.25 - 0.001) - 1) * 6.25;
    return std::clamp(next, 0.0, 100.0);
}

// Pressed one after another, each press moves the level one step and the wire with it, wherever
// the level starts, until the end of the range: the key and the global shortcut in turn, in
// coarse and in fine steps. A level the monitor stores as a whole step below is still the level
// the next press steps from.
TEST_P(KeyPresses, EachPressMovesTheLevelOneStepAndTheWireWithIt) {
    // Two down, five up, two down, so both ends are reached. From 0 the first two presses have
    // nowhere to go; from 100 the level falls to 87.5, is back at 100 after two presses up, and
    // the other three must change nothing.
    const bool presses[] = {false, false, true, true, true, true, true, false, false};
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (const double start : {0.0, 33.3, 50.0, 70.0, 100.0}) {
        for (const bool fine : {false, true}) {
            startAt(start);
            // Read back from the app instead of taken from start, so the run begins at the level
            // the app really holds.
            double expected = level();
            double before = wire();
            for (std::size_t i = 0; i < std::size(presses); ++i) {
                const bool up = presses[i];
                const bool shortcut = i % 2 == 1;
                SCOPED_TRACE(::testing::Message()
                             << "from " << start << (fine ? ", fine" : ", coarse") << ", press "
                             << i + 1 << (up ? " up" : " down") << (shortcut ? " (shortcut)" : "")
                             << " at " << expected);
                const double asked = nextLevel(expected, up, fine);
                press(up, fine, shortcut);
                EXPECT_NEAR(level(), asked, 1e-9);
                // Once the wire went wrong the rest of the run says nothing new.
                const int failedParts = result->total_part_count();
                const double after = wire();
                EXPECT_NEAR(after, onTheWire(asked), 1e-6);
                // Exact comparison works because the clamp returns exactly 0 or 100. Otherwise the
                // wire must move strictly when the step is large enough to show, and must at least
                // not move the wrong way when it is not.
                if (asked == expected)
                    EXPECT_NEAR(after, before, 1e-6) << "at the end of the range";
                else if (shows(expected, asked))
                    EXPECT_TRUE(up ? after > before : after < before)
                        << before << " then " << after;
                else
                    EXPECT_TRUE(up ? after >= before : after <= before)
                        << before << " then " << after;
                // Carries the exact level forward, not the wire's. With a maximum of 50, 56.25 is
                // stored as 28, which reads as 56; a press up from there would stop at 56.25 again
                // instead of reaching 62.5.
                expected = asked;
                before = after;
                // Ends this start and step size only; the next run sets its own level. A wrong
                // level alone does not end it, since the count is taken after that check.
                if (result->total_part_count() > failedParts) break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, KeyPresses,
                         ::testing::Values(KeyRoute{"DDC/CI of 100 steps", KeyRoute::ddc, 100},
                                           KeyRoute{"DDC/CI of 50 steps", KeyRoute::ddc, 50},
                                           KeyRoute{"the system's own", KeyRoute::native},
                                           KeyRoute{"software, chosen", KeyRoute::forcedSoftware},
                                           KeyRoute{"software, after DDC/CI failed",
                                                    KeyRoute::fallenBackSoftware},
                                           KeyRoute{"speakers of 100 steps", KeyRoute::volume, 100},
                                           KeyRoute{"speakers of 50 steps", KeyRoute::volume, 50}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a name
                             // and needs each to be unique: "DDC/CI of 100 steps" becomes
                             // "DDCCIof100steps". Two routes that differ only in punctuation would
                             // clash.
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// The tap on the machine: armed, switched off by the system, and the trust coming and going.
TEST_F(KeysTest, AfterTheSystemSwitchedTheTapOffItIsArmedAgainAboutFourSecondsLater) {
    keys->start();
    EXPECT_TRUE(keys->isArmed());
    EXPECT_EQ(machine().liveTaps(), 1u);
    loop.advance(10);  // disabledAt is far behind
    machine().setFault("input.tapTimeout", "count:1");
    machine().inject(keyDown(144));
    loop.runUntilIdle();
    EXPECT_FALSE(keys->isArmed());
    EXPECT_EQ(machine().events().ofKind("tap.disabled").size(), 1u);
    // The tap is still off after 2.1 seconds and must be back by 4.1. The count of one afterwards
    // also shows that the old tap was not left beside the new one.
    loop.advance(2.1);
    EXPECT_FALSE(keys->isArmed()) << "the first retry falls inside the settle delay";
    loop.advance(2);
    EXPECT_TRUE(keys->isArmed());
    EXPECT_EQ(machine().liveTaps(), 1u);
}

TEST_F(KeysTest, WithdrawnTrustTearsTheTapDownAndItComesBackOnceTrusted) {
    keys->start();
    loop.advance(10);
    machine().setTrusted(false);
    loop.advance(0.5);
    EXPECT_FALSE(keys->isArmed());
    EXPECT_EQ(machine().liveTaps(), 0u);
    // A long wait without trust must neither arm the tap nor end the retries, since a retry is
    // what finds the trust restored below.
    loop.advance(10);
    EXPECT_FALSE(keys->isArmed());
    EXPECT_TRUE(keys->isRetrying());
    machine().setTrusted(true);
    loop.advance(2);
    EXPECT_TRUE(keys->isArmed());
    EXPECT_FALSE(keys->isRetrying());
}

TEST_F(KeysTest, WithoutTrustStartRetriesAndBecomingActiveArmsIt) {
    loop.advance(5);
    machine().setTrusted(false);
    keys->start();
    EXPECT_FALSE(keys->isArmed());
    EXPECT_EQ(machine().events().ofKind("tap.refused").size(), 1u);
    keys->requestAccess();
    EXPECT_EQ(machine().events().ofKind("trust.prompt").size(), 1u);
    ASSERT_EQ(machine().events().ofKind("workspace.open").size(), 1u);
    EXPECT_EQ(machine().events().ofKind("workspace.open")[0]["url"],
              BrightnessKeyService::kAccessibilityPage);
    machine().setTrusted(true);
    // The loop runs without a wait, so the arming comes from the app becoming active and not from
    // a later timed retry.
    machine().activate();
    loop.runUntilIdle();
    EXPECT_TRUE(keys->isArmed());
}

TEST_F(KeysTest, APostedMediaKeyLoopsBackThroughTheTap) {
    soundOn4K();
    auto monitor = display(2);
    volume->setVolume(40, monitor);
    keys->start();
    keys->postMediaKey(7);
    loop.advance(1);
    std::vector<std::int64_t> posted;
    // One call posts a press and a release, with the code 7 in bits 16 to 23 of both. Only the
    // press is swallowed; if both halves acted, the mute would be undone at once and the volume
    // would read 40.
    for (const auto& e : machine().events().ofKind("key.posted")) posted.push_back(e["data1"]);
    EXPECT_EQ(posted, (std::vector<std::int64_t>{0x070A00, 0x070B00}));
    EXPECT_EQ(machine().events().ofKind("key.swallowed").size(), 1u);
    EXPECT_EQ(monitor->volume.get(), 0);
    // Without the trust nothing is posted.
    machine().setTrusted(false);
    keys->postMediaKey(0);
    loop.advance(1);
    // Still the two events of the first call, so the second added none.
    EXPECT_EQ(machine().events().ofKind("key.posted").size(), 2u);
}

TEST_F(KeysTest, KeysTheAppLetsPassReachTheSystem) {
    keys->start();
    pointer(kOnBuiltin);
    const double before = machine().world().findKey("int")->native->value;
    machine().inject(keyDown(144));
    loop.runUntilIdle();
    // The simulated system steps its own brightness by sixteenths on a 0 to 1 scale: 0.5 becomes 9
    // / 16 = 0.5625. The change therefore shows that the key got past the tap.
    EXPECT_DOUBLE_EQ(machine().world().findKey("int")->native->value,
                     (std::floor(before * 16 + 0.001) + 1) / 16);
    EXPECT_EQ(machine().events().ofKind("key.swallowed").size(), 0u);
    keys->stop();
    EXPECT_EQ(machine().liveTaps(), 0u);
}

}  // namespace
}  // namespace lumaren::keystest
