// The preset form's view-model over the real preset store, with the store's neighbours scripted
// and the displays of the simulated machine: its initial state, the derived texts, and saving,
// including a save whose file write fails.
#include <gtest/gtest.h>

#include "LumarenApp/PresetTestSupport.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/views/presets/PresetFormModel.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::presettest;

namespace {

// The id that preset() stamps on what it builds. A save finds the stored preset by this id, so a
// preset must be added to the store under it for an edit to take effect.
const std::string kModelPresetID = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kOtherID = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string kConfigID = "12345678-9ABC-4DEF-8000-000000000001";
const std::string kConfigUUID = "0000EEEE-1234-5678-9ABC-4DEF00000000";

// Each test changes the public members, builds a view-model with form(), drives it like the sheet
// would, then reads the result from the store, closes and stops. Notifications, the sources and
// the close callback point back into this object, so a model built here must not be used after the
// test ends.
struct PresetFormModelTest : PresetStoreFixture {
    platform::NotificationCenter notifications{loop};
    std::vector<PresetFormSources::Named> disconnected;
    std::vector<PresetFormSources::VirtualConfig> configs;
    std::set<std::string> activeConfigs;
    int closes = 0;
    int stops = 0;
    // Declared after the notification center and the counter it uses. Members are destroyed in
    // reverse order, so the connection goes before either of them.
    platform::Connection stopObserver = notifications.addObserver(
        PanelOpenGuard::kStopShortcutRecording, [this](const platform::Notification& n) {
            // A post that carries an object is not counted, so the tests that expect one stop also
            // prove that the form posts without an object.
            if (!n.object) ++stops;
        });

    // The order of this list matters below: the built-in display is read as the front of the list,
    // and the 4K display is expected at index 1 of a captured preset.
    PresetFormModelTest() : PresetStoreFixture("form.json") {
        listDisplays({kBuiltin, kExt4k, kExt1080}, true);
        make();
    }

    // Without an argument the form creates a new preset; with one it edits that preset. The
    // argument need not be in the store, which the test of a vanished preset uses.
    std::shared_ptr<PresetFormModel> form(std::optional<DisplayPreset> editing = std::nullopt) {
        // The sources are callbacks that read the fixture's members when called, so a test changes
        // a member and needs no new wiring.
        PresetFormSources sources{.displays = [this] { return fakes.list; },
                                  .disconnected = [this] { return disconnected; },
                                  .virtualConfigs = [this] { return configs; },
                                  .activeConfigIDs = [this] { return activeConfigs; }};
        // An empty localize leaves the texts in English, so they can be compared literally. The
        // fixed US English locale pins the joined lists ("A, B, and C") and the percent format,
        // whatever machine runs this.
        return PresetFormModel::make({.loop = loop,
                                      .presets = *store,
                                      .notifications = notifications,
                                      .sources = std::move(sources),
                                      .localize = {},
                                      .locale = QLocale(QLocale::English, QLocale::UnitedStates)},
                                     std::move(editing), [this] { ++closes; });
    }

