// The colour views' models on the virtual clock: the screen colour picker against the sim's
// sampler and pasteboard, the colour-mode controller, the image adjustment copy and the profile
// picker.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include "LumarenApp/color/DisplayColorModeService.hpp"
#include "LumarenApp/color/GammaService.hpp"
#include "LumarenApp/settings/PlatformPasteboardWriter.hpp"
#include "LumarenApp/views/brightness/ColorProfileModel.hpp"
#include "LumarenApp/views/brightness/DisplayColorModeController.hpp"
#include "LumarenApp/views/brightness/ImageAdjustmentModel.hpp"
#include "LumarenApp/views/brightness/SystemColorViewModel.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using platform::DeviceRGB;

namespace {

// The 4K of the default world as the display list would make it.
struct SimDisplay {
    // Each member is built from those above it, so the order of declaration has to stay.
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "defaults.json"};
    std::shared_ptr<const DisplayInfo::Context> context =
        std::make_shared<const DisplayInfo::Context>(DisplayInfo::Context{
            loop, machine.windowServer(), machine.screens(), defaults, nullptr, nullptr, false});
    // Display 2 is the same 4K display that the machine's world calls ext4k.
    std::shared_ptr<DisplayInfo> display = DisplayInfo::make(context, 2);
};

// --- the screen colour picker ---

struct ColourPicker : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    PlatformPasteboardWriter pasteboard{machine.pasteboard()};
    std::vector<std::string> history;
    // Declared after the pasteboard and the history that its callbacks use, so it is destroyed
    // before them.
    std::shared_ptr<SystemColorViewModel> vm = SystemColorViewModel::make({
        .loop = loop,
        .sampler = &machine.colorSampler(),
        .pasteboard = &pasteboard,
        .addToHistory =
            [this](const std::string& hex) {
                // Removing the colour first turns a repeat into a move to the front, so the list
                // never holds a value twice.
                std::erase(history, hex);
                history.insert(history.begin(), hex);
                // New entries go in at the front, so cutting the tail drops the oldest.
                if (history.size() > 20) history.resize(20);
            },
    });

    // The user answers the sampler; the handler comes back through the main loop.
    void answer(const std::string& word) {
        ASSERT_EQ(machine.run({"pick", word}).status, 0);
        // The answer crosses from background work to the main loop, so each turn waits for the one
        // and then runs the other. The end of sampling shows that the answer was handled, a cancel
        // included; the bound stops a lost answer from hanging the test.
        for (int i = 0; i < 200 && vm->isSampling.get(); ++i) {
            platform::Activity::waitQuiescent();
            loop.runUntilIdle();
        }
    }
};

}  // namespace

TEST_F(ColourPicker, APickShowsTheColourItsValuesAndPutsItInTheHistory) {
    // The placeholder shown until a first colour has been picked.
    EXPECT_EQ(vm->hexValue.get(), "--");
    vm->startSampling();
    EXPECT_TRUE(vm->isSampling.get());
    answer("#FF8000");
    EXPECT_FALSE(vm->isSampling.get());
    EXPECT_EQ(vm->hexValue.get(), "#FF8000");
    EXPECT_EQ(vm->rgbValue.get(), "R:255 G:128 B:0");
    // Red is the maximum and green is 128 of 255, so the hue is 60 × 128 / 255, about 30 degrees.
    EXPECT_EQ(vm->hsbValue.get(), "H:30\u00B0 S:100% B:100%");
    EXPECT_EQ(history, (std::vector<std::string>{"#FF8000"}));

    vm->copy(vm->rgbValue.get());
    EXPECT_EQ(machine.pasteboard().text(), "R:255 G:128 B:0");
}

TEST_F(ColourPicker, CancelOrAnUnconvertibleColourKeepsWhatWasShown) {
    vm->startSampling();
    answer("#102030");
    vm->startSampling();
    answer("cancel");
    EXPECT_FALSE(vm->isSampling.get());
    EXPECT_EQ(vm->hexValue.get(), "#102030");

    // The sampler now returns a colour that can't be turned into RGB values. The model treats it
    // like a cancel: sampling ends, and neither the shown values nor the history change.
    ASSERT_TRUE(machine.setFault("sampler.unconvertible"));
    vm->startSampling();
    answer("#FFFFFF");
    EXPECT_FALSE(vm->isSampling.get());
    EXPECT_EQ(vm->hexValue.get(), "#102030");
    EXPECT_EQ(history, (std::vector<std::string>{"#102030"}));
}

