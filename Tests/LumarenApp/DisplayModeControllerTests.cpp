// The display-mode controller, the notch switch and the rotation controller on the simulated
// machine: real mode switches, mirrored sizes and override files, on virtual time.

#include <gtest/gtest.h>

#include <algorithm>

#include "LumarenApp/ModesTestSupport.hpp"
#include "LumarenApp/hidpi/HiDPIOverride.hpp"
#include "LumarenApp/views/modes/NotchViewModel.hpp"
#include "LumarenApp/views/modes/RotationController.hpp"
#include "Platform/Sim/SimAdminShell.hpp"
#include "Support/DefaultWorldDisplays.hpp"

using namespace lumaren;
using namespace lumaren::modestest;

namespace {

// Returns a copy, so a chosen group stays usable after a switch has made the controller drop its
// cached lists. Ids read width x height plus _true for HiDPI or _false for plain; empty when no
// group matches.
std::optional<ResolutionGroup> groupWithID(DisplayModeController& c, const std::string& id) {
    for (const auto& g : c.resolutionGroups())
        if (g.id() == id) return g;
    return std::nullopt;
}

// Every value a published field takes, with the virtual time it took it.
template <class T>
struct History {
    struct Entry {
        double at;
        T value;
    };
    std::vector<Entry> entries;
    platform::Connection connection;

    // Only changes made after this point are recorded, not the value the field has now. The
    // handler holds this and the clock by address, so a History must stay where it was made and
    // not be copied or moved.
    History(platform::Published<T>& field, platform::Clock& clock) {
        connection = field.didChange.connect([this, &clock](const T& v) {
            entries.push_back({clock.monotonic(), v});
        });
    }
    std::vector<T> values() const {
        std::vector<T> out;
        for (const auto& e : entries) out.push_back(e.value);
        return out;
    }
};

using ModeControllerTest = ModesFixture;

}  // namespace

TEST_F(ModeControllerTest, TheDefaultWorldsListsAndTheirCache) {
    auto c4k = controllerFor(kExt4k);
    ASSERT_TRUE(c4k);
    const auto labels4k = labels(c4k->resolutionGroups());
    ASSERT_FALSE(labels4k.empty());
    EXPECT_EQ(labels4k.front(), "3840 × 2160 (Default)");
    const auto& groups = c4k->resolutionGroups();
    // The low-resolution twin is expected directly after the HiDPI entry of the same size. Both
    // asserts are needed before the step to the next element, which must not go past the end.
    const auto hidpi1080 = std::find_if(groups.begin(), groups.end(),
                                        [](const auto& g) { return g.id() == "1920x1080_true"; });
    ASSERT_NE(hidpi1080, groups.end());
    ASSERT_NE(hidpi1080 + 1, groups.end());
    EXPECT_EQ((hidpi1080 + 1)->menuLabel(), "1920 × 1080 (low resolution)");
    ASSERT_TRUE(c4k->currentGroup());
    EXPECT_EQ(c4k->currentGroup()->id(), "1920x1080_true");
    // 1024 × 576 is too small; 1280 × 720 is the smallest size.
    EXPECT_EQ(labels4k.back(), "1280 × 720 (low resolution)");

    // The built-in panel's adaptive pair reads "ProMotion" once.
    auto builtin = controllerFor(kBuiltin);
    ASSERT_TRUE(builtin->currentGroup());
    EXPECT_EQ(builtin->currentGroup()->id(), "1512x982_true");
    std::vector<std::string> rows;
    for (const auto& m : builtin->refreshRows()) rows.push_back(builtin->refreshLabel(m));
    EXPECT_EQ(rows, (std::vector<std::string>{"ProMotion", "60Hz", "50Hz"}));
    // The single ProMotion row stands for a pair of modes and carries the id of the one shown now.
    EXPECT_EQ(builtin->refreshRows().front().id, display(kBuiltin)->currentDisplayMode.get()->id);

    // The caches live until the display's modes change; making the controller is no change.
    int redraws = 0;
    auto counted = c4k->changed.connect([&] { ++redraws; });
    const auto before = c4k->resolutionGroups().size();
    const auto sliderBefore = c4k->sliderModes().size();
    EXPECT_EQ(redraws, 0);
    auto fewer = display(kExt4k)->availableModes.get();
    // 2560 × 1440 is listed twice, as HiDPI and as low resolution, so two groups go; the slider
    // has a single stop for that width and loses one.
    std::erase_if(fewer, [](const DisplayMode& m) { return m.width == 2560; });
    display(kExt4k)->availableModes = fewer;
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(c4k->resolutionGroups().size(), before - 2);
    EXPECT_EQ(c4k->sliderModes().size(), sliderBefore - 1);
    display(kExt4k)->currentDisplayMode = std::nullopt;
    EXPECT_EQ(redraws, 2);
    EXPECT_FALSE(c4k->currentGroup());
}

