// The virtual-display views' rules without widgets: the size table, the size parse, the rate
// list and the name trim; then the panel's switches, the settings page and the editor over the
// real virtual-display service on the simulated machine, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "LumarenApp/VirtualDisplayTestSupport.hpp"
#include "LumarenApp/displays/RefreshRateFormat.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayEditorModel.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayRowsModel.hpp"
#include "LumarenApp/views/virtual/VirtualDisplaySizes.hpp"
#include "LumarenApp/views/virtual/VirtualDisplaysTabModel.hpp"
#include "Platform/Sim/DefaultWorld.hpp"

using namespace lumaren;
using namespace lumaren::virtualtest;
namespace vd = lumaren::virtualdisplays;

namespace {

// Builds a stored record at 60 Hz unless told otherwise, with both flags off and the optional
// start-in-HiDPI value unset. Later whole-record comparisons rely on these values, so changing a
// default here changes what they expect.
VirtualDisplayConfig record(const char* id, const char* name, std::int64_t w, std::int64_t h,
                            double rate = 60) {
    return {idOf(id), name, w, h, rate, false, false, std::nullopt};
}

// ---- Tables ----

TEST(VirtualDisplaySizes, ANewRecordTakesTheFirstSizeNoStoredRecordHas) {
    struct Case {
        std::vector<std::pair<std::int64_t, std::int64_t>> stored;
        std::int64_t width, height;
    };
    // Holds the whole size table, so the last case below has no free size left and must fall back
    // to the first one, 1920 by 1080.
    std::vector<std::pair<std::int64_t, std::int64_t>> all;
    for (const auto& s : vd::kSizes) all.emplace_back(s.width, s.height);
    // The table is searched in its own order. With 1920x1080 and 2560x1440 stored, the third
    // entry, 3840x2160, is the first free one; a stored 1000x800 is not in the table and takes
    // nothing away.
    const std::vector<Case> cases = {
        {{}, 1920, 1080},
        {{{1920, 1080}, {2560, 1440}}, 3840, 2160},
        {{{1000, 800}}, 1920, 1080},
        // Both sides must match for a size to count as taken.
        {{{1920, 1440}, {2560, 1080}}, 1920, 1080},
        {all, 1920, 1080},
    };
    for (const auto& c : cases) {
        std::vector<VirtualDisplayConfig> stored;
        for (const auto& [w, h] : c.stored) stored.push_back(record(kIdB, "x", w, h));
        const auto made = VirtualDisplaysTabModel::prepared(stored, idOf(kIdA), "Virtual Display");
        EXPECT_EQ(made.width, c.width) << c.stored.size();
        EXPECT_EQ(made.height, c.height) << c.stored.size();
        // Comparing the whole record also pins what a prepared record starts with: 60 Hz, both
        // flags on and start-in-HiDPI unset. That differs from record(), which leaves the flags
        // off.
        EXPECT_EQ(made, (VirtualDisplayConfig{idOf(kIdA), "Virtual Display", c.width, c.height, 60,
                                              true, true, std::nullopt}));
    }
}

TEST(VirtualDisplaySizes, TheTableAndItsMatches) {
    // An assertion rather than an expectation, because the lines below index the table up to 6 and
    // must not run on a shorter one.
    ASSERT_EQ(vd::kSizes.size(), 7u);
    EXPECT_STREQ(vd::kSizes[0].name, "1920\u00D71080 (FHD)");
    EXPECT_STREQ(vd::kSizes[3].name, "2732\u00D72048 (iPad Pro 12.9\u2033)");
    EXPECT_STREQ(vd::kSizes[6].name, "2048\u00D71536 (iPad 4:3)");
    EXPECT_EQ(vd::sizeIndex(1920, 1080), 0);
    EXPECT_EQ(vd::sizeIndex(2048, 1536), 6);
    // The match is by orientation: 1080 by 1920 has the sides of the first entry swapped and
    // counts as no match, the same -1 that an unlisted size gives.
    EXPECT_EQ(vd::sizeIndex(1080, 1920), -1);
    EXPECT_EQ(vd::sizeIndex(1000, 800), -1);
}

TEST(VirtualDisplaySizes, TheCustomSizeParse) {
    struct Case {
        const char* width;
        const char* height;
        bool valid;
    };
    // Both ends of each range are valid: 640 to 8192 for the width, 480 to 8192 for the height. A
    // leading plus is accepted; blanks, separators and fractions are not, and a number too long
    // for an integer is refused instead of being clamped into range.
    const Case cases[] = {
        {"640", "1080", true},
        {"8192", "1080", true},
        {"+1920", "1080", true},
        {"639", "1080", false},
        {"8193", "1080", false},
        {"", "1080", false},
        {" 1920", "1080", false},
        {"1920 ", "1080", false},
        {"1920.0", "1080", false},
        {"-1920", "1080", false},
        {"+", "1080", false},
        {"1,920", "1080", false},
        {"99999999999999999999999", "1080", false},
        {"1920", "479", false},
        {"1920", "480", true},
        {"1920", "8192", true},
        {"1920", "8193", false},
        {"1920", "", false},
    };
    for (const auto& c : cases) {
        const auto size = vd::parseCustomSize(c.width, c.height);
        EXPECT_EQ(size.has_value(), c.valid) << "'" << c.width << "' x '" << c.height << "'";
    }
    EXPECT_EQ(vd::parseCustomSize("+1920", "1080"), (vd::PixelSize{1920, 1080}));
    // Taken alone, the whole-number parse accepts a minus sign, while the size parse above refuses
    // "-1920".
    EXPECT_EQ(vd::parseWholeNumber("-0"), 0);
    EXPECT_EQ(vd::parseWholeNumber("-12"), -12);
}

TEST(VirtualDisplaySizes, RateOptions) {
    const auto labels = [](const std::vector<double>& rates) {
        std::vector<std::string> out;
        for (double r : rates) out.push_back(RefreshRateFormat::label(r));
        return out;
    };
    EXPECT_EQ(vd::rateOptions(60), (std::vector<double>{50, 60, 75, 120, 144}));
    EXPECT_EQ(vd::rateOptions(144), (std::vector<double>{50, 60, 75, 120, 144}));
    // A rate outside the standard five is inserted at its sorted place, so the current rate of a
    // record can always be shown as chosen. 59.94 lands between 50 and 60.
    EXPECT_EQ(vd::rateOptions(59.94), (std::vector<double>{50, 59.94, 60, 75, 120, 144}));
    EXPECT_EQ(labels(vd::rateOptions(59.94)),
              (std::vector<std::string>{"50Hz", "59.94Hz", "60Hz", "75Hz", "120Hz", "144Hz"}));
    // Rates are compared by value and not by label. 60.004 stays an entry of its own beside 60
    // although both are labelled "60Hz", hence the count of two below.
    const auto near60 = vd::rateOptions(60.004);
    EXPECT_EQ(near60, (std::vector<double>{50, 60, 60.004, 75, 120, 144}));
    const auto l = labels(near60);
    EXPECT_EQ(std::count(l.begin(), l.end(), "60Hz"), 2);
    // The sorted insertion also works past both ends of the list: 30 becomes the first entry and
    // 240 the last.
    EXPECT_EQ(vd::rateOptions(30).front(), 30);
    EXPECT_EQ(vd::rateOptions(240).back(), 240);
}

// Inner blanks and line breaks survive, and a name of nothing but blanks becomes empty, which the
// editor tests further down treat as no name at all.
TEST(VirtualDisplaySizes, TheNameLosesSpacesAndTabsAtItsEndsOnly) {
    EXPECT_EQ(vd::trimName("  Work  "), "Work");
    EXPECT_EQ(vd::trimName("\t Desk \t"), "Desk");
    EXPECT_EQ(vd::trimName("My  Desk"), "My  Desk");
    EXPECT_EQ(vd::trimName("   "), "");
    EXPECT_EQ(vd::trimName("\nDesk\n"), "\nDesk\n");
    // A no-break space is not an ASCII space.
    EXPECT_EQ(vd::trimName("\u00A0Desk"), "\u00A0Desk");
}

// ---- On the simulated machine ----

struct VirtualViewModels : VirtualDisplayFixture {
    // Flattens the recorded actions to "name ok" or "name failed", so that one vector comparison
    // checks their order, outcome and number together.
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (const auto& a : usage.actions())
            out.push_back(a.name + (a.success ? " ok" : " failed"));
        return out;
    }
    std::size_t actionCount(const std::string& name) {
        const auto all = usage.actions();
        return std::count_if(all.begin(), all.end(), [&](const auto& a) { return a.name == name; });
    }
    // Gives null for an unknown id, and most callers dereference the result unchecked, so the id
    // must be stored. Look the record up again after an update instead of keeping the pointer,
    // since a change may replace the list it points into.
    const VirtualDisplayConfig* storedRecord(const char* id) {
        for (const auto& c : service->configs.get())
            if (c.id == idOf(id)) return &c;
        return nullptr;
    }
};