TEST_F(ColourPicker, ATwentyFirstColourDropsTheOldestAndARepeatMovesToTheFront) {
    // Exactly room for the hash, six digits and the terminating zero; the counter stays below 256,
    // so two digits are enough for it.
    char hex[8];
    for (int i = 0; i < 21; ++i) {
        std::snprintf(hex, sizeof hex, "#0000%02X", i);
        vm->startSampling();
        answer(hex);
    }
    ASSERT_EQ(history.size(), 20u);
    // The last of the 21 picks is number 20, which is 14 in hexadecimal. Number 0 was the oldest
    // and has dropped out, leaving #000001 at the end.
    EXPECT_EQ(history.front(), "#000014");
    EXPECT_EQ(history.back(), "#000001");
    vm->startSampling();
    // This colour is already in the list, so the length stays at 20 and only its place changes.
    answer("#000005");
    EXPECT_EQ(history.size(), 20u);
    EXPECT_EQ(history.front(), "#000005");
}

TEST_F(ColourPicker, AModelGoneBeforeTheAnswerIsNotTouched) {
    vm->startSampling();
    // Drops the model while the sampler is still open. The answer arrives later and must find
    // nothing to update.
    vm.reset();
    // The answer() helper can't be used here, since it reads the model that has just been
    // released.
    EXPECT_EQ(machine.run({"pick", "#FFFFFF"}).status, 0);
    platform::Activity::waitQuiescent();
    loop.runUntilIdle();
    EXPECT_TRUE(history.empty());
}

TEST(ColourValues, HexRgbAndHsbOfAGreyAndOfWhite) {
    using V = SystemColorViewModel::Values;
    // Half of 255 is 127.5 and channels are cut, not rounded, which gives 127 or 7F. A grey has no
    // hue or saturation, so both read 0.
    EXPECT_EQ(SystemColorViewModel::values({0.5, 0.5, 0.5}),
              (V{"#7F7F7F", "R:127 G:127 B:127", "H:0\u00B0 S:0% B:50%"}));
    EXPECT_EQ(SystemColorViewModel::values({1, 1, 1}),
              (V{"#FFFFFF", "R:255 G:255 B:255", "H:0\u00B0 S:0% B:100%"}));
    // Black would divide by a maximum of zero when working out the saturation; it has to come out
    // as 0%.
    EXPECT_EQ(SystemColorViewModel::values({0, 0, 0}).hsb, "H:0\u00B0 S:0% B:0%");
}