TEST_F(ModeControllerTest, AFailedFirstAttemptIsRetriedAfter200Milliseconds) {
    auto c = controllerFor(kExt4k);
    const auto target = groupWithID(*c, "2560x1440_true");
    ASSERT_TRUE(target);
    // Both the transaction and the private switch of the first attempt fail.
    ASSERT_TRUE(machine.setFault("ws.config.begin=fail", "count:2"));
    History<std::optional<std::string>> pending(c->pendingResolutionID, loop.clock());
    c->selectResolution(*target);
    EXPECT_EQ(c->pendingResolutionID.get(), "2560x1440_true");
    ASSERT_TRUE(advanceUntil([&] { return !c->pendingResolutionID.get(); }));

    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution failed", "resolution ok"}));
    const auto actions = usage.actions();
    // since is when an attempt began, so the gap includes the first attempt's own time and may
    // exceed 0.2; the 1e-9 absorbs rounding.
    EXPECT_GE(actions[1].since - actions[0].since, 0.2 - 1e-9);
    EXPECT_EQ(ws.currentMode(kExt4k)->width, 2560u);
    EXPECT_EQ(display(kExt4k)->currentDisplayMode.get()->width, 2560);
    EXPECT_EQ(c->currentGroup()->id(), "2560x1440_true");
    EXPECT_FALSE(c->errorMessage.get());
    EXPECT_EQ(pending.values(),
              (std::vector<std::optional<std::string>>{"2560x1440_true", std::nullopt}));
    // Picking the group shown now does nothing.
    c->selectResolution(*c->currentGroup());
    EXPECT_FALSE(c->pendingResolutionID.get());
}

TEST_F(ModeControllerTest, TwoFailedAttemptsShowTheTextForThreeSeconds) {
    auto c = controllerFor(kExt4k);
    const auto target = groupWithID(*c, "1920x1080_false");
    ASSERT_TRUE(target);
    const auto before = display(kExt4k)->currentDisplayMode.get();
    // No count this time: the fault stays, and the retry fails like the first attempt.
    ASSERT_TRUE(machine.setFault("ws.config.begin=fail"));
    History<std::optional<std::string>> error(c->errorMessage, loop.clock());
    c->selectResolution(*target);
    ASSERT_TRUE(advanceUntil([&] { return !error.entries.empty(); }));
    // advanceUntil may return later than the change, so the three seconds are measured from the
    // recorded moment.
    const double shownAt = error.entries[0].at;
    EXPECT_EQ(c->errorMessage.get(), "Unable to switch to 1920×1080, please try again");
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution failed", "resolution failed"}));
    EXPECT_FALSE(c->pendingResolutionID.get());
    EXPECT_EQ(display(kExt4k)->currentDisplayMode.get(), before);

    // Steps to an absolute time, 2.99 s after the text appeared; the next 0.02 s cross the 3 s
    // mark.
    loop.advance(shownAt + 2.99 - now());
    EXPECT_TRUE(c->errorMessage.get());
    loop.advance(0.02);
    EXPECT_FALSE(c->errorMessage.get());
}

// Each failure's timer clears only its own text.
TEST_F(ModeControllerTest, ASecondFailureTwoSecondsLaterStaysItsFullThreeSeconds) {
    auto c = controllerFor(kExt4k);
    ASSERT_TRUE(machine.setFault("ws.config.begin=fail"));
    History<std::optional<std::string>> error(c->errorMessage, loop.clock());
    c->selectResolution(*groupWithID(*c, "1920x1080_false"));
    ASSERT_TRUE(advanceUntil([&] { return !error.entries.empty(); }));
    const double first = error.entries[0].at;
    // Two seconds in, the first text is still up when the second pick starts. The second pick then
    // needs its own failed retry before its text replaces the first.
    loop.advance(first + 2.0 - now());
    c->selectResolution(*groupWithID(*c, "2560x1440_true"));
    ASSERT_TRUE(advanceUntil([&] { return error.entries.size() == 2; }));
    const double second = error.entries[1].at;
    const std::string secondText = "Unable to switch to 2560×1440, please try again";
    EXPECT_EQ(c->errorMessage.get(), secondText);

    // 0.05 s after the first text's timer ran out. If that timer cleared whatever is shown, the
    // second text would vanish here.
    loop.advance(first + 3.05 - now());
    EXPECT_EQ(c->errorMessage.get(), secondText);
    // The second text's own time is bracketed: still there at 2.95 s, gone at 3.05 s.
    loop.advance(second + 2.95 - now());
    EXPECT_EQ(c->errorMessage.get(), secondText);
    loop.advance(0.1);
    EXPECT_FALSE(c->errorMessage.get());
}