    // Builds a preset but does not store it. Passing nullopt as the colour gives a preset with no
    // stored colour; leaving the argument out gives "red".
    static DisplayPreset preset(std::vector<DisplayPresetEntry> entries,
                                std::optional<std::string> colorName = "red") {
        DisplayPreset p;
        p.id = kModelPresetID;
        p.name = "Desk";
        p.icon = "moon.fill";
        p.colorName = std::move(colorName);
        p.displays = std::move(entries);
        p.shortcut = KeyboardShortcut{46, 0x1800, "M"};
        return p;
    }
};

// ---- Initial state ----

TEST_F(PresetFormModelTest, NewPresetStartsFromTheDefaults) {
    // Connection starts on when a display is taken out of the layout or a configured virtual
    // display is not active; image adjustment when a display has a saved, non-neutral one.
    struct Case {
        const char* what;
        // The inputs of a row, set one at a time so that a wrong switch points to a single cause.
        bool heldOff, inactiveConfig, activeConfig, adjusted;
        // The two switches whose starting value depends on the machine; the loop expects the same
        // values of the others in every row.
        bool connection, imageAdjustment;
    };
    const Case cases[] = {
        {"nothing held off", false, false, false, false, false, false},
        {"a display taken out", true, false, false, false, true, false},
        {"an inactive virtual display", false, true, false, false, true, false},
        {"an active virtual display", false, false, true, false, false, false},
        {"a saved image adjustment", false, false, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one fixture, so whatever the previous row scripted has to be removed
        // first or it would switch Connection or Image Adjustment on here too.
        disconnected.clear();
        configs.clear();
        activeConfigs.clear();
        fakes.savedAdjustments.clear();
        if (c.heldOff) disconnected.push_back({"37D8832A-0000-0000-0000-00000000000F", "Side"});
        if (c.inactiveConfig || c.activeConfig)
            configs.push_back({kConfigID, "Studio", kConfigUUID});
        // Both virtual display rows have the same configuration. The difference is whether its
        // config id, not its display UUID, is in the active set.
        if (c.activeConfig) activeConfigs.insert(kConfigID);
        if (c.adjusted) {
            GammaAdjustment adjusted;
            adjusted.contrast = 0.2;
            fakes.savedAdjustments[uuidOf(kExt4k)] = adjusted;
        }
        // Built after the sources are scripted, because the switches are plain fields that take
        // their starting values when the form is made.
        auto m = form();
        EXPECT_EQ(m->presetName, "");
        EXPECT_EQ(m->selectedIcon, "display");
        EXPECT_EQ(m->selectedColor, "blue");
        EXPECT_TRUE(m->includeResolution);
        EXPECT_TRUE(m->includeBrightness);
        EXPECT_TRUE(m->includeArrangement);
        EXPECT_FALSE(m->includeHDR);
        EXPECT_FALSE(m->includeColor);
        EXPECT_EQ(m->includeConnection, c.connection);
        EXPECT_EQ(m->includeImageAdjustment, c.imageAdjustment);
        EXPECT_EQ(m->recordedShortcut, std::nullopt);
        EXPECT_FALSE(m->recaptureValues);
        EXPECT_FALSE(m->showIdentityPicker);
        EXPECT_FALSE(m->isSaving());
        EXPECT_FALSE(m->canSave());  // no name yet
    }
}

TEST_F(PresetFormModelTest, EditedPresetStartsFromWhatItHolds) {
    // Each switch is on exactly when some entry holds its kind of value.
    auto a = entryFor(uuidOf(kBuiltin));
    // A width with no height is already enough to turn Resolution on.
    a.width = 1512;
    a.brightness = 0.5;
    auto b = entryFor(uuidOf(kExt4k));
    // Zero is a real position, the origin of the layout. The switch asks whether a value is
    // present, not whether it is non-zero.
    b.arrangementX = 0;
    b.arrangementY = 0;
    // A stored false counts as a held value: includeHDR is expected on although the preset keeps
    // HDR off. The same goes for connected = false below.
    b.hdr = false;
    auto c = entryFor("37D8832A-0000-0000-0000-00000000000F");
    c.connected = false;
    auto m = form(preset({a, b, c}, std::nullopt));
    EXPECT_EQ(m->presetName, "Desk");
    EXPECT_EQ(m->selectedIcon, "moon.fill");
    EXPECT_EQ(m->selectedColor, "blue");  // no stored colour
    // The form falls back to blue, while PresetColors::chipColor gives indigo for a preset without
    // a colour. The two defaults differ, so neither can stand in for the other.
    EXPECT_EQ(m->selectedSwatch(), Theme::Tint::blue);
    EXPECT_TRUE(m->includeResolution);
    EXPECT_TRUE(m->includeBrightness);
    EXPECT_TRUE(m->includeArrangement);
    EXPECT_FALSE(m->includeImageAdjustment);
    EXPECT_TRUE(m->includeHDR);
    EXPECT_TRUE(m->includeConnection);
    EXPECT_FALSE(m->includeColor);
    EXPECT_EQ(m->recordedShortcut, (KeyboardShortcut{46, 0x1800, "M"}));
    EXPECT_TRUE(m->canSave());
    // Holding HDR shows its row though no display can switch it now.
    EXPECT_TRUE(m->showsHDRRow());
    EXPECT_TRUE(m->showsThumbnail());
    // The thumbnail needs the switch as well as stored positions. Turning Arrangement off hides it
    // at once, though the preset being edited still holds its coordinates.
    m->includeArrangement = false;
    EXPECT_FALSE(m->showsThumbnail());

    // An entry that names a display but holds no values turns nothing on. The preset has a name,
    // so canSave() is false here purely because no switch is on.
    auto plain = form(preset({entryFor(uuidOf(kBuiltin))}));
    EXPECT_EQ(plain->selectedColor, "red");
    for (auto capture : kAllPresetCaptures) EXPECT_FALSE(plain->includes(capture));
    EXPECT_TRUE(plain->nothingSelected());
    EXPECT_FALSE(plain->canSave());
    EXPECT_FALSE(plain->showsHDRRow());
    EXPECT_FALSE(plain->showsThumbnail());  // Arrangement off, and nothing stored either
}

TEST_F(PresetFormModelTest, TheHDRRowFollowsTheDisplays) {
    // A new form is made for each check, and neither holds HDR, so the one change between them is
    // that a display became eligible.
    EXPECT_FALSE(form()->showsHDRRow());
    fakes.hdrEligible.insert(kExt4k);
    EXPECT_TRUE(form()->showsHDRRow());
}

// ---- Derived ----

TEST_F(PresetFormModelTest, NothingSelectedOnlyWithEverySwitchOff) {
    auto m = form();
    // include() returns a reference to the switch itself, so a loop can set them all without
    // naming each field. This also clears the three that start on.
    for (auto capture : kAllPresetCaptures) m->include(capture) = false;
    EXPECT_TRUE(m->nothingSelected());
    for (auto capture : kAllPresetCaptures) {
        m->include(capture) = true;
        EXPECT_FALSE(m->nothingSelected()) << rawValue(capture);
        EXPECT_EQ(m->captures(), std::set<PresetCapture>{capture});
        // Switched off again so that the next round has exactly one switch on; otherwise
        // captures() would grow with each step.
        m->include(capture) = false;
    }
    m->presetName = "Work";
    // Name and switches are checked separately: a name alone is not enough, and one switch added
    // to it is.
    EXPECT_FALSE(m->canSave());
    m->includeColor = true;
    EXPECT_TRUE(m->canSave());
}

TEST_F(PresetFormModelTest, TheNameIsTrimmedOfSpacesAndTabsButNotLineBreaks) {
    const struct {
        std::string name, trimmed;
    } cases[] = {
        {"  Work  ", "Work"},
        {"   ", ""},
        {"\tWork\t", "Work"},
        {"\t \t", ""},
        {"\u00A0Work\u3000", "Work"},                  // no-break and ideographic spaces
        {"\u2003Mid\u2009Day\u202F", "Mid\u2009Day"},  // inner spaces stay
        {"Work\n", "Work\n"},                          // a line break is kept
        {"\nWork", "\nWork"},
        {"\n", "\n"},
        {" \r\n ", "\r\n"},
        {"Été", "Été"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetFormModel::trimmedName(c.name), c.trimmed) << c.name;

    auto m = form();
    // Each of these trims to nothing, so save() must return before doing anything. The checks
    // below confirm that nothing is stored, the form stays open and no recorder is told to stop.
    for (const char* blank : {"", "   ", "\t", " \t\u00A0"}) {
        m->presetName = blank;
        EXPECT_FALSE(m->canSave()) << blank;
        m->save();  // Return in the field does nothing
    }
    // A lone line break survives trimming and so counts as a name. It is not saved here, which is
    // why the store is still expected to be empty.
    m->presetName = "\n";
    EXPECT_TRUE(m->canSave());
    EXPECT_TRUE(store->presets.get().empty());
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(stops, 0);
}

TEST_F(PresetFormModelTest, ResolutionAndBrightnessDetails) {
    const auto hidpi = [&] {
        auto e = entryFor("X");
        e.width = 2560;
        e.height = 1440;
        e.isHiDPI = true;
        return e;
    };
    // The height is optional so that a row can hold a width alone, which is expected to read as a
    // dash and not as a missing detail.
    const auto plain = [&](std::int64_t w, std::optional<std::int64_t> h) {
        auto e = entryFor("Y");
        e.width = w;
        e.height = h;
        return e;
    };
    const auto bright = [&](double b) {
        auto e = entryFor("Z");
        e.brightness = b;
        return e;
    };
    // An expected nullopt means that no detail is shown. Entries without a value are ignored, and
    // two differing values give nothing, since no single text would be true. Percentages round
    // halves up: 0.125 is 12.5 and reads 13%, 0.345 reads 35%, 0.344 reads 34%. Values above 1 are
    // not clamped, so 1.5 reads 150%, and NaN gives no text.
    const struct {
        const char* what;
        std::vector<DisplayPresetEntry> entries;
        std::optional<std::string> resolution, brightness;
    } cases[] = {
        {"one HiDPI entry", {hidpi()}, "2560×1440 HiDPI", std::nullopt},
        {"one plain entry", {plain(1920, 1080)}, "1920×1080", std::nullopt},
        {"a width without a height", {plain(1920, std::nullopt)}, "—", std::nullopt},
        {"two resolutions", {hidpi(), plain(1920, 1080)}, std::nullopt, std::nullopt},
        {"one resolution among others", {hidpi(), entryFor("W")}, "2560×1440 HiDPI", std::nullopt},
        {"nothing held", {entryFor("W")}, std::nullopt, std::nullopt},
        {"0.125", {bright(0.125)}, std::nullopt, "13%"},
        {"0.345", {bright(0.345)}, std::nullopt, "35%"},
        {"0.344", {bright(0.344)}, std::nullopt, "34%"},
        {"0", {bright(0)}, std::nullopt, "0%"},
        {"1.5", {bright(1.5)}, std::nullopt, "150%"},
        {"two brightnesses", {bright(0.5), bright(0.6)}, std::nullopt, std::nullopt},
        {"not a number", {bright(std::nan(""))}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = form(preset(c.entries));
        EXPECT_EQ(m->resolutionDetail(), c.resolution);
        EXPECT_EQ(m->brightnessDetail(), c.brightness);
        // detail() must agree with the specific method for the same capture; a capture that has no
        // summary, such as arrangement, gives nothing.
        EXPECT_EQ(m->detail(PresetCapture::resolution), c.resolution);
        EXPECT_EQ(m->detail(PresetCapture::arrangement), std::nullopt);
    }
    // A new preset has no details.
    auto fresh = form();
    EXPECT_EQ(fresh->resolutionDetail(), std::nullopt);
    EXPECT_EQ(fresh->brightnessDetail(), std::nullopt);
    EXPECT_EQ(fresh->connectionDetail(), std::nullopt);
}

TEST_F(PresetFormModelTest, ConnectionDetailNamesTheDisplaysKeptOff) {
    // Names for displays that are out of the layout come from here, those of virtual displays from
    // configs, and those of present displays from the display list.
    disconnected = {{"UUID-A", "A"}, {"UUID-B", "B"}};
    // The virtual display is stored under its own serial; it matches in canonical form.
    configs = {{kConfigID, "C", "0000EEEE-1234-5678-9ABC-4DEF00000000"}};
    const auto off = [&](std::string uuid) {
        auto e = entryFor(std::move(uuid));
        e.connected = false;
        return e;
    };
    const auto on = [&](std::string uuid) {
        auto e = entryFor(std::move(uuid));
        e.connected = true;
        return e;
    };
    // Taken from the simulated machine and not written out, so the expected text follows whatever
    // name that display has.
    const std::string builtinName = fakes.list.front()->name.get();
    // With an empty name the expected text would shrink to " off" and the row would no longer show
    // that a name was found.
    ASSERT_FALSE(builtinName.empty());
    // The text lists the entries stored as off, in stored order and unsorted. An entry whose UUID
    // has no known name is skipped, and if none is left the text is the same as with nothing off.
    // In the row with three, the entry's UUID ends in 12345678 and the configuration's in
    // 00000000, yet it still reads as C. Other UUIDs must match exactly, so "uuid-a" does not find
    // "UUID-A".
    const struct {
        const char* what;
        std::vector<DisplayPresetEntry> entries;
        std::string text;
    } cases[] = {
        {"none off", {on(uuidOf(kBuiltin)), on("UUID-A")}, "All displays on"},
        {"no connection values", {entryFor("UUID-A")}, "All displays on"},
        {"none nameable", {off("UUID-UNKNOWN")}, "All displays on"},
        {"one", {off("UUID-A")}, "A off"},
        {"two", {off("UUID-A"), off("UUID-B")}, "A and B off"},
        {"three",
         {off("UUID-A"), off("UUID-B"), off("0000EEEE-1234-5678-9ABC-4DEF12345678")},
         "A, B, and C off"},
        {"stored order", {off("UUID-B"), off("UUID-A")}, "B and A off"},
        {"an unknown one left out", {off("UUID-A"), off("UUID-X"), off("UUID-B")}, "A and B off"},
        {"a listed display by its name", {off(uuidOf(kBuiltin))}, builtinName + " off"},
        {"case matters outside virtual displays", {off("uuid-a")}, "All displays on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(form(preset(c.entries))->connectionDetail(), c.text);
    }
}

// ---- Saving ----

TEST_F(PresetFormModelTest, SavingANewPresetCapturesAndAddsIt) {
    fakes.hdrEligible.insert(kExt4k);
    auto m = form();
    // The spaces are there to show that the trimmed name is what gets stored, not merely what
    // canSave() checks.
    m->presetName = "  Work  ";
    m->selectedIcon = "briefcase.fill";
    m->selectedColor = "green";
    // One default is switched off and one extra switched on. With Resolution and Brightness left
    // alone, the saved captures should be exactly those two plus HDR.
    m->includeArrangement = false;
    m->includeHDR = true;
    m->recordedShortcut = KeyboardShortcut{46, 0x1800, "M"};
    m->save();
    // Checked straight after save() without advancing the loop: a successful save closes the form
    // before it returns.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(m->failure.get(), std::nullopt);
    // An ASSERT, because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(store->presets.get().size(), 1u);
    const auto& saved = store->presets.get().front();
    EXPECT_EQ(saved.name, "Work");
    EXPECT_EQ(saved.icon, "briefcase.fill");
    EXPECT_EQ(saved.colorName, "green");
    EXPECT_EQ(saved.shortcut, (KeyboardShortcut{46, 0x1800, "M"}));
    // A new preset gets one entry for each of the three listed displays, also for those that lack
    // one of the chosen values.
    ASSERT_EQ(saved.displays.size(), 3u);
    EXPECT_EQ(saved.includedCaptures(),
              (std::set{PresetCapture::resolution, PresetCapture::brightness, PresetCapture::hdr}));
    EXPECT_TRUE(saved.displays[1].hdr.has_value());
    EXPECT_FALSE(saved.displays[0].hdr.has_value());  // only the eligible display
    // One save reports one action, even though it sets a shortcut as well as creating the preset.
    ASSERT_EQ(usage.actions().size(), 1u);
    EXPECT_EQ(usage.actions().front().name, "preset_create");
    // The file holds it.
    auto text = platform::FileIO::read(folder / "presets.json");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"Work\""), std::string::npos);
}

TEST_F(PresetFormModelTest, SavingAnEditedPresetEditsRecapturesAndCommitsTheShortcut) {
    auto a = entryFor(uuidOf(kBuiltin));
    a.brightness = 0.2;
    auto stored = preset({a});
    store->addPreset(stored);
    auto other = preset({});
    // preset() gives every preset the same id and shortcut, so the second one needs its own of
    // both to be a separate preset with a shortcut that can be taken from it.
    other.id = kOtherID;
    other.shortcut = KeyboardShortcut{12, 0x100, "Q"};
    store->addPreset(other);

    auto m = form(stored);
    m->presetName = "Desk 2";
    m->selectedColor = "teal";
    m->includeResolution = true;  // switched on: filled in from the displays now
    // Already in use by the other preset. A shortcut belongs to one preset at a time, so saving
    // must move it.
    m->recordedShortcut = KeyboardShortcut{12, 0x100, "Q"};
    m->save();
    EXPECT_EQ(closes, 1);
    const auto& list = store->presets.get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, kModelPresetID);
    EXPECT_EQ(list[0].name, "Desk 2");
    EXPECT_EQ(list[0].colorName, "teal");
    EXPECT_TRUE(list[0].includes(PresetCapture::resolution));
    EXPECT_EQ(list[0].displays.size(), 1u);  // no recapture: the entries stay
    EXPECT_EQ(list[0].shortcut, (KeyboardShortcut{12, 0x100, "Q"}));
    EXPECT_EQ(list[1].shortcut, std::nullopt);  // taken from the other preset
    // An ordinary edit does not claim that the displays now match the preset, so nothing becomes
    // active.
    EXPECT_EQ(store->activePresetID.get(), std::nullopt);

    // With "Update to current values" the preset is captured anew and becomes the active one.
    auto again = form(store->presets.get()[0]);
    again->recaptureValues = true;
    again->save();
    EXPECT_EQ(closes, 2);
    // The single entry from before is replaced by one for each listed display.
    EXPECT_EQ(store->presets.get()[0].displays.size(), 3u);
    EXPECT_EQ(store->activePresetID.get(), kModelPresetID);
}

TEST_F(PresetFormModelTest, EditingAPresetThatIsGoneClosesAndChangesNothing) {
    // This preset was never added to the store, which looks to the form like one deleted while it
    // was open.
    auto m = form(preset({}));
    m->presetName = "Gone";
    // The preset has no entries, so all switches start off. Without this line save() would stop at
    // canSave() and never look for the preset.
    m->includeColor = true;
    m->save();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(store->presets.get().empty());
    EXPECT_EQ(m->failure.get(), std::nullopt);
}

TEST_F(PresetFormModelTest, CancelStopsTheRecordersAndStoresNothing) {
    auto m = form();
    m->presetName = "Work";
    m->recordedShortcut = KeyboardShortcut{46, 0x1800, "M"};
    m->cancel();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(store->presets.get().empty());
}

// A save whose file write fails keeps the form open with its values, tells the user for 3 s,
// and the next Save edits the preset the first one left in memory instead of adding a copy.
TEST_F(PresetFormModelTest, AFailedWriteKeepsTheFormOpenAndTheNextSaveEditsTheSamePreset) {
    // Makes the store's file write fail. The change in memory still happens, which is what the
    // rest of this test depends on.
    fakes.saveSucceeds = false;
    auto m = form();
    m->presetName = "Work";
    m->selectedColor = "pink";
    m->recordedShortcut = KeyboardShortcut{46, 0x1800, "M"};
    m->save();
    EXPECT_EQ(closes, 0);
    // The saving state must end on failure too, or the second save further down could not run.
    EXPECT_FALSE(m->isSaving());
    EXPECT_EQ(m->failure.get(), std::string("Couldn't save the preset."));
    EXPECT_EQ(m->presetName, "Work");
    EXPECT_EQ(m->selectedColor, "pink");
    EXPECT_EQ(m->recordedShortcut, (KeyboardShortcut{46, 0x1800, "M"}));
    ASSERT_EQ(store->presets.get().size(), 1u);
    // A copy, not a reference, since the list it comes from is changed by the next save and the id
    // is compared afterwards.
    const auto id = store->presets.get().front().id;
    // The form remembers the id it added. This is what turns the next save into an edit of that
    // preset.
    EXPECT_EQ(m->addedID(), id);
    EXPECT_FALSE(std::filesystem::exists(folder / "presets.json"));

    // The two steps bracket the limit: the line is still there at 2.9 s and gone at 3.1 s.
    loop.advance(2.9);
    EXPECT_TRUE(m->failure.get());
    loop.advance(0.2);
    EXPECT_EQ(m->failure.get(), std::nullopt);

    // The user renames it and saves again once the disk takes it.
    fakes.saveSucceeds = true;
    m->presetName = "Work 2";
    // The retry must also take away values the first attempt captured: the stored arrangement has
    // to go while brightness stays.
    m->includeArrangement = false;
    m->save();
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(store->presets.get().size(), 1u);
    const auto& saved = store->presets.get().front();
    EXPECT_EQ(saved.id, id);
    EXPECT_EQ(saved.name, "Work 2");
    EXPECT_EQ(saved.colorName, "pink");
    EXPECT_FALSE(saved.includes(PresetCapture::arrangement));
    EXPECT_TRUE(saved.includes(PresetCapture::brightness));
    EXPECT_EQ(saved.shortcut, (KeyboardShortcut{46, 0x1800, "M"}));
    auto text = platform::FileIO::read(folder / "presets.json");
    ASSERT_TRUE(text);
    // Decoded rather than searched as text, to show that the file holds a single preset under the
    // first id and no leftover copy.
    auto decoded = decodePresetsFile(*text);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ(decoded->front().id, id);
}

TEST_F(PresetFormModelTest, AFailedEditKeepsTheFormOpen) {
    store->addPreset(preset({}));
    fakes.saveSucceeds = false;
    auto m = form(store->presets.get().front());
    m->presetName = "Renamed";
    // The stored preset holds no values, so one switch has to be on before save() does anything.
    m->includeBrightness = true;
    m->save();
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(m->failure.get());
    EXPECT_EQ(m->presetName, "Renamed");
    fakes.saveSucceeds = true;
    // Saved again without touching the form, so the new name can only come from the values it
    // kept.
    m->save();
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(store->presets.get().size(), 1u);
    EXPECT_EQ(store->presets.get().front().name, "Renamed");
}

TEST_F(PresetFormModelTest, EachFailureLineIsClearedByItsOwnTimer) {
    fakes.saveSucceeds = false;
    auto m = form();
    m->presetName = "Work";
    m->save();
    // The first line is due to go at 3 s. The second failure comes at 2 s, so its line is due at 5
    // s.
    loop.advance(2);
    m->save();  // a second failure 2 s later: its line lasts its own 3 s
    EXPECT_EQ(store->presets.get().size(), 1u);
    // Now at 3.5 s. If the first timer cleared whatever line was showing, the second one would
    // vanish here, 1.5 s early.
    loop.advance(1.5);  // the first timer has run
    EXPECT_TRUE(m->failure.get());
    // This reaches 4.9 s, and the last step 5.1 s, either side of the second line's end.
    loop.advance(1.4);
    EXPECT_TRUE(m->failure.get());
    loop.advance(0.2);
    EXPECT_EQ(m->failure.get(), std::nullopt);
    EXPECT_EQ(closes, 0);
}

// The form is closed while its failure line still shows. When that line's time comes, the
// form opened next keeps its own line for its own three seconds, nothing closes, and the store
// keeps what the failed saves put in it.
TEST_F(PresetFormModelTest, AFailureTimerOutlivingTheFormIsHarmless) {
    fakes.saveSucceeds = false;
    auto m = form();
    m->presetName = "Work";
    m->save();
    ASSERT_TRUE(m->failure.get());
    // Drops the test's reference while the timer is still pending, so the timer must cope with a
    // form that is gone.
    m.reset();
    loop.advance(1);
    auto next = form();
    next->presetName = "Home";
    next->save();
    ASSERT_TRUE(next->failure.get());
    // Now at 3.5 s. The closed form's line was due at 3 s; the second form failed at 1 s, so its
    // own lasts until 4 s.
    loop.advance(2.5);  // past the closed form's line
    EXPECT_EQ(next->failure.get(), std::optional<std::string>(PresetFormModel::kFailureText));
    EXPECT_EQ(closes, 0);
    std::vector<std::string> names;
    // Both are present because each form remembers only the preset it added itself; the second
    // form's save must not edit the first one's.
    for (const auto& p : store->presets.get()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Work", "Home"}));
    loop.advance(0.6);  // past its own
    EXPECT_EQ(next->failure.get(), std::nullopt);
}

TEST_F(PresetFormModelTest, ANewPresetRemovedAfterAFailedSaveIsAddedAgain) {
    fakes.saveSucceeds = false;
    auto m = form();
    m->presetName = "Work";
    m->save();
    ASSERT_EQ(store->presets.get().size(), 1u);
    // The remembered id now points at nothing. A form that began as a new preset adds it again,
    // whereas one opened on an existing preset closes without storing anything.
    store->deletePreset(*m->addedID());
    fakes.saveSucceeds = true;
    m->save();
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(store->presets.get().size(), 1u);
    EXPECT_EQ(store->presets.get().front().name, "Work");
}

}  // namespace