TEST(ColourValues, HexParse) {
    // Each channel is its byte over 255, so 0x12 stands for 18 / 255.
    const DeviceRGB colour{0x12 / 255.0, 0xAB / 255.0, 0xEF / 255.0};
    struct Case {
        const char* text;
        bool valid;
    };
    // Characters around the text that are neither letters nor digits are trimmed, the hash among
    // them. What is left must be exactly six hexadecimal digits, so a space in the middle or a
    // seventh digit fails.
    const Case cases[] = {
        {"#12ABEF", true},
        {"12abef", true},
        {"  #12aBeF  ", true},
        {"#12ABEF;", true},
        {"\u00AB12ABEF\u00BB", true},  // guillemets are no letters
        {"#123", false},
        {"#12ABEF0", false},
        {"12 ABEF", false},
        {"", false},
        {"#12ABEG", false},
        {"\u00E912ABEF", false},  // a letter outside the digits stays
    };
    for (const auto& c : cases) {
        auto parsed = SystemColorViewModel::colorFromHex(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        // Skips the comparison when the parse gave nothing, so that a failed case doesn't read an
        // empty optional.
        if (c.valid && parsed) {
            EXPECT_EQ(*parsed, colour) << c.text;
        }
    }
}

// --- the colour-mode controller ---

namespace {

// Modes that differ only in identifier, depth and colour mode, which is all these tests tell
// apart.
DisplayColorMode mode(std::uint64_t id, int depth, std::string colorMode) {
    return {id, 3840, 2160, 60, depth, std::move(colorMode), "SDR", false};
}

struct ColourMode : ::testing::Test, SimDisplay {
    platform::NotificationCenter notifications{loop};
    // The current mode is part of the offered list too, so it alone does not count as a choice.
    DisplayColorModeSnapshot modes{mode(1, 10, "RGB_FullRange"),
                                   {mode(1, 10, "RGB_FullRange"), mode(2, 8, "RGB_LimitedRange"),
                                    mode(3, 10, "YCbCr444_LimitedRange")}};
    // Plays the stored preference: false means the display is in its automatic mode.
    bool preferred = false;
    // Count the requests that reached the service side, so a test can tell a dropped one from one
    // that was sent.
    int selects = 0, automatics = 0;
    // Each request answers after 1 s with this.
    std::optional<DisplayColorModeSnapshot> answer;
    std::shared_ptr<DisplayColorModeController> controller;

    // Takes the result by value, so it lives in the coroutine's own frame during the sleep and
    // later changes to the answer member don't alter a request that is already running.
    static platform::Task<std::optional<DisplayColorModeSnapshot>> later(
        std::optional<DisplayColorModeSnapshot> result) {
        // The second of waiting gives tests a time in which a request is pending.
        co_await platform::sleepFor(1.0);
        co_return result;
    }

    void SetUp() override {
        controller = DisplayColorModeController::make(
            {.loop = loop,
             .notifications = &notifications,
             .snapshot = [this](const DisplayInfo&) { return std::optional(modes); },
             .hasPreferredMode = [this](const std::string&) { return preferred; },
             .selectMode =
                 [this](DisplayColorMode m, std::shared_ptr<DisplayInfo>) {
                     ++selects;
                     // A successful switch reports the chosen mode as the current one. An empty
                     // answer stays empty and stands for a failure.
                     if (answer) answer->current = m;
                     return later(answer);
                 },
             .useAutomaticMode =
                 [this](std::shared_ptr<DisplayInfo>) {
                     ++automatics;
                     return later(answer);
                 }},
            display);
        // Fills in the first snapshot, so each test starts with the modes above already shown.
        controller->reload();
    }
};

}  // namespace

TEST_F(ColourMode, MenuTexts) {
    ColorModeTexts texts;
    DisplayColorModeSnapshot s{mode(1, 10, "RGB_FullRange"),
                               {mode(1, 10, "RGB_FullRange"), mode(2, 8, "YCbCr422_LimitedRange"),
                                mode(3, 12, "YCbCr420"), mode(4, 8, ""), mode(5, 6, "Mystery")}};
    using E = DisplayColorModeController::MenuEntry;
    // The automatic entry comes first and has no identifier. An unknown colour mode is shown by
    // its raw name, and one with no name is shown by its depth alone.
    EXPECT_EQ(DisplayColorModeController::menuEntries(s, texts, "Automatic"),
              (std::vector<E>{{std::nullopt, "Automatic"},
                              {1, "RGB, Full Range, 10-bit"},
                              {2, "YCbCr 4:2:2, Limited Range, 8-bit"},
                              {3, "YCbCr 4:2:0, 12-bit"},
                              {4, "8-bit"},  // not "8-bit, 8-bit"
                              {5, "Mystery, 6-bit"}}));
}

TEST_F(ColourMode, OnlyTheCurrentModeOnOfferShowsNoPickerAndIgnoresASelection) {
    // Two entries, but both are the mode already in use, so there is still nothing to choose from.
    // Counting the entries alone would show a picker here.
    modes.compatibleModes = {modes.current, modes.current};
    controller->reload();
    EXPECT_FALSE(controller->hasChoice());
    EXPECT_TRUE(controller->menuEntries().empty());
    // Even a direct call is ignored when there is no choice.
    controller->select(modes.current);
    EXPECT_EQ(selects, 0);
}

TEST_F(ColourMode, ASelectionAppliesAndLeavesAutomaticWhileRefreshesAreDropped) {
    answer = modes;
    // No selected identifier stands for "Automatic" in the menu.
    EXPECT_EQ(controller->selection(), std::nullopt);
    controller->choose(3);
    EXPECT_TRUE(controller->isApplying.get());
    // A refresh during the request is dropped.
    preferred = true;
    notifications.post(DisplayColorModeService::kNeedsRefresh);
    EXPECT_TRUE(controller->isAutomatic.get());
    loop.advance(1.0);
    EXPECT_FALSE(controller->isApplying.get());
    EXPECT_FALSE(controller->isAutomatic.get());
    EXPECT_EQ(controller->selection(), 3u);
    // The current mode in the manual state sends nothing; "Automatic" always goes.
    controller->choose(3);
    // Still one: choosing mode 3 again found it current in the manual state.
    EXPECT_EQ(selects, 1);
    controller->choose(std::nullopt);
    controller->choose(std::nullopt);  // dropped: one runs
    EXPECT_TRUE(controller->isAutomatic.get());
    loop.advance(1.0);
    EXPECT_EQ(automatics, 1);
}

TEST_F(ColourMode, EachFailureShowsItsErrorForThreeSecondsEvenWhenTheTextRepeats) {
    // An empty answer makes each request fail once its second has passed.
    answer = std::nullopt;
    controller->choose(2);
    loop.advance(1.0);
    EXPECT_EQ(controller->errorMessage.get(), "Unable to switch color mode. Please try again.");
    // The clock is now at 2.5 s. The first failure came at 1.0 s, so its message is due to go at
    // 4.0 s.
    loop.advance(1.5);
    controller->choose(3);  // clears the line, fails again at 3.5 s
    EXPECT_EQ(controller->errorMessage.get(), std::nullopt);
    loop.advance(1.0);
    EXPECT_TRUE(controller->errorMessage.get());
    // The first failure's clear (at 4.0 s) leaves the second failure's line alone.
    loop.advance(2.9);
    EXPECT_TRUE(controller->errorMessage.get());
    loop.advance(0.1);
    EXPECT_EQ(controller->errorMessage.get(), std::nullopt);
    EXPECT_EQ(selects, 2);
}

// --- the image adjustment copy ---

namespace {

struct ImageAdjust : ::testing::Test, SimDisplay {
    platform::NotificationCenter notifications{loop};
    // Stands in for the adjustment the gamma service keeps for the display; empty means neutral.
    std::optional<GammaAdjustment> saved;
    // Adjustments committed through the set hook are kept apart from those merely shown again
    // through the apply hook.
    std::vector<GammaAdjustment> sets, applies;

    // Each call makes an independent model of the same display, as when two views show it at once.
    std::shared_ptr<ImageAdjustmentModel> make() {
        return ImageAdjustmentModel::make(
            {.loop = loop,
             .notifications = notifications,
             .set =
                 [this](const GammaAdjustment& a, const DisplayInfo& d) {
                     sets.push_back(a);
                     // A neutral adjustment is not kept. The value is stored before the
                     // notification goes out, because the models read it back when they hear of
                     // the change.
                     saved = a.isNeutral() ? std::nullopt : std::optional(a);
                     notifications.post(GammaService::kDidChange, nullptr,
                                        {{"uuid", d.displayUUID()}});
                 },
             .apply = [this](const GammaAdjustment& a,
                             platform::DisplayID) { applies.push_back(a); },
             .saved = [this](const std::string&) { return saved; }},
            display);
    }
};

}  // namespace

TEST(ImageAdjustLabels, PercentAndQuantization) {
    // The number is cut toward zero. A positive value keeps its plus sign even when it is cut to
    // 0, while -0.5 shows as a plain "0%".
    const std::pair<double, const char*> percents[] = {
        {37.6, "+37%"}, {0.5, "+0%"}, {0, "0%"}, {-0.5, "0%"}, {-12.9, "-12%"}, {100, "+100%"}};
    for (const auto& [v, text] : percents) EXPECT_EQ(ImageAdjustmentModel::percentLabel(v), text);
    EXPECT_EQ(ImageAdjustmentModel::quantizationLabel(254), "254");
    EXPECT_EQ(ImageAdjustmentModel::quantizationLabel(255), "255");  // still posterises
    // The top step means no reduction of levels, so it is shown as infinity.
    EXPECT_EQ(ImageAdjustmentModel::quantizationLabel(256), "\u221E");
}

TEST_F(ImageAdjust, ADragSendsNothingUntilReleaseThenOneSetAndAHighlightFor400ms) {
    auto model = make();
    using F = ImageAdjustmentModel::Field;
    // Moves during a drag change the model's own copy and do not reach the service.
    for (double v : {10.0, 25.0, 37.6}) model->setValue(F::contrast, v);
    EXPECT_TRUE(sets.empty());
    model->endEditing(F::contrast);
    ASSERT_EQ(sets.size(), 1u);
    // The last value of the drag, sent without rounding.
    EXPECT_EQ(sets[0].contrast, 37.6);
    EXPECT_EQ(model->current.get().contrast, 37.6);
    // Index 0 is the highlight of the contrast row.
    EXPECT_TRUE(model->highlighted.get()[0]);
    loop.advance(0.39);
    EXPECT_TRUE(model->highlighted.get()[0]);
    loop.advance(0.01);
    EXPECT_FALSE(model->highlighted.get()[0]);

    // Levels are whole numbers and are rounded to the nearest one; cutting would give 254 here.
    model->setQuantization(254.6);
    model->endQuantizationEditing();
    EXPECT_EQ(sets.back().quantizationLevels, 255);
}

TEST_F(ImageAdjust, PauseOnANeutralAdjustmentReadsPauseAgainAndResetClearsThePause) {
    auto model = make();
    // The pause is sent, but an adjustment that is otherwise neutral is not kept, so the model
    // reads back a neutral one with no pause.
    model->togglePaused();
    EXPECT_TRUE(sets.back().isPaused);
    EXPECT_FALSE(model->current.get().isPaused);  // the service kept nothing: neutral again

    // A gain of 20 makes the adjustment worth keeping, and now the pause stays with it.
    model->setValue(ImageAdjustmentModel::Field::gain, 20);
    model->togglePaused();
    EXPECT_TRUE(model->current.get().isPaused);
    model->resetAll();
    // Equality with a default adjustment covers the pause as well as the values.
    EXPECT_EQ(model->current.get(), GammaAdjustment{});
}

TEST_F(ImageAdjust, ChangesElsewhereUpdateEveryCopyOfTheDisplayAndNoOther) {
    auto panel = make();
    auto settings = make();
    GammaAdjustment other;
    other.bGain = 40;
    // Stored before either notification. The first one names another display, so a model that
    // ignored the UUID would already show 40 after it.
    saved = other;
    notifications.post(GammaService::kDidChange, nullptr, {{"uuid", "someone-else"}});
    EXPECT_EQ(panel->current.get().bGain, 0);
    notifications.post(GammaService::kDidChange, nullptr, {{"uuid", display->displayUUID()}});
    EXPECT_EQ(panel->current.get().bGain, 40);
    EXPECT_EQ(settings->current.get().bGain, 40);
}

TEST_F(ImageAdjust, OpeningTheSectionShowsANonNeutralAdjustmentAgain) {
    auto model = make();
    model->setExpanded(true);  // neutral: nothing
    model->setExpanded(false);
    // No end of editing follows, so this value exists in the model alone. Opening the section must
    // show that copy and must not store it.
    model->setValue(ImageAdjustmentModel::Field::rGamma, -30);
    model->setExpanded(true);
    model->setExpanded(true);  // no change: nothing more
    ASSERT_EQ(applies.size(), 1u);
    EXPECT_EQ(applies[0].rGamma, -30);
    // Showing an adjustment again goes through the apply hook, so opening a section never counts
    // as a change by the user.
    EXPECT_TRUE(sets.empty());
}

// --- the profile picker ---

namespace {

// The path is derived from the name, which lets the current profile and the refusals below refer
// to list entries by simple letters.
ICCProfile profile(std::string name) {
    return {name, name, "/Library/ColorSync/Profiles/" + name + ".icc", "RGB", "mntr"};
}

struct Profiles : ::testing::Test, SimDisplay {
    lumaren::testing::RecordingUsageEvents usage;
    std::vector<ICCProfile> listed{profile("A"), profile("B"), profile("C")};
    // Given as a file URL although the listed profiles hold plain paths, so marking the current
    // one requires a conversion.
    std::optional<std::string> current = "file:///Library/ColorSync/Profiles/A.icc";
    // Names of the profiles that the colour system turns down.
    std::set<std::string> refused;
    int loads = 0;
    // The model's screen observer, kept here so that a test can call it to play a screen change.
    std::function<void()> screens;
    std::string renamed;

    static platform::Task<std::vector<ICCProfile>> later(std::vector<ICCProfile> list) {
        // Keeps a read pending for 0.2 s, long enough to look at the loading state.
        co_await platform::sleepFor(0.2);
        co_return list;
    }

    std::shared_ptr<ColorProfileModel> make() {
        return ColorProfileModel::make(
            {.loop = loop,
             .enumerate =
                 [this](std::string) {
                     ++loads;
                     return later(listed);
                 },
             .currentProfile = [this](platform::DisplayID) { return current; },
             .applyProfile = [this](const ICCProfile& p,
                                    platform::DisplayID) { return !refused.count(p.name); },
             .usage = &usage,
             .observeScreens =
                 [this](std::function<void()> f) {
                     screens = std::move(f);
                     return platform::Connection{};
                 },
             .renamed = [this](const std::string& n) { renamed = n; }},
            display);
    }
};

}  // namespace

TEST_F(Profiles, LoadsMarkingTheCurrentProfileGivenAsAURL) {
    auto model = make();
    model->load();
    // Starts the read without moving the clock, so the loading state can be seen before the 0.2 s
    // are over.
    loop.runUntilIdle();
    EXPECT_TRUE(model->isLoading.get());
    loop.advance(0.2);
    EXPECT_FALSE(model->isLoading.get());
    EXPECT_EQ(model->profiles.get().size(), 3u);
    // The URL of A has been matched with its plain path in the list.
    EXPECT_EQ(model->selectedPath.get(), listed[0].path);
}

TEST_F(Profiles, AFailedSwitchPutsTheMarkBackAndEachErrorLastsItsOwnThreeSeconds) {
    auto model = make();
    model->load();
    loop.advance(0.2);
    refused = {"B", "C"};
    model->select(listed[1]);
    // No time needs to pass for the answer, only a turn of the loop to bring it back.
    loop.runUntilIdle();  // the colour system answers off the main loop
    // The mark returns to A, the profile that is still in use.
    EXPECT_EQ(model->selectedPath.get(), listed[0].path);
    EXPECT_EQ(model->applyError.get(), "Failed to apply. Please try again.");
    // The first error would go three seconds after it appeared. The second failure comes at two
    // seconds, so its own line must last until five.
    loop.advance(2.0);
    model->select(listed[2]);  // fails again: a fresh three seconds
    loop.advance(1.5);
    EXPECT_TRUE(model->applyError.get()) << "the first failure's clear took the second's line";
    // Five seconds after the first failure and three after the second.
    loop.advance(1.5);
    EXPECT_FALSE(model->applyError.get());

    // The marked row does nothing; a switch that works renames the row and clears the error.
    model->select(listed[0]);
    refused.clear();
    model->select(listed[2]);
    loop.runUntilIdle();
    EXPECT_EQ(model->selectedPath.get(), listed[2].path);
    EXPECT_EQ(renamed, "C");
    std::vector<std::pair<std::string, bool>> actions;
    for (const auto& a : usage.actions()) actions.push_back({a.name, a.success});
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, bool>>{
                           {"icc_profile", false}, {"icc_profile", false}, {"icc_profile", true}}));
}