TEST_F(ModeControllerTest, APickWhileASwitchRunsIsDropped) {
    auto c = controllerFor(kExt4k);
    const auto shownModes = c->currentGroup()->modes;
    const auto refresh50 = std::find_if(shownModes.begin(), shownModes.end(),
                                        [](const DisplayMode& m) { return m.refreshRate == 50; });
    ASSERT_NE(refresh50, shownModes.end());
    const DisplayMode fifty = *refresh50;
    History<std::optional<std::int32_t>> pending(c->pendingRefreshID, loop.clock());
    c->selectResolution(*groupWithID(*c, "2560x1440_true"));
    EXPECT_TRUE(c->isSwitching());
    c->selectRefresh(fifty);
    // Its spinner shows for an instant and goes again.
    EXPECT_EQ(pending.values(), (std::vector<std::optional<std::int32_t>>{fifty.id, std::nullopt}));
    // Equal times mean that the pick was turned down within the call, with no step of the loop
    // between.
    EXPECT_EQ(pending.entries[0].at, pending.entries[1].at);
    // A second resolution pick while one is pending does nothing either.
    c->selectResolution(*groupWithID(*c, "1280x720_true"));
    EXPECT_EQ(c->pendingResolutionID.get(), "2560x1440_true");
    ASSERT_TRUE(advanceUntil([&] { return !c->isSwitching(); }));
    // One action and still 60 Hz: the dropped picks were not queued for later.
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution ok"}));
    EXPECT_EQ(ws.currentMode(kExt4k)->width, 2560u);
    EXPECT_EQ(ws.currentMode(kExt4k)->refreshRate, 60);

    // Now a refresh-rate pick goes through.
    const auto modes = c->currentGroup()->modes;
    // Searched in the group shown now: the 50 Hz mode found earlier belongs to 1920 × 1080 and not
    // to this size.
    const auto at50 = std::find_if(modes.begin(), modes.end(),
                                   [](const DisplayMode& m) { return m.refreshRate == 50; });
    ASSERT_NE(at50, modes.end());
    c->selectRefresh(*at50);
    ASSERT_TRUE(advanceUntil([&] { return !c->isSwitching(); }));
    EXPECT_EQ(ws.currentMode(kExt4k)->refreshRate, 50);
    EXPECT_FALSE(c->pendingRefreshID.get());
}

// Adds an ultrawide display to the default world before each test. The 2 s let the manager list
// it, which controllerFor and display need; a failed assert here keeps the test body from running.
struct MirroredSizeTest : ModesFixture {
    void SetUp() override {
        ModesFixture::SetUp();
        auto plugged = machine.plug("uw34");
        ASSERT_TRUE(plugged);
        uw = *plugged;
        loop.advance(2.0);
    }
    DisplayID uw = 0;
};

TEST_F(MirroredSizeTest, ASizeBeyondTheDisplaysOwnIsShownByMirroringItOnce) {
    auto c = controllerFor(uw);
    ASSERT_TRUE(c);
    // A list of one made-up mode takes the place of the slider's own list, so the test does not
    // depend on the in-between sizes being installed.
    const std::vector<DisplayMode> sizes = {DisplayModeController::mirroredSizeEntry({3008, 1259})};
    c->sliderIndex = 0.4;
    c->applySmooth(sizes);
    ASSERT_TRUE(advanceUntil([&] { return !c->isSwitching(); }));
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"mirror_hidpi ok"}));
    EXPECT_TRUE(mirrored.isShownThroughMirror(uw));
    // Mirrored sizes are modes with negative ids, made from the width: 3008 gives -3008. The tests
    // below tell them from real modes by the sign.
    EXPECT_EQ(display(uw)->currentDisplayMode.get()->id, -3008);
    // Releasing on the size shown now does nothing.
    c->applySmooth(sizes);
    EXPECT_FALSE(c->isSwitching());
    loop.advance(1.0);
    EXPECT_EQ(usage.actions().size(), 1u);
}

