// Global hot keys on the simulated machine: what is registered in which order, the presses and
// releases, the repeat on virtual time and the HiDPI toggle.
#include <gtest/gtest.h>

#include "LumarenApp/HotkeyTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::displaytest;
using namespace lumaren::hotkeytest;

namespace {

// Key events carry these flags, while shortcuts store modifiers in another encoding. The tests
// pair the two by hand: kOption matches 0x0800, and kCommand with kOption matches 0x0900.
constexpr std::uint64_t kCommand = platform::kFlagCommand;
constexpr std::uint64_t kOption = platform::kFlagOption;

// Stands in for the preset store. applyPreset records the id even while applying is true, so a
// press that must be ignored has to be stopped by the service itself.
struct FakePresets final : HotkeyPresets {
    std::vector<Entry> entries;
    bool applying = false;
    std::vector<std::string> applied;
    std::vector<Entry> presetShortcuts() override { return entries; }
    bool isApplying() override { return applying; }
    void applyPreset(const std::string& id) override { applied.push_back(id); }
};

struct HotkeyTest : HotkeyFixture {
    FakePresets presets;
    std::vector<std::string> actions;  // "<time> <action>"
    std::vector<std::pair<DisplayMode, platform::DisplayID>> switched;

    // The callbacks must be in place before make(), because makeHotkeys() hands them to the
    // service's dependencies when it builds it.
    HotkeyTest() {
        hotkeyPresets = &presets;
        adjustBrightness = [this](bool up) { note(up ? "brightness+" : "brightness-"); };
        postMediaKey = [this](int type) { note("media " + std::to_string(type)); };
        // Only records the request and reports success. The simulated display keeps its mode, so a
        // test can still compare the request with the mode it started from.
        setDisplayMode = [this](DisplayMode mode,
                                platform::DisplayID display) -> platform::Task<bool> {
            switched.emplace_back(mode, display);
            co_return true;
        };
    }

    // Loop time at which make() began. Noted times count from here, so they include the time that
    // setting up the display list takes.
    double base = 0;
    // Rounds to whole milliseconds, so 0.2503 s is noted as "0.25". The time comes first and ends
    // at a space, which lets std::stod read it back from the whole string.
    void note(const std::string& what) {
        std::ostringstream out;
        out << std::round((loop.now() - base) * 1000) / 1000 << " " << what;
        actions.push_back(out.str());
    }

    // The settings store exists only after this call. Tests therefore set their shortcuts
    // afterwards and then call syncRegistrations() themselves.
    HotkeyService& make() {
        base = loop.now();
        return makeHotkeys();
    }

    // Takes event flags, not a shortcut's modifiers. settle() then lets the action run, since it
    // comes on a later turn of the loop than the press.
    void press(std::int64_t key, std::uint64_t flags) {
        platform::InputEvent e;
        e.type = platform::kEventKeyDown;
        e.keyCode = key;
        e.flags = flags;
        machine().inject(e, true);
        settle();
    }
    void release(std::int64_t key) {
        machine().keyUp(key);
        settle();
    }
    // Lists the tries in order with their status, refused ones included; targets() shows only what
    // was kept.
    std::vector<nlohmann::json> registered() {
        std::vector<nlohmann::json> out;
        for (auto e : machine().events().ofKind("hotkey.register"))
            out.push_back({e["keyCode"], e["modifiers"], e["status"]});
        return out;
    }
};

// The last return covers whatever alternative is left, which is mute. A new alternative in Target
// needs its own branch, or it would be named "mute" here.
std::string targetName(const HotkeyService::Target& t) {
    if (auto* p = std::get_if<HotkeyService::Preset>(&t)) return "preset " + p->id;
    if (auto* b = std::get_if<HotkeyService::Brightness>(&t))
        return b->up ? "brightness up" : "brightness down";
    if (auto* v = std::get_if<HotkeyService::Volume>(&t))
        return v->up ? "volume up" : "volume down";
    if (std::holds_alternative<HotkeyService::HiDPIToggle>(t)) return "hidpi";
    return "mute";
}

// Follows the order of the registrations map, which is ascending by id. That equals the order of
// registering only until the ids wrap.
std::vector<std::string> targets(const HotkeyService& s) {
    std::vector<std::string> out;
    for (const auto& [id, t] : s.registrations())
        out.push_back(std::to_string(id) + " " + targetName(t));
    return out;
}

}  // namespace