// The colour system can block: a switch is made off the main loop, which keeps turning (virtual
// time moves only as far as it is asked to) with the new mark standing; one that does not
// answer within its time-out counts as a failure: the mark goes back and the error line shows.
TEST_F(Profiles, AHungSwitchHoldsNothingOnTheMainLoopAndFailsAfterItsTimeOut) {
    // The colour system's call, blocked on the virtual clock as the machine's fault switches
    // are, until it is let go (or 30 s, so that one made on the main loop ends the test).
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto& clock = loop.clock();
    auto model =
        ColorProfileModel::make({.loop = loop,
                                 .enumerate = [this](std::string) { return later(listed); },
                                 .currentProfile = [this](platform::DisplayID) { return current; },
                                 .applyProfile =
                                     [released, &clock](const ICCProfile&, platform::DisplayID) {
                                         // Waits on the virtual clock from the background. The 30
                                         // s are a way out should the call ever be made on the
                                         // main loop.
                                         return clock.waitFor(30, [&] { return released->load(); });
                                     },
                                 .usage = &usage},
                                display);
    model->load();
    loop.advance(0.2);
    const double start = clock.monotonic();
    model->select(listed[1]);
    loop.runUntilIdle();
    // No virtual time has passed, so the main loop did not wait for the blocked call, and the new
    // mark already stands while the answer is open.
    EXPECT_EQ(clock.monotonic(), start);
    EXPECT_EQ(model->selectedPath.get(), listed[1].path);
    EXPECT_FALSE(model->applyError.get());
    // Moves exactly to the time-out, at which the model gives up although the call itself is still
    // blocked.
    loop.advance(ColorProfileModel::kApplyTimeout);
    EXPECT_EQ(model->selectedPath.get(), listed[0].path);
    EXPECT_EQ(model->applyError.get(), "Failed to apply. Please try again.");
    // The flag is set before the waiters are woken, so the blocked call finds it true when it
    // looks again.
    released->store(true);
    clock.notifyWaiters();
    // The blocked call uses this test's clock, so it has to end before the fixture is destroyed.
    EXPECT_TRUE(platform::BackgroundWork::drain(clock, 60));
}