// Once the in-between sizes are installed, a display at least twice as wide as high also offers
// the sizes beyond its widest HiDPI mode; a 16:9 display does not. The simulated machine lists
// every size of the override file, so the widest ones are taken away here as a chip that
// can't draw them would leave them out.
TEST_F(MirroredSizeTest, WithTheInBetweenSizesTheSliderReachesBeyondTheDisplaysOwn) {
    auto c = controllerFor(uw);
    auto c4k = controllerFor(kExt4k);
    auto mirroredEntries = [](const std::vector<DisplayMode>& sizes) {
        return std::count_if(sizes.begin(), sizes.end(),
                             [](const DisplayMode& m) { return m.id < 0; });
    };
    EXPECT_EQ(mirroredEntries(c->sliderModes()), 0);
    for (auto& controller : {c, c4k}) {
        controller->userToggleSmooth(true);
        ASSERT_TRUE(advanceUntil([&] { return !controller->smoothBusy.get(); }));
        ASSERT_TRUE(controller->smoothModesPresent());
    }
    auto capped = display(uw)->availableModes.get();
    // HiDPI modes wider than 2560 go; plain ones stay, which is why 3440 still ends the list
    // below.
    std::erase_if(capped, [](const DisplayMode& m) { return m.isHiDPI && m.width > 2560; });
    display(uw)->availableModes = capped;
    ASSERT_TRUE(c->smoothModesPresent());
    const auto stops = MirroredModeService::beyondCapStops(*display(uw));
    ASSERT_FALSE(stops.empty());
    const auto sizes = c->sliderModes();
    EXPECT_EQ(mirroredEntries(sizes), static_cast<long>(stops.size()));
    // Mirrored stops are merged by width, not put at the end.
    EXPECT_TRUE(std::is_sorted(
        sizes.begin(), sizes.end(),
        [](const DisplayMode& a, const DisplayMode& b) { return a.width < b.width; }));
    EXPECT_EQ(sizes.back().width, 3440);
    EXPECT_FALSE(sizes.back().isHiDPI);
    // 3840 / 2160 is about 1.78, short of twice as wide as high.
    EXPECT_EQ(mirroredEntries(c4k->sliderModes()), 0);
}

TEST_F(MirroredSizeTest, AnOrdinaryModeFirstEndsTheMirrorAndNothingIsSetWhenThatFails) {
    ASSERT_TRUE(advanceUntil([&] { return mirrored.activePhysicalIDs->empty(); }));
    // Empty while the action runs, then its result: has_value marks the end and the value the
    // success. Shared, so the detached coroutine has its own hold on it.
    auto outcome = std::make_shared<std::optional<bool>>();
    // The lambda captures nothing and gets all it needs as parameters. A coroutine keeps copies of
    // its parameters in its frame, but captures live in the lambda object, which is a temporary
    // gone at the end of this statement. The service comes by reference and must outlive the task.
    [](MirroredModeService& s, std::shared_ptr<DisplayInfo> d,
       std::shared_ptr<std::optional<bool>> out) -> platform::Task<void> {
        auto apply = s.performApplyAction(std::move(d), 3008, 1259);
        *out = co_await std::move(apply);
    }(mirrored, display(uw), outcome)
                                                        .detach(loop);
    ASSERT_TRUE(advanceUntil([&] { return outcome->has_value(); }));
    ASSERT_EQ(*outcome, true);
    ASSERT_TRUE(mirrored.isShownThroughMirror(uw));

    auto c = controllerFor(uw);
    const auto shown = display(uw)->currentDisplayMode.get();
    const auto transactionsBefore = events("ws.transaction");
    // With begin failing, the mirror can't be taken down, and the pick has to stop there: setting
    // a mode first would act on a display still shown through the mirror.
    ASSERT_TRUE(machine.setFault("ws.config.begin=fail"));
    const auto target = c->resolutionGroups().back();
    ASSERT_TRUE(target.modes.front().id >= 0);
    c->selectResolution(target);
    ASSERT_TRUE(advanceUntil([&] { return !c->isSwitching(); }));
    EXPECT_EQ(c->errorMessage.get(), "Unable to switch to " + std::to_string(target.width) + "×" +
                                         std::to_string(target.height) + ", please try again");
    EXPECT_TRUE(usage.actions().empty());  // no "resolution" attempt was made
    EXPECT_EQ(display(uw)->currentDisplayMode.get(), shown);
    EXPECT_TRUE(mirrored.isShownThroughMirror(uw));
    EXPECT_EQ(events("ws.transaction"), transactionsBefore);

    // Once the mirror can end, the same pick ends it, forgets the size and sets the mode.
    machine.clearFault("all");
    c->selectResolution(target);
    ASSERT_TRUE(advanceUntil([&] { return !c->isSwitching(); }));
    EXPECT_FALSE(mirrored.isShownThroughMirror(uw));
    // The saved size goes as well, so nothing is left to restore the mirror from.
    EXPECT_TRUE(mirrored.saved().empty());
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution ok"}));
}