TEST_F(HotkeyTest, RegistrationOrderSuspensionsAndRefusals) {
    // p2 has no shortcut, so it is skipped without using up an id: p1 gets 1 and p3 gets 2.
    presets.entries = {{"p1", KeyboardShortcut{0, 0x0900, "A"}},
                       {"p2", std::nullopt},
                       {"p3", KeyboardShortcut{11, 0x0100, "B"}}};
    auto& s = make();
    // The same combination as the first preset: both are tried, the preset's first.
    settings->hidpiShortcut = KeyboardShortcut{0, 0x0900, "A"};
    settings->brightnessUpShortcut = KeyboardShortcut{126, 0x1000, "\u2191"};
    settings->volumeDownShortcut = KeyboardShortcut{125, 0x0800, "\u2193"};
    // Reserved by the system.
    settings->muteShortcut = KeyboardShortcut{49, 0x0100, "Space"};
    s.syncRegistrations();
    // Ids 3 and 6 are missing: they went to the HiDPI toggle, refused as a duplicate of p1, and to
    // mute, refused as reserved.
    EXPECT_EQ(targets(s), (std::vector<std::string>{"1 preset p1", "2 preset p3", "4 brightness up",
                                                    "5 volume down"}));
    EXPECT_EQ(registered(), (std::vector<nlohmann::json>{{0, 0x0900, 0},
                                                         {11, 0x0100, 0},
                                                         {0, 0x0900, -9878},
                                                         {126, 0x1000, 0},
                                                         {125, 0x0800, 0},
                                                         {49, 0x0100, -9878}}));
    // Six tries took the ids 1 to 6, since a refused try uses one up as well.
    EXPECT_EQ(s.nextID(), 7u);

    // Two recorders open: nothing registered until both closed; an extra resume stays at 0.
    s.suspend();
    s.suspend();
    EXPECT_EQ(s.suspensions(), 2);
    EXPECT_TRUE(s.registrations().empty());
    s.resume();
    EXPECT_TRUE(s.registrations().empty());
    s.resume();
    EXPECT_EQ(s.registrations().size(), 4u);
    EXPECT_EQ(s.registrations().begin()->first, 7u);  // ids are never reused
    s.resume();
    EXPECT_EQ(s.suspensions(), 0);
    EXPECT_EQ(s.registrations().size(), 4u);

    // Ids wrap around past 0.
    s.setNextIDForTesting(0xFFFFFFFFu);
    s.syncRegistrations();
    // Tracing the six tries from 0xFFFFFFFF: p1 takes 4294967295, p3 takes 0, the refused HiDPI
    // toggle 1, brightness up 2, volume down 3 and the refused mute 4. That p1 is accepted again
    // shows the old registrations were dropped before the new ones were tried.
    EXPECT_EQ(targets(s), (std::vector<std::string>{"0 preset p3", "2 brightness up",
                                                    "3 volume down", "4294967295 preset p1"}));
}