// ---- The panel's switches ----

struct PanelSwitches : VirtualViewModels {
    // Needs make() first: the service pointer is empty until then. A later make() replaces the
    // service, so the model has to be made again after it.
    std::shared_ptr<VirtualDisplayRowsModel> rows() {
        return VirtualDisplayRowsModel::make(
            {.loop = loop, .service = *service, .windowServer = ws, .usage = &usage});
    }
};

TEST_F(PanelSwitches, ASecondSwitchDuringACreationSpringsBack) {
    make({record(kIdA, "Desk", 1920, 1080), record(kIdB, "Side", 2560, 1440)});
    auto model = rows();
    int changes = 0;
    auto watch = model->changed.connect([&] { ++changes; });
    // Slows the first creation down so that the second switch, tried 0.2 s later, still falls
    // inside it.
    ASSERT_TRUE(machine.setFault("vd.apply=delay:1"));
    model->setOn(service->configs.get()[0], true);
    EXPECT_EQ(model->activatingID(), idOf(kIdA));
    auto shown = model->rows();
    ASSERT_EQ(shown.size(), 2u);
    // While its creation runs a row is busy but not yet on; it turns on when the display is there.
    EXPECT_TRUE(shown[0].isBusy);
    EXPECT_FALSE(shown[0].isOn);

    loop.advance(0.2);
    // Counted after the loop has turned, so that notifications from the first creation so far are
    // not mistaken for the answer to the second switch.
    const int before = changes;
    model->setOn(service->configs.get()[1], true);
    // Refused without a word: the switch is told to show its state again, which is off.
    EXPECT_GT(changes, before);
    shown = model->rows();
    EXPECT_FALSE(shown[1].isBusy);
    EXPECT_FALSE(shown[1].isOn);
    EXPECT_EQ(model->activatingID(), idOf(kIdA));

    ASSERT_TRUE(until([&] { return !model->activatingID(); }));
    shown = model->rows();
    EXPECT_TRUE(shown[0].isOn);
    EXPECT_FALSE(shown[0].isBusy);
    EXPECT_FALSE(shown[1].isOn);
    EXPECT_EQ(ownDisplays().size(), 1u);
    // A single action proves that the refused switch started no creation and left no failure in
    // the usage record either.
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_create ok"}));
    EXPECT_FALSE(model->activateError.get());
}