TEST_F(ModeControllerTest, SliderPositionsAndLabel) {
    auto builtin = controllerFor(kBuiltin);
    const auto& sizes = builtin->sliderModes();
    std::vector<std::string> widths;
    for (const auto& m : sizes) widths.push_back(std::to_string(m.width));
    // The listed HiDPI sizes of the panel's shape and the two only its mode table holds.
    EXPECT_EQ(widths, (std::vector<std::string>{"1147", "1280", "1352", "1512", "1600", "1800"}));
    EXPECT_EQ(builtin->defaultSliderIndex(sizes), 3u);
    EXPECT_EQ(builtin->currentSmoothIndex(sizes), 3.0);

    auto c = controllerFor(kExt4k);
    const auto ext = c->sliderModes();
    // HiDPI 1920, 2304, 2560, 3008, 3200 and the plain 3840.
    ASSERT_EQ(ext.size(), 6u);
    EXPECT_EQ(c->defaultSliderIndex(ext), 5u);
    EXPECT_EQ(c->currentSmoothIndex(ext), 0.0);
    EXPECT_FALSE(c->isSwitching());
    struct Case {
        double index;
        const char* label;
    };
    // The position is rounded to the nearest stop, halves upwards, and the percentage is the full
    // width over the stop's: 2.4 gives stop 2 and 3840 / 2560 = 150%, 2.5 gives stop 3 and 3840 /
    // 3008 = 128%. -0.6 becomes -1 and 5.5 becomes 6, both outside 0 to 5, so the label is empty.
    for (const auto& k : std::vector<Case>{{2.4, "2560 × 1440 · 150%"},
                                           {2.5, "3008 × 1692 · 128%"},
                                           {0.0, "1920 × 1080 · 200%"},
                                           {-0.6, ""},
                                           {5.5, ""}}) {
        c->sliderIndex = k.index;
        EXPECT_EQ(c->looksLikeLabel(ext), k.label) << k.index;
    }
    // Without a current mode, or with one of no listed size, the knob sits at the end.
    display(kExt4k)->currentDisplayMode = std::nullopt;
    EXPECT_EQ(c->currentSmoothIndex(ext), 5.0);
    // An empty list has no end to sit at; 0 is returned, not -1.
    EXPECT_EQ(c->currentSmoothIndex({}), 0.0);
    display(kExt4k)->currentDisplayMode = mode(5, 1600, 900, 60, true);
    EXPECT_EQ(c->currentSmoothIndex(ext), 5.0);
}

TEST_F(ModeControllerTest, ReleasingTheKnobKeepsTheRefreshRateWhereTheSizeOffersIt) {
    auto c = controllerFor(kExt4k);
    const auto sizes = c->sliderModes();
    c->sliderIndex = 2.2;  // 2560 × 1440
    c->applySmooth(sizes);
    ASSERT_TRUE(advanceUntil([&] { return !c->isSwitching(); }));
    const auto now2560 = ws.currentMode(kExt4k);
    EXPECT_EQ(now2560->width, 2560u);
    EXPECT_EQ(now2560->refreshRate, 60);
    // Fewer points than pixels across: the HiDPI variant was chosen, not the plain 2560 mode.
    EXPECT_LT(now2560->width, now2560->pixelWidth);
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution ok"}));
    // The same size again, or a position outside the list: nothing.
    c->applySmooth(sizes);
    c->sliderIndex = 9;
    c->applySmooth(sizes);
    EXPECT_FALSE(c->isSwitching());
}