// A walk of the profile folders that never ends after a screen change keeps the app from rest
// no longer than its bound.
TEST_F(Profiles, AReadAfterAScreenChangeThatNeverEndsHoldsTheRestOnlyUntilItsBound) {
    auto model = ColorProfileModel::make(
        {.loop = loop,
         .enumerate = [](std::string) -> platform::Task<std::vector<ICCProfile>> {
             // An hour of virtual time, far beyond the bound, so the read is still going when the
             // test ends.
             co_await platform::sleepFor(3600);
             co_return std::vector<ICCProfile>{};
         },
         .observeScreens =
             [this](std::function<void()> f) {
                 screens = std::move(f);
                 return platform::Connection{};
             }},
        display);
    screens();
    // The hold covers the wait after the screen change and then the bounded part of the read; the
    // app must still be busy 0.01 s before the two have run out.
    loop.advance(ColorProfileModel::kDebounce + ColorProfileModel::kReadHeldAtMost - 0.01);
    EXPECT_FALSE(platform::Motion::idle());
    loop.advance(0.01);
    EXPECT_TRUE(platform::Motion::idle());
    // Reaching the bound releases the app's rest but does not cancel the read.
    EXPECT_TRUE(model->isLoading.get()) << "the read goes on";
}

TEST_F(Profiles, ScreenChangesWithinHalfASecondReloadOnceWithoutTheLoadingLine) {
    auto model = make();
    model->load();
    loop.advance(0.2);
    ASSERT_TRUE(screens);
    screens();
    loop.advance(0.3);
    screens();
    loop.advance(0.3);
    // The third change, 0.6 s after the first. Each change restarts the half-second wait, so the
    // reload is due at 1.1 s.
    screens();
    loop.advance(0.49);
    // The clock is at 1.09 s, and the one load so far is the one the test asked for.
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(platform::Motion::idle()) << "no rest before the list is read again";
    loop.advance(0.01);
    EXPECT_EQ(loads, 2);
    // The reload has begun but shows no loading line, so the list already on screen does not
    // flicker away.
    EXPECT_FALSE(model->isLoading.get());
    // Lets the reload finish, to show that the earlier changes left no further read behind.
    loop.advance(0.2);
    EXPECT_EQ(loads, 2);
}
