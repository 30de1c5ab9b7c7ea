// The decisions behind the display headers and the panel's global rows: which rows show, the
// texts they carry, and the connection errors' timing on virtual time.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"
#include "LumarenApp/views/panel/sections/SectionModels.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"

namespace lumaren {
namespace {

// A SettingsDisplay holds three flags, in order: the app's own virtual display, built-in, and able
// to take volume. The rows triple reads combined brightness, combined volume, permission prompt.
TEST(SectionModels, SettingsRowsFollowThePhysicalDisplaysTheSettingAndTheTrust) {
    const SettingsDisplay builtin{false, true, false};
    const SettingsDisplay external{false, false, false};
    const SettingsDisplay speakers{false, false, true};
    const SettingsDisplay own{true, false, true};
    // Counting goes by physical displays. In "two with volume" there are three of them, so
    // brightness can be combined, and two of those have volume, so volume can be too. In "virtual
    // with volume" one physical display is left after the app's own is dropped, which is too few
    // for either row.
    const struct {
        const char* name;
        std::vector<SettingsDisplay> displays;
        bool volumeSliders;
        bool trusted;
        SettingsRows rows;
    } cases[] = {
        // One physical display and one of the app's own: no combined brightness.
        {"one plus virtual", {builtin, own}, true, true, {false, false, false}},
        // Volume sliders off: no combined volume, whatever the displays.
        {"sliders off", {speakers, speakers}, false, true, {true, false, false}},
        // A built-in and one external with volume: only one can be combined.
        {"one with volume", {builtin, speakers}, true, true, {true, false, false}},
        {"two with volume", {builtin, speakers, speakers}, true, true, {true, true, false}},
        // The app's own virtual display never counts, even with speakers.
        {"virtual with volume", {speakers, own}, true, true, {false, false, false}},
        {"untrusted", {builtin}, true, false, {false, false, true}},
        {"two plain", {builtin, external}, true, true, {true, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingsRows(c.displays, c.volumeSliders, c.trusted), c.rows) << c.name;
}

TEST(SectionModels, HeaderInsetsSizesAndVolumeRow) {
    const std::optional<std::string> none;
    // The first argument is the first display's UUID and the second the header's own. Equal ones
    // sit flush at 0; a different one gets 8, and so does a header while no first display is
    // known.
    EXPECT_EQ(header::topInset(std::string("A"), "A"), 0);
    EXPECT_EQ(header::topInset(std::string("A"), "B"), 8);
    EXPECT_EQ(header::topInset(none, "A"), 8);

    // A display without a current mode gives an empty text rather than "0×0".
    EXPECT_EQ(header::sizeText(std::nullopt), QString());
    DisplayMode mode;
    mode.width = 1512;
    mode.height = 982;
    // The separator is the multiplication sign U+00D7, not the letter x, so the expected text has
    // to go through fromUtf8.
    EXPECT_EQ(header::sizeText(mode), QString::fromUtf8("1512\u00d7982"));

    // The row needs both the setting and a display that supports volume; the four entries are the
    // whole truth table.
    const struct {
        bool setting, supported, shown;
    } volume[] = {
        {true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const auto& c : volume)
        EXPECT_EQ(header::volumeShown(c.setting, c.supported), c.shown) << c.setting << c.supported;

    // Without the disconnect primitive the chevron always shows, whatever the setting says.
    EXPECT_TRUE(header::chevronShown(false, true));
    EXPECT_TRUE(header::chevronShown(false, false));
    EXPECT_TRUE(header::chevronShown(true, false));
    // The chevron gives way to the switch in this one case: the primitive is there and the
    // switches are chosen.
    EXPECT_FALSE(header::chevronShown(true, true));
}

TEST(SectionModels, HeaderAccessibilityLabels) {
    platform::ManualMainLoop loop;
    // The third member is the text lookup. Left empty, the keys themselves serve as the English
    // texts, which is what the labels below expect.
    const RowContext context{&loop, nullptr, {}};
    const struct {
        const char* name;
        bool main, expanded;
        const char* label;
    } cases[] = {
        {"Built-in Retina Display", true, false,
         "Display: Built-in Retina Display, main display, collapsed"},
        {"LG 4K", false, false, "Display: LG 4K, collapsed"},
        {"LG 4K", false, true, "Display: LG 4K, expanded"},
        {"Studio", true, true, "Display: Studio, main display, expanded"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header::accessibilityLabel(context, c.name, c.main, c.expanded).toStdString(),
                  c.label);
    // Each piece is looked up on its own.
    const RowContext german{&loop, nullptr, [](const std::string& key) {
                                // The key still holds its %s, so the lookup has to come before the
                                // name is filled in. A lookup of the finished "Display: LG" would
                                // find nothing here.
                                if (key == "Display: %s") return std::string("Bildschirm: %s");
                                if (key == ", collapsed") return std::string(", eingeklappt");
                                // A key without a translation comes back unchanged, so one missing
                                // piece leaves the rest of the label translated.
                                return key;
                            }};
    EXPECT_EQ(header::accessibilityLabel(german, "LG", false, false).toStdString(),
              "Bildschirm: LG, eingeklappt");
}

TEST(SectionModels, HeaderToggleIsOneAssignmentAndTouchesOnlyItsDisplay) {
    PanelSectionState state;
    // Display 7 is expanded beforehand, so that a toggle of 3 which replaced the whole set would
    // show.
    state.expandedDisplayIDs = {7};
    int assignments = 0;
    // Counts the notifications. A toggle that first cleared the set and then filled it would be
    // heard more than once.
    auto c = state.expandedDisplayIDs.didChange.connect([&](const auto&) { ++assignments; });
    // The set goes from {7} to {3, 7} and, with the second toggle, back to {7}: two toggles, two
    // notifications.
    header::toggleExpanded(state, 3);
    EXPECT_EQ(state.expandedDisplayIDs.get(), (PanelSectionState::DisplaySet{3, 7}));
    header::toggleExpanded(state, 3);
    EXPECT_EQ(state.expandedDisplayIDs.get(), (PanelSectionState::DisplaySet{7}));
    EXPECT_EQ(assignments, 2);
}

TEST(SectionModels, WhichEffectButtonsShow) {
    // Reduces the buttons to their glyphs, so that one comparison checks both which buttons show
    // and their order.
    const auto glyphs = [](const EffectsState& s) {
        std::vector<EffectGlyph> out;
        for (const auto& b : effectButtons(s)) out.push_back(b.glyph);
        return out;
    };
    using G = EffectGlyph;
    // The first three flags of an EffectsState say whether dark mode, Night Shift and True Tone
    // are available. The flags for what is on are left out here, since they have no say in which
    // buttons show.
    const struct {
        const char* name;
        EffectsState state;
        std::vector<G> shown;
    } cases[] = {
        {"all", {true, true, true}, {G::darkMode, G::nightShift, G::trueTone}},
        {"only True Tone", {false, false, true}, {G::trueTone}},
        {"no dark mode", {false, true, true}, {G::nightShift, G::trueTone}},
        {"none", {false, false, false}, {}},
        {"dark only", {true, false, false}, {G::darkMode}},
    };
    for (const auto& c : cases) EXPECT_EQ(glyphs(c.state), c.shown) << c.name;

    // The last three flags say what is on, in the same order as the availability: dark mode and
    // True Tone are on, Night Shift is off.
    const auto on = effectButtons({true, true, true, true, false, true});
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].label, "Dark Mode");
    EXPECT_TRUE(on[0].isOn);
    // Dark mode's colours when on are fixed, a black icon on white, while the other two buttons
    // take a tint from the theme they are resolved with.
    EXPECT_EQ(on[0].onFill.resolve(Theme{}), QColor(Qt::white));
    EXPECT_EQ(on[0].onIcon.resolve(Theme{}), QColor(Qt::black));
    EXPECT_EQ(on[1].label, "Night Shift");
    EXPECT_FALSE(on[1].isOn);
    // The fill for the on state is filled in even though Night Shift is off, so a button's look
    // can be read without regard to its state.
    EXPECT_EQ(on[1].onFill.resolve(Theme{}), Theme{}.tint(Theme::Tint::orange));
    EXPECT_EQ(on[2].label, "True Tone");
    // Resolved with the dark theme this time: the look holds a tint to be resolved, not a colour
    // settled when the button was made.
    EXPECT_EQ(on[2].onFill.resolve(Theme{true}), Theme{true}.tint(Theme::Tint::blue));
}

TEST(SectionModels, KeepAwakeCaptionIsUntilAndTheLocalesShortTime) {
    platform::ManualMainLoop loop;
    const RowContext context{&loop, nullptr, {}};
    // Keep-awake without an end has no time to show, so the caption is empty.
    EXPECT_EQ(keepawake::caption(context, std::nullopt), QString());
    const double until = 1'800'000'000.0;
    for (const auto& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::German, QLocale::Germany)}) {
        // The expected time is converted through the machine's local time zone, as the caption's
        // is, so the test holds in any zone.
        const auto time = QDateTime::fromSecsSinceEpoch(1'800'000'000).time();
        EXPECT_EQ(keepawake::caption(context, until, locale),
                  "Until " + locale.toString(time, QLocale::ShortFormat))
            << locale.name().toStdString();
    }
    // The C locale's short format has seconds; the caption keeps hours and minutes.
    const auto time = QDateTime::fromSecsSinceEpoch(1'800'000'000).time();
    EXPECT_EQ(keepawake::caption(context, until, QLocale::c()),
              "Until " + time.toString(QStringLiteral("HH:mm")));
    // Only while on does the chosen duration carry the checkmark.
    EXPECT_FALSE(keepawake::isSelected(false, KeepAwakeDuration::hour1, KeepAwakeDuration::hour1));
    EXPECT_TRUE(keepawake::isSelected(true, KeepAwakeDuration::hour1, KeepAwakeDuration::hour1));
    EXPECT_FALSE(keepawake::isSelected(true, KeepAwakeDuration::hour1, KeepAwakeDuration::hours2));
}

TEST(SectionModels, ReconnectStyleAndSizeText) {
    // The first argument is whether the connection switches are chosen, the second whether there
    // is a display to reconnect. The switches win even with an empty list; without them, the
    // second argument decides between plain rows and nothing.
    EXPECT_EQ(reconnectStyle(true, false), ReconnectStyle::switches);
    EXPECT_EQ(reconnectStyle(true, true), ReconnectStyle::switches);
    EXPECT_EQ(reconnectStyle(false, true), ReconnectStyle::plain);
    EXPECT_EQ(reconnectStyle(false, false), ReconnectStyle::nothing);
    DisconnectedDisplay record{.uuid = "U", .name = "LG", .width = 2560, .height = 1440};
    EXPECT_EQ(recordSizeText(record), QString::fromUtf8("2560\u00d71440"));
}

struct ConnectionErrorsTest : ::testing::Test {
    platform::ManualMainLoop loop;
    // Declared after the loop it is built on, so it is also destroyed before it.
    ConnectionErrors errors{loop};
    std::optional<std::string> at(const std::string& uuid) { return errors.message(uuid); }
};

TEST_F(ConnectionErrorsTest, ATextStaysThreeSecondsUnderItsOwnDisplay) {
    errors.show("Display not found.", "A");
    errors.show("Display configuration timed out.", "B");
    EXPECT_EQ(at("A"), "Display not found.");
    EXPECT_EQ(at("B"), "Display configuration timed out.");
    // Just short of three seconds both texts still stand; the next millisecond reaches the limit
    // exactly and takes both away.
    loop.advance(2.999);
    EXPECT_TRUE(at("A"));
    loop.advance(0.001);
    EXPECT_FALSE(at("A"));
    EXPECT_FALSE(at("B"));
}

TEST_F(ConnectionErrorsTest, ALaterTextLastsItsOwnThreeSecondsEvenWhenEqual) {
    // Run once with an equal second text and once with a different one. Comparing texts to tell
    // whose timer came due would fail the equal case.
    for (const char* second : {"Display not found.", "Display configuration timed out."}) {
        errors.show("Display not found.", "A");
        loop.advance(2);
        // Shown at 2 s. The first timer is due at 3 s, the check comes at 3.5 s, and the second
        // text's own end is at 5 s.
        errors.show(second, "A");
        // The first timer comes due: the second text is not its own, equal or not.
        loop.advance(1.5);
        EXPECT_EQ(at("A"), second) << second;
        loop.advance(1.5);
        EXPECT_FALSE(at("A")) << second;
    }
}

TEST_F(ConnectionErrorsTest, RemovingATextDisarmsItsTimer) {
    errors.show("Display not found.", "A");
    loop.advance(1);
    errors.remove("A");
    EXPECT_FALSE(at("A"));
    // The same text again at 1 s. The old timer would have come due at 3 s, the check comes at 3.5
    // s, and the new text ends at 4 s.
    errors.show("Display not found.", "A");
    loop.advance(2.5);  // the removed text's timer passes
    EXPECT_TRUE(at("A"));
    loop.advance(0.5);
    EXPECT_FALSE(at("A"));
}

// Builds SettingsTrust over the simulated machine, with callbacks that log into calls, so a test
// can check both what was asked of the system and in which order.
struct TrustTest : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    platform::NotificationCenter notifications{loop};
    std::vector<std::string> calls;
    std::unique_ptr<SettingsTrust> trust;

    // May be called again within a test: the new object is fully built, and has read the trust,
    // before the assignment destroys the previous one.
    void make() {
        trust = std::make_unique<SettingsTrust>(SettingsTrust::Dependencies{
            loop, notifications, machine.workspace(),
            [this] { return machine.input().isTrusted(); }, [this] { calls.push_back("start"); },
            [this] { calls.push_back("stop"); }, [this] { calls.push_back("request"); }});
    }
    // The trust goes first, while the loop, the machine and the notifications it refers to still
    // stand, and before the clock is shut down.
    void TearDown() override {
        trust.reset();
        loop.manualClock().shutdown();
    }
};

TEST_F(TrustTest, ReadAgainOnlyOnPanelOpenAndActivation) {
    machine.setTrusted(false);
    make();
    EXPECT_FALSE(trust->isTrusted());
    machine.setTrusted(true);
    // Lets anything the change might have queued run, so that the unchanged value below is not
    // just a delivery still waiting.
    loop.runUntilIdle();
    // Granting alone changes nothing shown until the panel opens.
    EXPECT_FALSE(trust->isTrusted());
    notifications.post(SettingsTrust::kPanelDidOpen);
    EXPECT_TRUE(trust->isTrusted());
    // Gaining trust starts the tap once; the reading at creation, which found no trust, started
    // nothing.
    EXPECT_EQ(calls, std::vector<std::string>{"start"});
    machine.setTrusted(false);
    // Unlike the post above, the activation arrives through the loop, so it has to run before the
    // result is read.
    machine.activate();
    loop.runUntilIdle();
    EXPECT_FALSE(trust->isTrusted());
    // Already trusted at creation: the prompt never shows.
    machine.setTrusted(true);
    // No panel opening and no activation follow: the true value can come only from the reading
    // made at creation.
    make();
    EXPECT_TRUE(trust->isTrusted());
}

TEST_F(TrustTest, ThePromptsSwitchGoesBackOffWhenTheUserReturnsWithoutGranting) {
    machine.setTrusted(false);
    make();
    trust->setRequesting(true);
    EXPECT_EQ(calls, std::vector<std::string>{"request"});
    EXPECT_TRUE(trust->requesting());
    // Coming back to the app reads the trust again. It is still missing, so the pending request is
    // dropped and the switch goes off.
    machine.activate();
    loop.runUntilIdle();
    EXPECT_FALSE(trust->requesting());
    EXPECT_FALSE(trust->isTrusted());
    // Granted this time: the switch is on, the tap armed and the prompt goes.
    trust->setRequesting(true);
    machine.setTrusted(true);
    machine.activate();
    loop.runUntilIdle();
    EXPECT_TRUE(trust->isTrusted());
    // One "request" for each time the switch was turned on, and a single "start", from the return
    // that found the trust granted.
    EXPECT_EQ(calls, (std::vector<std::string>{"request", "request", "start"}));
    // With the trust granted, turning the switch off stops the tap instead of merely withdrawing a
    // request.
    trust->setRequesting(false);
    EXPECT_EQ(calls.back(), "stop");
}

}  // namespace
}  // namespace lumaren