TEST_F(ModeControllerTest, SmoothScalingOnWithApprovalWritesTheFileAndOpensTheSection) {
    auto c = controllerFor(kExt4k);
    // Asked before the file exists: with nothing to match, turning the switch on would need an
    // approval.
    c->refreshSmoothWouldPrompt();
    EXPECT_TRUE(c->smoothWouldPrompt.get());
    EXPECT_FALSE(c->smoothModesPresent());
    EXPECT_EQ(c->smoothSubtitle(), ModeTexts{}.smoothWithPrompt);
    const auto sizesBefore = c->sliderModes().size();

    // Right after the panel opened the click is dropped; strictly later it counts.
    guard.openedAt = loop.uptime();
    // 0.25 s exactly is still within the guard; 0.26 s is past it. The guard counts from openedAt.
    loop.advance(0.25);
    c->userToggleSmooth(true);
    EXPECT_FALSE(c->smoothBusy.get());
    loop.advance(0.01);
    c->userToggleSmooth(true);
    // The switch moves at once, ahead of the approval, and the busy flag blocks further toggles
    // until the outcome is known.
    EXPECT_TRUE(c->smoothOn.get());
    EXPECT_TRUE(c->smoothBusy.get());
    c->userToggleSmooth(false);  // busy: ignored
    EXPECT_TRUE(c->smoothOn.get());

    ASSERT_TRUE(advanceUntil([&] { return !c->smoothBusy.get(); }));
    EXPECT_EQ(events("admin.run"), 1u);
    EXPECT_TRUE(
        hidpi.overridePlistMatches(0x31A1, 0x4B27, generateSmoothScaledModes(3840, 2160, 0.5)));
    EXPECT_TRUE(c->smoothModesPresent());
    EXPECT_TRUE(c->smoothOn.get());
    EXPECT_FALSE(c->smoothWouldPrompt.get());
    EXPECT_FALSE(c->reconnectHint.get());
    EXPECT_FALSE(c->smoothSubtitle());
    EXPECT_GT(c->sliderModes().size(), sizesBefore + 8);
    EXPECT_EQ(manager->pendingResolutionExpandUUID.get(), display(kExt4k)->displayUUID());
    EXPECT_EQ(panelFocusRequests, 1);
    EXPECT_FALSE(guard.suppressAutoDismiss);
    // Protection during the prompt is followed by 5 s of grace from the end of the run; 0.02
    // allows for the time between that end and this check.
    EXPECT_NEAR(guard.resignKeyGraceUntil, loop.now() + 5.0, 0.02);
}

TEST_F(ModeControllerTest, ACancelledPromptShowsTheServicesTextAndTheSwitchReturns) {
    auto c = controllerFor(kExt4k);
    ASSERT_TRUE(machine.setFault("admin.answer=cancel"));
    History<std::optional<std::string>> error(c->errorMessage, loop.clock());
    c->userToggleSmooth(true);
    EXPECT_TRUE(c->smoothOn.get());
    ASSERT_TRUE(advanceUntil([&] { return !c->smoothBusy.get(); }));
    EXPECT_FALSE(c->smoothOn.get());
    EXPECT_EQ(c->errorMessage.get(), "User canceled authorization");
    EXPECT_FALSE(manager->pendingResolutionExpandUUID.get());
    // Measured from the first recorded error, as the three seconds start there and not where the
    // wait ended.
    loop.advance(error.entries[0].at + 2.99 - now());
    EXPECT_TRUE(c->errorMessage.get());
    loop.advance(0.02);
    EXPECT_FALSE(c->errorMessage.get());
}

TEST_F(ModeControllerTest, AMatchingFileAsksNothingAndOnlyProbesAgain) {
    // The file is put in place before the controller exists, at the system path mapped into the
    // test's root, and built by the same generator as the controller's own, so that the two match.
    const auto host = *sim::SystemFolders(root, platform::Paths::home())
                           .hostPath(overrideFilePath(0x31A1, 0x4B27));
    lumaren::testing::writeFile(
        host, HiDPIOverrideCommand::propertyList(generateSmoothScaledModes(3840, 2160, 0.5)));
    auto c = controllerFor(kExt4k);
    c->refreshSmoothWouldPrompt();
    EXPECT_FALSE(c->smoothWouldPrompt.get());
    EXPECT_EQ(c->smoothSubtitle(), ModeTexts{}.smoothPlain);
    c->userToggleSmooth(true);
    ASSERT_TRUE(advanceUntil([&] { return !c->smoothBusy.get(); }));
    // No approval and nothing to write, yet a probe still runs: it is what makes the sizes of the
    // file appear.
    EXPECT_EQ(events("admin.run"), 0u);
    EXPECT_EQ(events("reg.probe"), 1u);
    EXPECT_TRUE(c->smoothOn.get());
    EXPECT_TRUE(c->smoothModesPresent());
}