TEST_F(PanelSwitches, ARefusedCreationShowsItsLineForThreeSeconds) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto model = rows();
    ASSERT_TRUE(machine.setFault("vd.create=refuse"));
    model->setOn(service->configs.get()[0], true);
    ASSERT_TRUE(until([&] { return !model->activatingID(); }));
    // until() looks every 50 ms, so the failure may lie up to 0.05 s before this moment. The 3 s
    // line then ends between 2.95 and 3.0 s from here, which the checks at 2.9 and 3.05 s enclose.
    const double failedAt = now();
    EXPECT_EQ(model->activateError.get(),
              std::optional<std::string>("Failed to activate virtual display. Please try again."));
    EXPECT_FALSE(model->rows()[0].isOn);
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_create failed"}));
    loop.advance(failedAt + 2.9 - now());
    EXPECT_TRUE(model->activateError.get());
    loop.advance(0.15);
    EXPECT_FALSE(model->activateError.get());
}

// Each failure starts its own 3 s timer. If a timer cleared the line without checking whose it is,
// the first one would cut the second line short.
TEST_F(PanelSwitches, AnOlderFailuresTimerLeavesANewerFailuresLine) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto model = rows();
    ASSERT_TRUE(machine.setFault("vd.create=refuse"));
    const auto config = service->configs.get()[0];
    model->setOn(config, true);
    ASSERT_TRUE(until([&] { return !model->activatingID(); }));
    ASSERT_TRUE(model->activateError.get());
    loop.advance(2.0);
    // Turned on again within the 3 s: the line goes at once, then the new failure brings it
    // back.
    model->setOn(config, true);
    EXPECT_FALSE(model->activateError.get());
    ASSERT_TRUE(until([&] { return !model->activatingID(); }));
    const double secondAt = now();
    ASSERT_TRUE(model->activateError.get());
    // Past the first failure's 3 s: its timer must not clear the second line.
    loop.advance(1.2);
    EXPECT_TRUE(model->activateError.get());
    // The second line is 1.2 s old by now, so this advances another 1.85 s, to just past its own 3
    // s.
    loop.advance(secondAt + 3.05 - now());
    EXPECT_FALSE(model->activateError.get());
}