TEST_F(HotkeyTest, PressesRunTheirActionOnALaterTurnAndPresetsOnlyWhenFree) {
    presets.entries = {{"p1", KeyboardShortcut{0, 0x0900, "A"}}};
    auto& s = make();
    settings->muteShortcut = KeyboardShortcut{46, 0x0900, "M"};
    s.syncRegistrations();
    press(46, kCommand | kOption);
    release(46);
    ASSERT_EQ(actions.size(), 1u);
    // Only the end is compared, as the text starts with the time.
    EXPECT_TRUE(actions[0].ends_with(" media 7"));
    // The key went to its hot key and no further.
    EXPECT_TRUE(machine().events().ofKind("os.keyHandled").empty());

    press(0, kCommand | kOption);
    presets.applying = true;
    press(0, kCommand | kOption);
    // One entry for two presses: the second came while a preset was being applied, and it is
    // dropped rather than queued.
    EXPECT_EQ(presets.applied, std::vector<std::string>{"p1"});
    // A preset that went since the last registration is ignored.
    presets.applying = false;
    // There is no syncRegistrations() after this, so the key is still registered for p1. With
    // applying false again, only the missing entry can stop the press.
    presets.entries.clear();
    press(0, kCommand | kOption);
    EXPECT_EQ(presets.applied, std::vector<std::string>{"p1"});
}

TEST_F(HotkeyTest, HeldBrightnessRepeatsAtTheKeyboardsPaceForFiveSecondsAtMost) {
    auto& s = make();
    settings->brightnessUpShortcut = KeyboardShortcut{126, 0x0900, "\u2191"};
    s.syncRegistrations();
    // Taken just before the press and subtracted below, so that the times count from the press and
    // not from make().
    const double t0 = loop.now() - base;
    press(126, kCommand | kOption);
    // The key is not released, so the repeat has to end by its own limit.
    loop.advance(10);
    ASSERT_GE(actions.size(), 3u);
    // One at once, then after the world's delay (0.25 s), then every 0.033 s, all before 5 s.
    std::vector<double> times;
    for (const auto& a : actions) times.push_back(std::stod(a) - t0);
    EXPECT_NEAR(times[0], 0, 1e-3);
    EXPECT_NEAR(times[1], 0.25, 1e-3);
    EXPECT_NEAR(times[2] - times[1], 0.033, 1e-3);
    EXPECT_LT(times.back(), 5.0);
    // The last repeat falls less than one interval before the limit: 0.25 + 143 × 0.033 = 4.969 s,
    // and the next would be at 5.002 s.
    EXPECT_GT(times.back(), 5.0 - 0.034);
    EXPECT_FALSE(s.repeating());

    // Released: it stops at once.
    actions.clear();
    press(126, kCommand | kOption);
    loop.advance(1);
    release(126);
    // Counted after the release has settled, so any later action would be a repeat that outlived
    // it.
    const auto count = actions.size();
    loop.advance(5);
    EXPECT_EQ(actions.size(), count);
}

TEST_F(HotkeyTest, VolumeDownTakesOverFromVolumeUpAndEitherReleaseEndsIt) {
    auto& s = make();
    settings->volumeUpShortcut = KeyboardShortcut{126, 0x0800, "\u2191"};
    settings->volumeDownShortcut = KeyboardShortcut{125, 0x0800, "\u2193"};
    s.syncRegistrations();
    press(126, kOption);
    loop.advance(1);
    // Drops what volume up did, so that everything checked below happened after volume down was
    // pressed.
    actions.clear();
    press(125, kOption);
    loop.advance(1);
    for (const auto& a : actions) EXPECT_TRUE(a.ends_with("media 1")) << a;
    // One second gives roughly 24 actions: one at once, one at 0.25 s and 22 more at 0.033 s
    // apart. The low bound only proves that the second key repeats.
    EXPECT_GT(actions.size(), 10u);
    // Volume up goes up: the volume-down repeat stops too.
    release(126);
    const auto count = actions.size();
    loop.advance(2);
    EXPECT_EQ(actions.size(), count);
}

TEST_F(HotkeyTest, AKeyHeldWhileTheRegistrationsAreRebuiltStopsRepeating) {
    auto& s = make();
    settings->brightnessDownShortcut = KeyboardShortcut{125, 0x0900, "\u2193"};
    s.syncRegistrations();
    press(125, kCommand | kOption);
    // Longer than the 0.25 s delay, so the repeat is already running when the registrations go.
    loop.advance(0.5);
    ASSERT_TRUE(s.repeating());
    // A recorder opens while the key is still down: its release can't be matched any more.
    s.suspend();
    EXPECT_FALSE(s.repeating());
    const auto count = actions.size();
    release(125);
    // Longer than the five-second limit, so a repeat left running would show up in the count.
    loop.advance(6);
    EXPECT_EQ(actions.size(), count);
}