TEST_F(ModeControllerTest, SizesStillListedAfterARemovalShowTheReconnectHint) {
    auto c = controllerFor(kExt4k);
    c->userToggleSmooth(true);
    ASSERT_TRUE(advanceUntil([&] { return !c->smoothBusy.get(); }));
    ASSERT_TRUE(c->smoothModesPresent());

    c->userToggleSmooth(false);
    EXPECT_FALSE(c->smoothOn.get());
    ASSERT_TRUE(advanceUntil([&] { return !c->smoothBusy.get(); }));
    EXPECT_EQ(events("admin.run"), 2u);
    EXPECT_TRUE(c->smoothOn.get());  // the sizes are still there until the display is probed
    EXPECT_EQ(c->reconnectHint.get(), ModeTexts{}.reconnectHint);
    // The file is gone even though its sizes are still listed, so switching on again would need a
    // new approval.
    EXPECT_TRUE(c->smoothWouldPrompt.get());
    // The next toggle clears it.
    c->userToggleSmooth(true);
    EXPECT_FALSE(c->reconnectHint.get());
}

// Another display's prompt, started while this switch settles, keeps the panel protected.
TEST_F(ModeControllerTest, AnotherDisplaysPromptKeepsItsProtection) {
    auto c4k = controllerFor(kExt4k);
    auto c1080 = controllerFor(kExt1080);
    c4k->userToggleSmooth(true);
    // Waits for the first prompt to have run, not for the switch to finish: the second one has to
    // start in between.
    ASSERT_TRUE(advanceUntil([&] { return events("admin.run") == 1; }));
    loop.advance(0.3);
    // Fatal, since without the overlap the rest would prove nothing.
    ASSERT_TRUE(c4k->smoothBusy.get());
    c1080->userToggleSmooth(true);
    ASSERT_TRUE(advanceUntil([&] { return !c4k->smoothBusy.get(); }));
    EXPECT_TRUE(c1080->smoothBusy.get());
    // The first to finish must not lower a protection the second still needs.
    EXPECT_TRUE(guard.suppressAutoDismiss);
    // The last one to finish lowers it.
    ASSERT_TRUE(advanceUntil([&] { return !c1080->smoothBusy.get(); }));
    EXPECT_EQ(events("admin.run"), 2u);
    EXPECT_FALSE(guard.suppressAutoDismiss);
}

TEST_F(ModeControllerTest, HidingTheNotchAreaAndShowingItAgain) {
    auto notch = NotchViewModel::make(display(kBuiltin), {loop, resolution, &usage, &tasks});
    EXPECT_TRUE(notch->hasNotch());
    EXPECT_FALSE(
        NotchViewModel::make(display(kExt4k), {loop, resolution, &usage, &tasks})->hasNotch());
    EXPECT_FALSE(notch->isNotchHidden());
    notch->setNotchHidden(false);  // already so
    EXPECT_FALSE(notch->isSwitching.get());

    // A failed first try and a good retry.
    ASSERT_TRUE(machine.setFault("ws.config.begin=fail", "count:2"));
    const auto transactions = events("ws.transaction");
    notch->setNotchHidden(true);
    EXPECT_TRUE(notch->isSwitching.get());
    ASSERT_TRUE(advanceUntil([&] { return !notch->isSwitching.get(); }));
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution failed", "resolution ok"}));
    auto shown = ws.currentMode(kBuiltin);
    EXPECT_EQ(shown->width, 1512u);
    // 945 against 982: the mode keeps the width and drops the 37 points of height beside the
    // notch. The 120 Hz stay too.
    EXPECT_EQ(shown->height, 945u);
    EXPECT_EQ(shown->refreshRate, 120);
    EXPECT_TRUE(notch->isNotchHidden());
    // The window server's log: the switch to the notch-free mode, completed.
    auto lastModeChange = [&] {
        const auto log = machine.events().ofKind("ws.transaction");
        EXPECT_GT(log.size(), transactions);
        const auto& last = log.back();
        EXPECT_EQ(last["result"], "ok");
        return last["changes"].at(0).value("mode", -1);
    };
    EXPECT_EQ(lastModeChange(), shown->id);

    notch->setNotchHidden(false);
    ASSERT_TRUE(advanceUntil([&] { return !notch->isSwitching.get(); }));
    shown = ws.currentMode(kBuiltin);
    EXPECT_EQ(shown->width, 1512u);
    EXPECT_EQ(shown->height, 982u);
    EXPECT_EQ(lastModeChange(), shown->id);
    EXPECT_FALSE(notch->isNotchHidden());
    EXPECT_EQ(usage.actions().size(), 3u);
}