TEST_F(PanelSwitches, SwitchingOffLetsTheDisplayGoAtOnce) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto model = rows();
    model->setOn(service->configs.get()[0], true);
    ASSERT_TRUE(until([&] { return !model->activatingID(); }));
    ASSERT_TRUE(isOn(kIdA));
    model->setOn(service->configs.get()[0], false);
    // Checked without turning the loop: switching off takes effect inside the call, unlike
    // switching on, which has to be waited for.
    EXPECT_FALSE(isOn(kIdA));
    EXPECT_FALSE(model->rows()[0].isOn);
    // Off again when already off: nothing happens, nothing shows.
    model->setOn(service->configs.get()[0], false);
    EXPECT_FALSE(model->activateError.get());
    // Still the one creation: neither the real switch-off nor the repeated one adds a usage
    // action.
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_create ok"}));
}

TEST_F(PanelSwitches, TheLastActiveDisplayStaysOn) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto model = rows();
    model->setOn(service->configs.get()[0], true);
    ASSERT_TRUE(until([&] { return !model->activatingID(); }));
    ASSERT_TRUE(isOn(kIdA));
    // Every other display leaves the layout.
    for (auto d : ws.onlineDisplays().value_or(std::vector<DisplayID>{}))
        if (ws.vendorNumber(d) != 0xEEEE) {
            // The list being walked was taken before the first unplug, so removing displays does
            // not disturb the loop. The app's own display is told apart by its vendor number and
            // stays.
            ASSERT_TRUE(machine.unplug(std::to_string(d))) << d;
        }
    // Reconfiguration reports are posted to the loop, so it has to turn before the new layout is
    // known everywhere.
    loop.advance(1);
    // The precondition of the test: with a second active display left, switching off would be
    // allowed and the checks below would fail for another reason.
    ASSERT_EQ(ws.activeDisplays()->size(), 1u);
    model->setOn(service->configs.get()[0], false);
    EXPECT_TRUE(isOn(kIdA));
    EXPECT_TRUE(model->rows()[0].isOn);
    EXPECT_EQ(ownDisplays().size(), 1u);
}

// ---- The settings page ----

struct SettingsPage : VirtualViewModels {
    // The id for a new record is fixed, which keeps results predictable, and differs from both
    // stored ids. It is the same on every call, so a test should store at most one record made
    // this way.
    std::shared_ptr<VirtualDisplaysTabModel> tab() {
        return VirtualDisplaysTabModel::make(
            {.loop = loop, .service = *service, .texts = {}, .newID = [] {
                 return *VirtualDisplayConfig::parseID("0F0F0F0F-1111-2222-3333-444444444444");
             }});
    }
};

TEST_F(SettingsPage, TheSelectionFallsBackToTheFirstRecord) {
    make();
    auto page = tab();
    EXPECT_FALSE(page->selectedConfig());
    make({record(kIdA, "Desk", 1920, 1080), record(kIdB, "Side", 2560, 1440)});
    // make() has replaced the service, and the earlier model was built over the old one.
    page = tab();
    EXPECT_EQ(page->selectedConfig()->id, idOf(kIdA));
    page->select(idOf(kIdB));
    EXPECT_EQ(page->selectedConfig()->id, idOf(kIdB));
    page->requestDelete();
    EXPECT_TRUE(page->confirmDelete());
    EXPECT_EQ(page->deleteMessage(),
              "Are you sure you want to delete this virtual display configuration?");
    page->answerDelete(true);
    EXPECT_FALSE(page->confirmDelete());
    // Deleting does not rewrite the selection: it still names the removed record B, and the
    // selected record is worked out on reading, falling back to the first one, A.
    EXPECT_EQ(page->selectedConfig()->id, idOf(kIdA));
    EXPECT_EQ(page->selection(), idOf(kIdB));
    page->requestDelete();
    page->answerDelete(false);
    EXPECT_EQ(service->configs->size(), 1u);
}