TEST_F(HotkeyTest, TheHiDPIToggleSwitchesTheDisplayUnderThePointerOrBeeps) {
    auto& s = make();
    settings->hidpiShortcut = KeyboardShortcut{4, 0x0900, "H"};
    s.syncRegistrations();
    // The pointer is on the built-in panel: its 1x twin of the same size.
    press(4, kCommand | kOption);
    ASSERT_EQ(switched.size(), 1u);
    // The requested mode must keep this width and differ in density.
    const auto current = display(1)->currentDisplayMode.get();
    ASSERT_TRUE(current);
    EXPECT_EQ(switched[0].second, 1u);
    EXPECT_EQ(switched[0].first.width, current->width);
    EXPECT_NE(switched[0].first.isHiDPI, current->isHiDPI);
    EXPECT_EQ(usage.actions().size(), 1u);
    EXPECT_EQ(usage.actions()[0].name, "resolution");
    EXPECT_TRUE(machine().events().ofKind("beep").empty());

    // Off every screen: a beep.
    machine().movePointer({-50000, -50000}, false);
    press(4, kCommand | kOption);
    EXPECT_EQ(switched.size(), 1u);
    EXPECT_EQ(machine().events().ofKind("beep").size(), 1u);
}

TEST(HiDPITwin, TheTwinOfAMode) {
    // Width and height are the size in points, and a HiDPI mode has twice as many pixels each way:
    // 1920 by 1080 becomes 3840 by 2160.
    const auto mode = [](int w, int h, double hz, bool hidpi) {
        DisplayMode m;
        m.width = w;
        m.height = h;
        m.pixelWidth = hidpi ? w * 2 : w;
        m.pixelHeight = hidpi ? h * 2 : h;
        m.refreshRate = hz;
        m.isHiDPI = hidpi;
        return m;
    };
    struct Case {
        const char* name;
        DisplayMode current;
        std::vector<DisplayMode> modes;
        std::optional<std::size_t> twin;  // index into modes
    };
    // A twin has the same size and the other density. Among those, a rate within 1 Hz beats a
    // faster one: for 60 Hz, 59.94 wins over 120. A rate of 0 means unknown and counts as a match
    // on either side, so for 60 Hz the mode with rate 0 wins over the one at 50.
    const Case cases[] = {
        {"within 1 Hz",
         mode(1920, 1080, 60, false),
         {mode(1920, 1080, 120, true), mode(1920, 1080, 59.94, true)},
         1},
        {"else the fastest",
         mode(1920, 1080, 60, false),
         {mode(1920, 1080, 100, true), mode(1920, 1080, 120, true)},
         1},
        {"the earliest of equal fastest",
         mode(1920, 1080, 60, false),
         {mode(1920, 1080, 120, true), mode(1920, 1080, 120, true)},
         0},
        {"unknown rate: the first",
         mode(1920, 1080, 0, false),
         {mode(1920, 1080, 120, true), mode(1920, 1080, 60, true)},
         0},
        {"a candidate of unknown rate",
         mode(1920, 1080, 60, true),
         {mode(1920, 1080, 50, false), mode(1920, 1080, 0, false)},
         1},
        {"the other density only",
         mode(1920, 1080, 60, true),
         {mode(1920, 1080, 60, true), mode(2560, 1440, 60, false)},
         std::nullopt},
        {"no modes", mode(1920, 1080, 60, true), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto twin = HotkeyService::hiDPITwin(c.current, c.modes);
        // Stops here on a mismatch, because the check below dereferences both optionals.
        ASSERT_EQ(twin.has_value(), c.twin.has_value()) << c.name;
        if (twin) {
            EXPECT_EQ(*twin, c.modes[*c.twin]) << c.name;
        }
    }
}