TEST_F(ModeControllerTest, TheRotationControllerStartsFromTheWindowServer) {
    RotationController builtin(display(kBuiltin), *manager, ws);
    EXPECT_EQ(builtin.current.get(), DisplayRotation::standard);
    // Turned at the server directly, past the manager, before the controller is made: the
    // controller has to read its start value from there. 270 degrees is threeQuarter.
    ASSERT_EQ(ws.setRotation(kExt4k, 270), 0);
    loop.advance(1.0);
    RotationController turned(display(kExt4k), *manager, ws);
    EXPECT_EQ(turned.current.get(), DisplayRotation::threeQuarter);
    EXPECT_FALSE(turned.pending.get());
    EXPECT_FALSE(turned.errorMessage.get());
}

// ---- The test worlds ----

struct WorldTest : ModesFixture {
    // The world is loaded before the base fixture is built, so the machine starts out with it and
    // SetUp already sees its displays.
    explicit WorldTest(const char* name) : ModesFixture(loadWorld(name)) {}
    // These worlds hold one display each; its number is taken from the list rather than written
    // into the tests.
    std::shared_ptr<DisplayModeController> only() {
        EXPECT_EQ(manager->displays->size(), 1u);
        return controllerFor(manager->displays->front()->displayID);
    }
};

// Google Test makes fixtures with no arguments, so each world needs a type of its own to pass the
// file name on.
struct PortraitWorld : WorldTest {
    PortraitWorld() : WorldTest("portrait.json") {}
};
// Landscape 1920 × 1080 has the other orientation; the plain square and 720 × 1279 are of
// another shape and too small.
TEST_F(PortraitWorld, ListsPortraitSizes) {
    auto c = only();
    EXPECT_EQ(labels(c->resolutionGroups()),
              (std::vector<std::string>{"1440 × 2560 (Default)", "1080 × 1920", "720 × 1280"}));
    ASSERT_TRUE(c->currentGroup());
    EXPECT_EQ(c->currentGroup()->id(), "1440x2560_false");
}

struct NineHiDPIOnlyWorld : WorldTest {
    NineHiDPIOnlyWorld() : WorldTest("nine-hidpi-only.json") {}
};
TEST_F(NineHiDPIOnlyWorld, KeepsOnlyTwinnedHiDPISizesAndTheCurrentOne) {
    auto c = only();
    // 1920 × 1080 is listed twice, HiDPI first and the plain mode below it with the low resolution
    // mark.
    EXPECT_EQ(labels(c->resolutionGroups()),
              (std::vector<std::string>{"3840 × 2160 (Default)", "2048 × 1152", "1920 × 1080",
                                        "1920 × 1080 (low resolution)"}));
}

struct RateZeroWorld : WorldTest {
    RateZeroWorld() : WorldTest("rate-zero.json") {}
};
TEST_F(RateZeroWorld, OneSixtyHertzRowTheCurrentModes) {
    auto c = only();
    const auto rows = c->refreshRows();
    std::vector<std::string> labels;
    for (const auto& m : rows) labels.push_back(c->refreshLabel(m));
    // Rate 0 is read as 60 Hz for the label and the grouping, so there is one 60Hz row and not a
    // second for 0.
    EXPECT_EQ(labels, (std::vector<std::string>{"60Hz", "50Hz"}));
    ASSERT_TRUE(c->display->currentDisplayMode.get());
    EXPECT_EQ(rows.front().id, c->display->currentDisplayMode.get()->id);
    // Only the label turns 0 into 60; the mode behind the row keeps its rate, and it is the one
    // now shown.
    EXPECT_EQ(rows.front().refreshRate, 0);
}

struct RotatedWorld : WorldTest {
    RotatedWorld() : WorldTest("rotated-90.json") {}
};
TEST_F(RotatedWorld, TheControllersReadTheQuarterTurn) {
    auto c = only();
    // The full size follows the turn, so the width is the short side.
    EXPECT_EQ(c->orientedNativeSize(), (LogicalSize{1440, 2560}));
    RotationController rotation(c->display, *manager, ws);
    EXPECT_EQ(rotation.current.get(), DisplayRotation::quarter);
    EXPECT_FALSE(rotation.pending.get());
    EXPECT_FALSE(rotation.errorMessage.get());
}

struct PhoneChipWorld : WorldTest {
    PhoneChipWorld() : WorldTest("apple-a.json") {}
};
TEST_F(PhoneChipWorld, SmoothScalingIsExplainedAsUnavailable) {
    auto c = only();
    // Depends on the machine's chip in this world; the subtitle then explains it in place of the
    // prompt or plain text.
    EXPECT_FALSE(hidpi.smoothScalingSupported());
    EXPECT_EQ(c->smoothSubtitle(), ModeTexts{}.smoothUnsupported);
}