TEST_F(SettingsPage, TheDeleteConfirmationSaysWhenTheDisplayIsLive) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto page = tab();
    page->setEnabled(true);
    // setEnabled returns before the display is up, so the test waits for the service to list the
    // record as active.
    ASSERT_TRUE(until([&] { return isOn(kIdA); }));
    EXPECT_TRUE(page->enabled());
    page->requestDelete();
    EXPECT_EQ(page->deleteMessage(),
              "This virtual display is currently active. Deleting it will disable it immediately.");
    page->answerDelete(true);
    EXPECT_TRUE(service->configs->empty());
    EXPECT_FALSE(isOn(kIdA));
    // The record and its active state go at once; the check that the display has left the online
    // list comes after the loop has had a second to turn.
    loop.advance(1);
    EXPECT_TRUE(ownDisplays().empty());
    EXPECT_FALSE(page->selectedConfig());
}

TEST_F(SettingsPage, ACreationStoresAndSelectsOnlyWhatCameUp) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto page = tab();
    page->add();
    ASSERT_TRUE(page->newConfig.get());
    // 1920x1080 is already stored, so the new record is prepared with the next size, 2560x1440. It
    // is a proposal for the sheet and is not in the store yet.
    EXPECT_EQ(page->newConfig.get()->width, 2560);
    EXPECT_EQ(service->configs->size(), 1u);

    // Refused: nothing stored, the sheet stays, and the text shows on the page and in the
    // sheet for 3 s.
    ASSERT_TRUE(machine.setFault("vd.create=refuse"));
    auto result = std::make_shared<std::optional<bool>>();
    start(page->create(*page->newConfig.get()), result);
    ASSERT_TRUE(until([&] { return result->has_value(); }));
    EXPECT_EQ(*result, false);
    EXPECT_EQ(service->configs->size(), 1u);
    EXPECT_TRUE(page->newConfig.get());
    const std::optional<std::string> text("Failed to create virtual display. Please try again.");
    EXPECT_EQ(page->errorText.get(), text);
    EXPECT_EQ(page->sheetError.get(), text);
    loop.advance(2.9);
    EXPECT_EQ(page->sheetError.get(), text);
    // Together 3.1 s after the failure was seen, past the end of the 3 s for both texts.
    loop.advance(0.2);
    EXPECT_FALSE(page->sheetError.get());
    EXPECT_FALSE(page->errorText.get());

    machine.clearFault("vd.create");
    *result = std::nullopt;
    // The result was emptied first; otherwise until() would return at once on the old false and
    // the second creation would go unchecked.
    start(page->create(*page->newConfig.get()), result);
    ASSERT_TRUE(until([&] { return result->has_value(); }));
    EXPECT_EQ(*result, true);
    EXPECT_EQ(service->configs->size(), 2u);
    EXPECT_EQ(page->selectedConfig()->width, 2560);
    page->closeSheet();
    EXPECT_FALSE(page->newConfig.get());
}

TEST_F(SettingsPage, AFailureAfterItsSheetClosedStaysOffTheNextSheet) {
    make();
    auto page = tab();
    page->add();
    ASSERT_TRUE(machine.setFault("vd.create=refuse"));
    auto result = std::make_shared<std::optional<bool>>();
    start(page->create(*page->newConfig.get()), result);
    // A short turn of the loop puts the start of the creation before the closing of its sheet.
    loop.advance(0.01);
    page->closeSheet();
    page->add();
    ASSERT_TRUE(until([&] { return result->has_value(); }));
    // The page still reports the failure, but the sheet now open belongs to another creation and
    // must not show an error that is not its own.
    EXPECT_TRUE(page->errorText.get());
    EXPECT_FALSE(page->sheetError.get());
}

TEST_F(SettingsPage, TheOnlyActiveDisplaysSwitchStaysOnWithAMessage) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto page = tab();
    page->setEnabled(true);
    ASSERT_TRUE(until([&] { return isOn(kIdA); }));
    for (auto d : ws.onlineDisplays().value_or(std::vector<DisplayID>{}))
        if (ws.vendorNumber(d) != 0xEEEE) {
            ASSERT_TRUE(machine.unplug(std::to_string(d)));
        }
    loop.advance(1);
    page->setEnabled(false);
    // The refusal arrives through the loop, so the message is waited for. The switch then still
    // reads as on, because the display was kept.
    ASSERT_TRUE(until([&] { return page->errorText.get().has_value(); }));
    EXPECT_EQ(page->errorText.get(),
              std::optional<std::string>("Failed to apply. Please try again."));
    EXPECT_TRUE(page->enabled());
}

