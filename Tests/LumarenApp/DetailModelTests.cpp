// The decisions of the input, colour-profile and volume views, on the simulated machine with
// this machine on the 4K's USB-C input (0x1B): names and captions, switching behind a pending
// entry, self-clearing failure texts, the profile head and its debounce, the volume rows.
#include <gtest/gtest.h>

#include "LumarenApp/DetailTestSupport.hpp"
#include "LumarenApp/views/settings/InputPickerModel.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren::detailtest {
namespace {

using Rows = std::vector<InputBodyModel::Row>;

// Drives the models through choose, select, edit and the steps, and checks both ends: the values a
// model shows, and what reached the simulated monitor according to inputTraffic, volumeWrites and
// countEvents. Time is virtual, so delayed work waits for loop.advance, and moving a check across
// an advance tests a different moment. Models in one test share the fixture's services, so a read
// begun by one can show in another. Display 2, ext4k and k4K all stand for the 4K monitor.
TEST(InputLabel, NamesAKnownInputElseItsCode) {
    const std::vector<std::pair<std::uint16_t, std::string>> cases{
        {0x1B, "USB-C"},      {0x11, "HDMI 1"},     {0x0F, "DisplayPort 1"},
        {0x05, "Input 0x05"}, {0x0C, "Input 0x0C"}, {0x1234, "Input 0x1234"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(inputLabel(code), text) << code;
    // One localizable text with the formatted code as its argument.
    EXPECT_EQ(
        inputLabel(0x05,
                   [](const std::string& key) { return key == "Input %@" ? "Eingang %@" : key; }),
        "Eingang 0x05");
}

using InputModels = DetailFixture;

TEST_F(InputModels, TheCaptionSaysWhatASwitchDoes) {
    auto body = inputBody();
    struct Case {
        const char* what;
        bool macKnown;
        std::vector<std::string> unplugged;
        const char* caption;
    };
    // The order matters, because the cases share one machine and nothing is plugged in again:
    // unplugging ext1080 leaves two displays, and unplugging int after it leaves the 4K alone.
    const std::vector<Case> cases{
        {"nothing known", false, {}, InputBodyModel::kUnknown},
        {"three displays", true, {}, InputBodyModel::kDisconnects},
        {"two displays", true, {"ext1080"}, InputBodyModel::kDisconnects},
        {"the only display", true, {"int"}, InputBodyModel::kOnlyDisplay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.macKnown)
            inputs->setMacInput(0x1B, k4K, false);
        else
            inputs->clearMacInput(k4K);
        for (const auto& key : c.unplugged) ASSERT_TRUE(machine().unplug(key));
        loop.advance(1);
        EXPECT_EQ(body->caption(), c.caption);
    }
    // A display that is not active (asleep, dark) is never "the only display".
    auto other = std::make_shared<InputBodyModel>(
        loop, inputs, display(2), &state,
        InputListEnvironment{{}, [](platform::DisplayID) { return false; }, [] { return 1u; }});
    // This environment counts one display but reports the 4K as not active; the count of 1 alone
    // would have given kOnlyDisplay.
    EXPECT_EQ(other->caption(), InputBodyModel::kDisconnects);
    // No reconnect row brings back a display gone to another input: the caption says so.
    EXPECT_EQ(std::string(InputBodyModel::kDisconnects),
              "Another input disconnects this display. Switch it back with the monitor's own "
              "buttons.");
}

// With no entry for this monitor, choose records the tapped code as this machine's input instead
// of switching to it. The monitor is neither read nor written, and no displays are refreshed.
TEST_F(InputModels, WithoutAMacInputATapOnlyMarks) {
    auto body = inputBody();
    EXPECT_EQ(body->caption(), InputBodyModel::kUnknown);
    const auto before = body->rows();
    ASSERT_EQ(before.size(), 5u);
    for (const auto& r : before) EXPECT_FALSE(r.selected || r.pending) << r.label;
    // The input tests below rely on these positions: row 2 is HDMI 1, row 4 is USB-C.
    EXPECT_EQ(before[2].label, "HDMI 1");
    EXPECT_EQ(before[4].label, "USB-C");

    body->choose(0x11);
    EXPECT_FALSE(body->pending());
    loop.advance(2);
    EXPECT_TRUE(inputTraffic().empty());
    EXPECT_EQ(inputs->macInput->at(k4K), 0x11);
    EXPECT_TRUE(body->showsChooseAgain());
    EXPECT_TRUE(body->rows()[2].selected);
    EXPECT_EQ(displayRefreshes, 0);

    // "Choose Again" forgets it: the next tap records anew.
    body->chooseAgain();
    EXPECT_FALSE(inputs->macInput->count(k4K));
    EXPECT_FALSE(body->showsChooseAgain());
    EXPECT_EQ(body->caption(), InputBodyModel::kUnknown);
    EXPECT_EQ(defaults->object(InputSwitchService::kMacInputKey), nlohmann::json::object());
}

// choose marks the row as pending before it returns, and the answer arrives later on the loop.
// changed fires once for each of these two steps; the ignored taps in between raise nothing. The
// 17 in the traffic is 0x11 in decimal.
TEST_F(InputModels, HDMI1IsWrittenOnceBehindASpinnerAndTheDisplayLeaves) {
    inputs->setMacInput(0x1B, k4K, false);
    auto body = inputBody();
    int changes = 0;
    auto counted = body->changed.connect([&] { ++changes; });

    body->choose(0x11);
    EXPECT_EQ(body->pending(), 0x11);
    EXPECT_TRUE(body->rows()[2].pending);
    EXPECT_TRUE(body->rows()[4].selected);  // the checkmark stays on this machine's input
    // A second tap while the switch runs, on any row, does nothing.
    body->choose(0x0F);
    body->choose(0x11);
    loop.advance(0.5);
    EXPECT_FALSE(body->pending());
    // The write, and the monitor's input read back after it.
    EXPECT_EQ(inputTraffic(), (std::vector<std::string>{"get", "set 17", "get"}));
    EXPECT_EQ(displayRefreshes, 1);
    EXPECT_FALSE(body->message());
    EXPECT_TRUE(body->rows()[4].selected);
    EXPECT_EQ(changes, 2);

    // The display goes about 3 seconds after the tap: 0.5 + 2.4 = 2.9 is too early, 0.2 more makes
    // 3.1.
    loop.advance(2.4);
    EXPECT_EQ(countEvents("display.leave"), 0u);
    loop.advance(0.2);
    EXPECT_EQ(countEvents("display.leave"), 1u);
}

// Both failures give the same text, so the text alone cannot tell whose timer is running out. A
// timer that cleared any equal text would remove the second message 3 seconds after the first.
TEST_F(InputModels, AFailureShowsItsTextForThreeSecondsAndEqualTextsEachKeepTheirOwn) {
    inputs->setMacInput(0x1B, k4K, false);
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
    auto body = inputBody();
    const std::string failed = "The monitor did not take the input change.";

    // A muted monitor takes its time to fail: wait for the answer on the virtual clock.
    const auto answered = [&] {
        // The 1000 steps of 0.01 cap the wait at 10 seconds, so a switch that never ends fails the
        // checks and does not hang. The small step dates the answer to within 0.01, inside the
        // margins of 0.05 and 0.1 used below.
        for (int i = 0; i < 1000 && body->pending(); ++i) loop.advance(0.01);
        return loop.clock().uptime();
    };
    body->choose(0x11);
    const double first = answered();
    ASSERT_EQ(body->message(), failed);
    EXPECT_EQ(displayRefreshes, 1);
    loop.advance(0.5);
    body->choose(0x12);
    const double second = answered();
    ASSERT_EQ(body->message(), failed);
    ASSERT_LT(second - first, 3);
    // The first text's timer passes without clearing the second.
    loop.advance(first + 3.05 - loop.clock().uptime());
    EXPECT_EQ(body->message(), failed);
    // second is a point in time and advance takes a duration, hence the subtraction. The checks at
    // 2.9 and 3.1 seconds after the second failure enclose its 3 second limit.
    loop.advance(second + 2.9 - loop.clock().uptime());
    EXPECT_EQ(body->message(), failed);
    loop.advance(0.2);
    EXPECT_FALSE(body->message());
    EXPECT_EQ(displayRefreshes, 2);
}

// After the switch the monitor reports HDMI 1 while this machine is still on USB-C. If that
// reading were taken as this machine's input, the subtitle and the checkmark would move to the
// wrong entry. Being the only active display, the 4K also does not leave.
TEST_F(InputModels, TheOnlyActiveDisplayKeepsThisMachinesInputThroughASwitchAndReopening) {
    ASSERT_TRUE(machine().unplug("int"));
    ASSERT_TRUE(machine().unplug("ext1080"));
    loop.advance(1);
    platform::NotificationCenter center(loop);
    auto head = std::make_shared<InputHeadModel>(loop, &center, inputs, display(2));
    head->appeared();
    loop.advance(1);
    ASSERT_EQ(head->subtitle(), "USB-C");

    auto body = inputBody();
    EXPECT_EQ(body->caption(), InputBodyModel::kOnlyDisplay);
    body->choose(0x11);
    loop.advance(4);
    EXPECT_EQ(countEvents("display.leave"), 0u);
    // The panel opens again: the monitor reads HDMI 1, the input it was sent to.
    center.post("lumaren.panelDidOpen");
    loop.advance(1);
    // One get comes from the head's appearance, then get, set and get from the switch, and the
    // last get from the reopened panel.
    EXPECT_EQ(inputTraffic(), (std::vector<std::string>{"get", "get", "set 17", "get", "get"}));
    EXPECT_EQ(head->subtitle(), "USB-C");
    EXPECT_EQ(inputs->macInput->at(k4K), 0x1B);
    EXPECT_TRUE(body->rows()[4].selected);
}

// While the monitor is first asked which input this machine is on, the panel's list and the
// settings row say they are reading; only a read that got no answer says it could not read.
TEST_F(InputModels, WhileTheFirstReadIsUnderWayTheRowsSayTheyAreReading) {
    service->refreshBrightness(display(2), false).detach(loop);
    loop.advance(1);  // DDC/CI is known to work: the rows show
    auto body = inputBody();
    auto picker = std::make_shared<InputPickerModel>(loop, inputs, display(2), inputEnvironment());
    ASSERT_TRUE(body->isShown());
    ASSERT_TRUE(picker->isShown());
    struct Case {
        const char* what;
        const char* fault;
        std::uint16_t known;  // 0: the read gets no answer
    };
    for (const auto& c : {Case{"a monitor that answers late", "ddc.latency@ext4k=500", 0x1B},
                          Case{"a monitor asleep", "ddc.mute@ext4k", 0}}) {
        SCOPED_TRACE(c.what);
        // The first case ends with 0x1B known; without this the second would not start from an
        // unknown input.
        inputs->clearMacInput(k4K);
        ASSERT_TRUE(machine().setFault(c.fault));
        picker->appeared();  // the settings row came into view: the monitor is asked
        loop.advance(0.1);
        EXPECT_EQ(picker->detail(), InputPickerModel::kReadingInput);
        EXPECT_FALSE(picker->isEnabled());
        // The picker started the read, and the list shows it as well because both use the same
        // inputs service.
        EXPECT_EQ(body->caption(), InputBodyModel::kReadingInput);
        loop.advance(3);
        // The fault has to last until the read has given up. Cleared sooner, the muted monitor
        // could still answer, and the second case would end with a known input.
        machine().clearFault("all");
        loop.advance(2);  // and the monitor's input list, read after it
        if (c.known) {
            EXPECT_EQ(picker->value(), c.known);
            EXPECT_EQ(picker->detail(), InputPickerModel::kDisconnects);
            EXPECT_EQ(body->caption(), InputBodyModel::kDisconnects);
        } else {
            EXPECT_EQ(picker->value(), std::nullopt);
            EXPECT_EQ(picker->detail(), InputPickerModel::kUnknown);
            EXPECT_EQ(body->caption(), InputBodyModel::kUnknown);
        }
        EXPECT_TRUE(picker->isEnabled());
    }
}

TEST_F(InputModels, OpeningTheListLooksForItOncePerOpening) {
    using Set = PanelSectionState::DisplaySet;
    state.inputOpenIDs = Set{2};
    auto body = inputBody();
    std::vector<bool> reading;
    // Records at each change of the set whether the 4K is being read, so a single read leaves
    // exactly true, then false.
    auto watch = inputs->reading.didChange.connect(
        [&](const auto& set) { reading.push_back(set.count(k4K) > 0); });
    loop.advance(1);
    EXPECT_TRUE(reading.empty());  // shown already open: no read
    // Closing and reopening 2 counts as one opening. Adding 3 keeps 2 open, so that change starts
    // no second read.
    state.inputOpenIDs = Set{};
    state.inputOpenIDs = Set{2};
    state.inputOpenIDs = Set{2, 3};
    loop.advance(1);
    EXPECT_EQ(reading, (std::vector<bool>{true, false}));
}

// The colour group's head, on the simulated machine and in the demonstration mode.
using ProfileModels = DetailFixture;

TEST_F(ProfileModels, TheHeadNamesThePresetElseTheProfile) {
    using Head = DisplayProfileController::Head;
    struct Case {
        const char* what;
        platform::DisplayID display;
        bool demo;
        bool reload;
        Head head;
        std::size_t presets;
    };
    // Without a reload the real sources give a generic label and an empty name. The demonstration
    // has its presets from construction on, which is why its built-in case passes without
    // reloading.
    const std::vector<Case> cases{
        {"before the first load", 1, false, false, {"paintpalette.fill", "Color Profile", ""}, 0},
        {"built-in with presets", 1, false, true, {"camera.filters", "Preset", "Standard"}, 4},
        {"external, no presets",
         2,
         false,
         true,
         {"paintpalette.fill", "Color Profile", profiles->currentColorSpaceName(2)},
         0},
        {"demo built-in",
         1,
         true,
         false,
         {"camera.filters", "Preset", "Apple XDR Display (P3-1600 nits)"},
         2},
        {"demo external",
         2,
         true,
         true,
         {"paintpalette.fill", "Color Profile", "sRGB IEC61966-2.1"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayProfileController controller(display(c.display), profileSources(c.demo));
        if (c.reload) controller.reload();
        EXPECT_EQ(controller.head(), c.head);
        EXPECT_EQ(controller.presets->size(), c.presets);
        EXPECT_EQ(controller.showsPresets(), c.presets > 0);
    }
    // The external case takes its expected name from this same call, so two empty strings would
    // match there unnoticed.
    EXPECT_NE(profiles->currentColorSpaceName(2), "");

    // Presets but none active: the profile's name and list.
    ASSERT_TRUE(machine().selectPreset("int", 4));  // "Web": not valid, not listed
    DisplayProfileController controller(display(1), profileSources());
    controller.reload();
    EXPECT_EQ(controller.presets->size(), 4u);
    // The active index is the machine's own and is kept even when no listed preset has it. With 4
    // matching no entry, the head falls back to the profile.
    EXPECT_EQ(controller.activePresetIndex.get(), 4);
    EXPECT_EQ(controller.head().label, "Color Profile");
}

TEST_F(ProfileModels, APickActivatesThePresetAndShowsItAtOnce) {
    DisplayProfileController controller(display(1), profileSources());
    controller.reload();
    const auto list = controller.presets.get();
    ASSERT_EQ(list.size(), 4u);

    controller.select(list[0]);  // active already: nothing sent, nothing reported
    EXPECT_EQ(countEvents("preset.activate"), 0u);
    EXPECT_TRUE(usage.actions().empty());

    // Taken before the pick because the usage record carries the time. No advance comes between
    // the pick and its checks, so select has to update the head before it returns.
    const double since = loop.clock().uptime();
    controller.select(list[2]);
    EXPECT_EQ(countEvents("preset.activate"), 1u);
    EXPECT_EQ(controller.head(),
              (DisplayProfileController::Head{"camera.filters", "Preset", "Photo"}));
    EXPECT_EQ(controller.activePresetIndex.get(), 2);
    ASSERT_EQ(usage.actions().size(), 1u);
    EXPECT_EQ(usage.actions()[0],
              (lumaren::testing::RecordingUsageEvents::Action{"reference_preset", true, since}));

    // Refused: the list and head stay as they were.
    ASSERT_TRUE(machine().setFault("panel=absent"));
    DisplayPresetService gone({.panel = machine().panelPrefs(), .clock = loop.clock()});
    // The state is filled in by hand, as this controller never reloads. The refused pick leaves it
    // alone but is still reported, with success false, whereas picking the active preset reports
    // nothing.
    DisplayProfileController refused(display(1), {loop, {}, &gone, &usage, false});
    refused.presets = list;
    refused.activePresetIndex = std::int64_t{2};
    refused.presetName = "Photo";
    refused.select(list[1]);
    EXPECT_EQ(refused.presetName.get(), "Photo");
    EXPECT_EQ(usage.actions().back().success, false);
}

TEST_F(ProfileModels, ABurstOfScreenChangesReadsTheNameOnceAfterTheLast) {
    int reads = 0;
    DisplayProfileSources sources = profileSources();
    sources.colorSpaceName = [&](platform::DisplayID) {
        ++reads;
        return std::string("Read ") + std::to_string(reads);
    };
    DisplayProfileController controller(display(1), sources);
    controller.reload();
    ASSERT_EQ(reads, 1);
    auto observed =
        machine().screens().observeParameters(loop, [&] { controller.screenParametersChanged(); });
    // A baseline, since other motions may already be running. The waiting read adds one to the
    // count until it is done, so code that waits for rest does not look too early.
    const auto resting = platform::Motion::running();
    // The switches are on the 4K while the controller shows display 1, so a change on another
    // screen also makes it wait and read again.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(machine().switchHDR("ext4k", i % 2 == 0));
        loop.advance(0.3);
    }
    EXPECT_EQ(reads, 1);
    // That makes 0.75 seconds after the last change and 1.65 after the first, and the name is
    // still unread.
    loop.advance(0.45);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(platform::Motion::running(), resting + 1) << "not at rest before the name is read";
    loop.advance(3);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(platform::Motion::running(), resting);
    EXPECT_EQ(controller.activeProfileName.get(), "Read 2");
    EXPECT_EQ(controller.presetName.get(), "Standard");  // presets not read again
}

// The volume rows over the real volume service.
using VolumeModels = DetailFixture;

// One step is 6.25. From 3 it would end below 0 and from 97 above 100, so both stop at the limits,
// and the row shows the clamped value, not its own sum.
TEST_F(VolumeModels, StepsAreClampedBySetVolume) {
    auto monitor = display(2);
    monitor->volumeSupported = true;
    VolumeSliderModel row(monitor, setVolume(), &usage);
    struct Case {
        double from;
        bool up;
        double to;
    };
    for (const auto& c : {Case{3, false, 0}, Case{97, true, 100}, Case{50, true, 56.25}}) {
        volume->setVolume(c.from, monitor);
        loop.advance(1);
        c.up ? row.stepUp() : row.stepDown();
        EXPECT_EQ(monitor->volume.get(), c.to) << c.from;
        EXPECT_EQ(row.localVolume(), c.to);
    }
    EXPECT_EQ(volumeSettings(), 0u);  // steps report nothing
}

// A difference of 0.05 from the shown value is ignored and one of 0.2 is followed in full.
TEST_F(VolumeModels, TheRowFollowsTheDisplayExceptForTinyChanges) {
    auto monitor = display(2);
    monitor->volume = 30;
    VolumeSliderModel row(monitor, setVolume(), &usage);
    EXPECT_EQ(row.localVolume(), 30);
    monitor->volume = 30.05;
    EXPECT_EQ(row.localVolume(), 30);
    monitor->volume = 30.2;
    EXPECT_EQ(row.localVolume(), 30.2);

    struct Case {
        double value;
        const char* shown;
        std::int64_t reported;
    };
    // The shown text cuts fractions off and the reported number rounds them: 49.5 shows 49% and
    // reports 50. The report is made when the edit ends.
    for (const auto& c : {Case{49.9, "49%", 50}, Case{49.5, "49%", 50}, Case{50.7, "50%", 51},
                          Case{0, "0%", 0}, Case{100, "100%", 100}}) {
        row.beginEditing();
        row.edit(c.value);
        EXPECT_EQ(row.accessibilityValue(), c.shown);
        row.endEditing();
        EXPECT_EQ(std::get<std::int64_t>(usage.settings().back().value), c.reported);
        EXPECT_EQ(usage.settings().back().key, "volume");
    }
}

TEST_F(VolumeModels, ADragWritesIgnoresOutsideChangesAndRewritesTheFinalValue) {
    auto monitor = display(2);
    monitor->volumeSupported = true;
    VolumeSliderModel row(monitor, setVolume(), &usage);
    row.beginEditing();
    for (double v : {32.0, 36.0, 41.0}) {
        row.edit(v);
        loop.advance(0.2);
    }
    // The volume key moves the display meanwhile: the slider holds.
    volume->setVolume(10, monitor);
    EXPECT_EQ(row.localVolume(), 41);
    loop.advance(0.2);
    // No time passes between this edit and the end of the drag, so 44 has to reach the monitor
    // although no further edit follows.
    row.edit(44);
    row.endEditing();
    loop.advance(1);
    const auto written = volumeWrites(2);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), 32);
    EXPECT_EQ(written.back(), 44);
    EXPECT_EQ(monitor->volume.get(), 44);
    EXPECT_FALSE(row.isDragging());

    // A key, wheel or track change comes as one edit of its own and is applied.
    row.beginEditing();
    row.edit(20);
    row.endEditing();
    loop.advance(1);
    EXPECT_EQ(volumeWrites(2).back(), 20);
}

// The volumes, 60 on the 1080 and 20 on the 4K, go into the world before the base SetUp, so the
// machine starts with them. refreshVolume then asks each monitor, and the advance gives the
// answers time to arrive.
struct TwoSpeakers : DetailFixture {
    void SetUp() override {
        speakersOn1080(60);
        world.findKey("ext4k")->i2c->monitor->vcp[0x62].current = 20;
        DetailFixture::SetUp();
        for (platform::DisplayID id : {2u, 3u}) {
            volume->refreshVolume(display(id));
        }
        loop.advance(1);
    }
    DisplayList externals() { return {display(2), display(3)}; }
};

TEST_F(TwoSpeakers, TheCombinedSliderShowsTheMeanAndStepsBothFromIt) {
    ASSERT_TRUE(display(2)->volumeSupported.get());
    ASSERT_TRUE(display(3)->volumeSupported.get());
    CombinedVolumeModel combined(externals(), setVolume(), &usage);
    EXPECT_EQ(combined.localVolume(), 40);
    // The slider starts at (20 + 60) / 2 = 40. A step sets both displays to 46.25 and gives up the
    // distance between them: they do not become 26.25 and 66.25. The monitors receive whole
    // numbers, here 46.
    combined.stepUp();
    EXPECT_EQ(combined.localVolume(), 46.25);
    EXPECT_EQ(display(2)->volume.get(), 46.25);
    EXPECT_EQ(display(3)->volume.get(), 46.25);
    loop.advance(1);
    EXPECT_EQ(volumeWrites(2).back(), 46);
    EXPECT_EQ(volumeWrites(3).back(), 46);

    // It follows any change, however small.
    display(3)->volume = 46.3;
    // This is (46.25 + 46.3) / 2; a single row would have ignored a change of 0.05.
    EXPECT_DOUBLE_EQ(combined.localVolume(), 46.275);

    // A drag moves both; an outside change meanwhile does not move the slider.
    combined.beginEditing();
    combined.edit(70);
    volume->setVolume(5, display(2));
    EXPECT_EQ(combined.localVolume(), 70);
    combined.endEditing();
    loop.advance(1);
    EXPECT_EQ(volumeWrites(2).back(), 70);
    EXPECT_EQ(volumeWrites(3).back(), 70);
    EXPECT_EQ(usage.settings().back().key, "combined_volume");
}

TEST_F(TwoSpeakers, WhenTheCombinedBlockShows) {
    auto builtin = display(1);
    // Set so that the built-in display is left out for being built in, not for want of a volume
    // control.
    builtin->volumeSupported = true;
    struct Case {
        const char* what;
        DisplayList displays;
        bool combined, sliders, shown;
    };
    const std::vector<Case> cases{
        {"two speakers", externals(), true, true, true},
        {"combined off", externals(), false, true, false},
        {"sliders off", externals(), true, false, false},
        {"one speaker", {display(2)}, true, true, false},
        {"the other is built in", {builtin, display(2)}, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CombinedVolumeModel::isShown(c.displays, c.combined, c.sliders), c.shown)
            << c.what;
}

// With no speaker to average, the slider starts at 0. Steps and drags then change its own value
// and send no write.
TEST_F(VolumeModels, ACombinedSliderWithoutSpeakersMovesOnlyItself) {
    CombinedVolumeModel combined({display(2), display(3)}, setVolume(), &usage);
    EXPECT_EQ(combined.localVolume(), 0);
    combined.stepUp();
    EXPECT_EQ(combined.localVolume(), 6.25);
    combined.beginEditing();
    combined.edit(30);
    combined.endEditing();
    loop.advance(1);
    EXPECT_TRUE(volumeWrites(2).empty());
    EXPECT_EQ(display(2)->volume.get(), 0);
}

}  // namespace
}  // namespace lumaren::detailtest