TEST_F(SettingsPage, EachFailureLineIsClearedByItsOwnTimerOnly) {
    make();
    auto page = tab();
    // The first text is due to go at 3 s and the second, shown at 2 s, at 5 s. The checks fall at
    // 3.2, 4.9 and 5.1 s: past the first timer, just before the second and just after it.
    page->showError("first");
    loop.advance(2);
    page->showError("second");
    loop.advance(1.2);
    EXPECT_EQ(page->errorText.get(), std::optional<std::string>("second"));
    loop.advance(1.7);
    EXPECT_EQ(page->errorText.get(), std::optional<std::string>("second"));
    loop.advance(0.2);
    EXPECT_FALSE(page->errorText.get());
}

// ---- The editor ----

struct Editor : VirtualViewModels {
    std::vector<std::string> errors;
    // Opens the editor on a record that must already be stored, since the lookup is dereferenced.
    // Failure messages collect in `errors`, which a test can compare as a whole.
    std::shared_ptr<VirtualDisplayEditorModel> editing(const char* id) {
        return VirtualDisplayEditorModel::make(
            *storedRecord(id), {.loop = loop,
                                .service = *service,
                                .usage = &usage,
                                .onError = [this](const std::string& e) { errors.push_back(e); },
                                .onCreate = {},
                                .dismiss = {}});
    }
    // Lets every update run to its end, and 100 ms more.
    void finishUpdates(const std::shared_ptr<VirtualDisplayEditorModel>& e) {
        // A failed assertion here ends this helper and not the calling test, which goes on to its
        // own checks.
        ASSERT_TRUE(until([&] { return !e->isUpdating(); }));
        loop.advance(0.1);
    }
};

TEST_F(Editor, TheInitialState) {
    make({record(kIdA, "Desk", 1920, 1080), record(kIdB, "Odd", 1000, 800)});
    auto fhd = editing(kIdA);
    EXPECT_EQ(fhd->pickerIndex(), 0);
    EXPECT_FALSE(fhd->custom());
    EXPECT_EQ(fhd->name(), "Desk");
    auto odd = editing(kIdB);
    EXPECT_TRUE(odd->custom());
    // 1000x800 is not in the table, so the picker has no entry for it. The same -1 is what later
    // tests pass to chooseSize to pick "Custom…".
    EXPECT_EQ(odd->pickerIndex(), -1);
    EXPECT_EQ(odd->customWidth(), "1000");
    EXPECT_EQ(odd->customHeight(), "800");
    EXPECT_FALSE(odd->isCreating());
}

TEST_F(Editor, WhatIsStoredWhen) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto e = editing(kIdA);

    // A size preset: at once.
    e->chooseSize(1);
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->width, 2560);
    EXPECT_EQ(actionCount("virtual_edit"), 1u);

    // The same size again: nothing, no event.
    e->chooseSize(1);
    finishUpdates(e);
    EXPECT_EQ(actionCount("virtual_edit"), 1u);

    // "Custom…": never by itself; typed fields: not when the editor goes, only on Return.
    e->chooseSize(-1);
    EXPECT_TRUE(e->custom());
    e->setCustomWidthText("2000");
    e->setCustomHeightText("1000");
    // When the editor goes it commits a typed name but not a typed size, so 2000 by 1000 is not
    // stored even though it is valid.
    e->disappeared();
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->width, 2560);
    e->setCustomWidthText("639");
    // 639 is one below the smallest width, so the commit stores nothing, and the typed text stays
    // for the user to correct.
    e->commitCustomSize();
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->width, 2560);
    EXPECT_EQ(e->customWidth(), "639");
    e->setCustomWidthText("1920");
    e->setCustomHeightText("1080");
    e->commitCustomSize();
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->width, 1920);
    EXPECT_EQ(storedRecord(kIdA)->height, 1080);
    // Committing a size that happens to be in the table does not leave custom mode under the
    // user's hands. An editor opened afresh on the same record does show the preset.
    EXPECT_TRUE(e->custom());
    EXPECT_EQ(editing(kIdA)->pickerIndex(), 0);

    // Rate and switches: at once.
    e->chooseRate(120);
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->refreshRate, 120);
    e->setStartsHiDPI(true);
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->startsHiDPI, std::optional<bool>(true));
    e->setAutoCreate(true);
    finishUpdates(e);
    EXPECT_TRUE(storedRecord(kIdA)->autoCreate);

    // The name: on Return and when the editor goes, without its blanks; an empty one is
    // ignored.
    e->setNameText("  Work  ");
    e->commitName();
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->name, "Work");
    // The stored name is trimmed, but the field keeps the text as it was typed.
    EXPECT_EQ(e->name(), "  Work  ");
    e->setNameText(" \t ");
    e->commitName();
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->name, "Work");
    e->setNameText("Studio");
    e->disappeared();
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->name, "Studio");
    // The seven are the preset, the custom size, the rate, the two switches and the names "Work"
    // and "Studio". The repeated preset, the invalid size and the blank name add none.
    EXPECT_EQ(actionCount("virtual_edit"), 7u);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(storedRecord(kIdA)->hiDPI);
}

TEST_F(Editor, AnOddSizeHoldsStartInHiDPI) {
    make({record(kIdA, "Desk", 1921, 1080)});
    auto e = editing(kIdA);
    EXPECT_FALSE(e->startsHiDPIEnabled());
    // With a width of 1921 the switch is disabled, and setting it anyway is ignored by the model
    // itself: the draft, the store and the usage record all stay as they were.
    e->setStartsHiDPI(true);
    finishUpdates(e);
    EXPECT_FALSE(e->startsHiDPI());
    EXPECT_EQ(storedRecord(kIdA)->startsHiDPI, std::nullopt);
    EXPECT_EQ(actionCount("virtual_edit"), 0u);
}

TEST_F(Editor, QuickEditsGoOutOneUpdateAtATimeAndEndWithTheNewestRecord) {
    make({record(kIdA, "Desk", 1920, 1080)});
    // The display must be live first, so that each update has to re-create it and takes time on
    // the loop.
    ASSERT_EQ(run(service->setActive(true, idOf(kIdA))), true);
    const auto createdBefore = events("vd.create");
    auto e = editing(kIdA);
    // A size, then two rates while the size's re-creation runs.
    e->chooseSize(1);
    EXPECT_TRUE(e->isUpdating());
    e->chooseRate(120);
    e->chooseRate(144);
    EXPECT_EQ(e->draft().refreshRate, 144);
    EXPECT_EQ(e->draft().width, 2560);
    // Never more than one update on its way; the draft shows the newest values throughout.
    std::size_t maxLive = 0;
    ASSERT_TRUE(until([&] {
        maxLive = std::max(maxLive, ownDisplays().size());
        EXPECT_EQ(e->draft().refreshRate, 144);
        return !e->isUpdating();
    }));
    loop.advance(1);
    // Three edits give two updates: the size goes out at once, and the rates 120 and 144 wait
    // behind it, where the newer replaces the older. 120 Hz is never sent by itself.
    EXPECT_EQ(actionCount("virtual_edit"), 2u);
    EXPECT_EQ(events("vd.create") - createdBefore, 2u);
    // Sampled at each 50 ms step: the old display has gone before its replacement appears, so the
    // two are not seen online together.
    EXPECT_LE(maxLive, 1u);
    const auto own = ownDisplays();
    ASSERT_EQ(own.size(), 1u);
    // Reads the mode from the machine, to show that the running display, and not just the stored
    // record, ended with the newest values.
    EXPECT_EQ(ws.currentMode(own[0])->pixelWidth, 2560u);
    EXPECT_EQ(ws.currentMode(own[0])->refreshRate, 144);
    EXPECT_EQ(*storedRecord(kIdA), (VirtualDisplayConfig{idOf(kIdA), "Desk", 2560, 1440, 144, false,
                                                         false, std::nullopt}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(Editor, AChangeMadeElsewhereIsKeptAndShown) {
    make({record(kIdA, "Desk", 1920, 1080)});
    auto e = editing(kIdA);
    // A control request renames and resizes the record.
    auto renamed = *storedRecord(kIdA);
    renamed.name = "Renamed";
    renamed.width = 3000;
    renamed.height = 2000;
    ASSERT_EQ(run(service->performUpdateConfigAction(renamed)), true);
    EXPECT_EQ(e->name(), "Renamed");
    EXPECT_EQ(e->customWidth(), "3000");
    EXPECT_TRUE(e->custom());
    // The next edit changes only its own field.
    e->chooseRate(75);
    finishUpdates(e);
    EXPECT_EQ(*storedRecord(kIdA), (VirtualDisplayConfig{idOf(kIdA), "Renamed", 3000, 2000, 75,
                                                         false, false, std::nullopt}));

    // Text the user typed and has not committed stays in its field.
    e->setNameText("Mine");
    // Read again so that this rename carries the 75 Hz just stored; the earlier copy would set the
    // old rate back.
    renamed = *storedRecord(kIdA);
    renamed.name = "Other";
    ASSERT_EQ(run(service->performUpdateConfigAction(renamed)), true);
    // The field and the draft part here: the field shows the uncommitted text, while the draft
    // follows the stored record until the name is committed.
    EXPECT_EQ(e->name(), "Mine");
    EXPECT_EQ(e->draft().name, "Other");
    e->commitName();
    finishUpdates(e);
    EXPECT_EQ(storedRecord(kIdA)->name, "Mine");
}

TEST_F(Editor, AFailedUpdateIsReportedAndTheDraftKept) {
    make({record(kIdA, "Desk", 1920, 1080)});
    ASSERT_EQ(run(service->setActive(true, idOf(kIdA))), true);
    auto e = editing(kIdA);
    // Set after the display has come up, so that what fails is the re-creation for the new size
    // and not the first activation.
    ASSERT_TRUE(machine.setFault("vd.create=refuse"));
    e->chooseSize(2);
    finishUpdates(e);
    EXPECT_EQ(errors,
              (std::vector<std::string>{"Failed to update virtual display. Please try again."}));
    EXPECT_EQ(e->draft().width, 3840);
    // The store is not rolled back when the re-creation fails: it keeps 3840, in step with the
    // draft.
    EXPECT_EQ(storedRecord(kIdA)->width, 3840);
}

TEST_F(Editor, CreatingModeHandsOverTheTypedSizeAndName) {
    make();
    std::vector<VirtualDisplayConfig> handed;
    int dismissed = 0;
    bool answer = false;
    auto config = VirtualDisplaysTabModel::prepared({}, idOf(kIdA), "Virtual Display");
    auto e = VirtualDisplayEditorModel::make(
        config, {.loop = loop,
                 .service = *service,
                 .usage = &usage,
                 .onError = {},
                 .onCreate = [&](VirtualDisplayConfig c) -> platform::Task<bool> {
                     handed.push_back(c);
                     // The pause leaves time for a second "Create" while this one runs. `answer`
                     // is read after it, so the test can change the outcome between attempts.
                     co_await platform::sleepFor(0.5);
                     co_return answer;
                 },
                 .dismiss = [&] { ++dismissed; }});
    // creatingMode() tells what kind of editor this is and holds throughout, while isCreating() is
    // true just while a creation runs.
    EXPECT_TRUE(e->creatingMode());
    e->chooseSize(-1);
    e->setCustomWidthText("2000");
    e->setCustomHeightText("1000");
    e->setNameText("   ");
    EXPECT_TRUE(e->createEnabled());
    e->create();
    EXPECT_TRUE(e->isCreating());
    EXPECT_FALSE(e->createEnabled());
    e->create();  // a second "Create" while one runs
    loop.advance(1);
    // The second create() was ignored while the first was running; otherwise two records would
    // have been handed over.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].width, 2000);
    EXPECT_EQ(handed[0].height, 1000);
    // A blank name is replaced by the one the record was prepared with, so clearing the field does
    // not block creation.
    EXPECT_EQ(handed[0].name, "Virtual Display");
    // Refused: the sheet stays with the entries, "Create" enabled again.
    EXPECT_EQ(dismissed, 0);
    EXPECT_FALSE(e->isCreating());
    EXPECT_EQ(e->customWidth(), "2000");
    answer = true;
    e->create();
    loop.advance(1);
    // The sheet is dismissed once, on the true answer; the refused attempt before it left the
    // count at zero.
    EXPECT_EQ(dismissed, 1);
    // Nothing went to the store on the way.
    EXPECT_TRUE(service->configs->empty());
    EXPECT_EQ(actionCount("virtual_edit"), 0u);
    // An invalid pair keeps "Create" off.
    e->setCustomHeightText("479");
    // 479 is one below the smallest height. The width of 2000 is still valid, but both must be for
    // "Create" to be enabled.
    EXPECT_FALSE(e->createEnabled());
}

}  // namespace
