// The settings window's display page and its input row: which sections and rows each page
// identifier shows, the resolution picker's blocks, the input row's texts, and the 3 s failure
// texts on virtual time, over the composition root's services on the simulated machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/FormPicker.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/modes/ModeTexts.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "LumarenApp/views/settings/AdvancedDisplayPage.hpp"
#include "LumarenApp/views/settings/AdvancedInputPicker.hpp"
#include "LumarenApp/views/settings/DisplayPageModel.hpp"
#include "LumarenApp/views/settings/InputPickerModel.hpp"
#include "LumarenApp/views/settings/SettingsGroup.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren {
namespace {

using displaypage::ResolutionBlock;
using displaypage::ResolutionRow;
using displaypage::Rows;
using displaypage::Section;
using lumaren::testing::GoldenImage;
using platform::DisplayID;

constexpr const char* k4K = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";

// ---- The rules, as pure functions ----

TEST(DisplayPageRules, SectionsAndRowsPerPageIdentifier) {
    using S = Section;
    struct Case {
        const char* page;
        bool builtin;
        Rows rows;
    };
    const std::vector<Case> cases{
        {"general", false, {}},
        {"Displays", false, {}},  // exact strings only
        {"about", true, {}},
        {"clear", true, {.sections = {S::resolution}, .rotationPicker = true}},
        {"clear",
         false,
         {.sections = {S::resolution}, .scalingBlock = true, .rotationPicker = true}},
        {"resolution", false, {.sections = {S::resolution}, .rotationPicker = true}},
        {"displays",
         false,
         {.sections = {S::resolution, S::connection},
          .rotationPicker = true,
          .inputRow = true,
          .mainDisplaySwitch = true,
          .connectionButton = true}},
        {"displays",
         true,
         {.sections = {S::resolution, S::connection},
          .rotationPicker = true,
          .inputRow = true,
          .mainDisplaySwitch = true,
          .connectionButton = true}},
        {"colors", true, {.sections = {S::color}}},
        {"colors", false, {.sections = {S::color}, .colorModePicker = true}},
        {"brightness", true, {.sections = {S::brightness}}},
        {"brightness", false, {.sections = {S::brightness}, .routePicker = true}},
        {"xdr", false, {.sections = {S::extraBrightness}}},
        {"tools", false, {.sections = {S::connection}, .inputRow = true}},
        {"volume", false, {.sections = {S::connection}, .volumeControl = true}},
        // Nothing at all for a built-in display: no row, so no section either.
        {"volume", true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displaypage::rows(c.page, c.builtin, true, true), c.rows)
            << c.page << (c.builtin ? " built-in" : " external");

    // A virtual display has no monitor speaker: "volume" shows nothing for it.
    EXPECT_EQ(displaypage::rows("volume", false, true, true, true), Rows{});

    // Without rotation or disconnection on the platform, their rows go.
    const auto plain = displaypage::rows("displays", false, false, false);
    EXPECT_FALSE(plain.rotationPicker);
    EXPECT_FALSE(plain.connectionButton);
    EXPECT_TRUE(plain.mainDisplaySwitch);

    EXPECT_EQ(displaypage::header(S::color), "Color");
    EXPECT_EQ(displaypage::header(S::connection), "Connection");
    EXPECT_EQ(displaypage::header(S::resolution), "");
}

TEST(DisplayPageRules, TheResolutionPickersThreeBlocks) {
    auto group = [](std::int64_t w, std::int64_t h, bool hidpi, bool isDefault, bool lowRes) {
        ResolutionGroup g;
        g.width = w;
        g.height = h;
        g.isHiDPI = hidpi;
        g.isDefault = isDefault;
        g.isLowResolution = lowRes;
        g.modes = {DisplayMode{}};
        return g;
    };
    // Widest first, as the controller lists them.
    const std::vector<ResolutionGroup> groups{
        group(3840, 2160, false, true, false), group(2560, 1440, true, false, false),
        group(2560, 1440, false, false, true), group(1920, 1080, true, false, false),
        group(1920, 1080, false, false, true), group(1280, 720, false, false, false)};
    const std::vector<ResolutionBlock> expected{
        {"", {{"3840x2160_false", "3840 \u00D7 2160 (Default)"}}},
        {"HiDPI", {{"2560x1440_true", "2560 \u00D7 1440"}, {"1920x1080_true", "1920 \u00D7 1080"}}},
        {"Non-HiDPI",
         {{"2560x1440_false", "2560 \u00D7 1440 (low resolution)"},
          {"1920x1080_false", "1920 \u00D7 1080 (low resolution)"},
          {"1280x720_false", "1280 \u00D7 720"}}},
    };
    EXPECT_EQ(displaypage::resolutionBlocks(groups), expected);

    // Empty blocks are left out; a HiDPI group that is also the default stays with the default.
    EXPECT_EQ(
        displaypage::resolutionBlocks({group(1920, 1080, true, true, false)}),
        (std::vector<ResolutionBlock>{{"", {{"1920x1080_true", "1920 \u00D7 1080 (Default)"}}}}));
    EXPECT_TRUE(displaypage::resolutionBlocks({}).empty());

    const auto rotations = displaypage::rotationRows();
    ASSERT_EQ(rotations.size(), 4u);
    EXPECT_EQ(rotations[0].label, "Standard");
    EXPECT_EQ(rotations[3].rotation, DisplayRotation::threeQuarter);
}

// ---- On the simulated machine ----

struct DisplayPage : roottest::RootFixture {
    void open(std::function<void(sim::World&)> edit = {}) {
        auto world = sim::defaultWorld();
        if (edit) edit(world);
        std::filesystem::remove(platform::UserDefaults::defaultFile());
        root = roottest::openRoot(loop, world, "displaypage.json");
        ASSERT_TRUE(root);
        root->displayManager();
        loop.advance(2);
    }
    std::shared_ptr<DisplayPageModel> model(const std::string& page, DisplayID id) {
        return DisplayPageModel::make(page, display(id), root->displayPageServices().model);
    }
    std::unique_ptr<AdvancedDisplayPage> page(const std::string& page, DisplayID id) {
        auto p =
            std::make_unique<AdvancedDisplayPage>(display(id), page, root->displayPageServices());
        p->resize(560, p->sizeHint().height());
        p->show();
        QCoreApplication::sendPostedEvents();
        return p;
    }
    // Runs the loop in small steps until `done` holds (at most `seconds`).
    void until(const std::function<bool()>& done, double seconds = 5) {
        for (double t = 0; t < seconds && !done(); t += 0.01) loop.advance(0.01);
    }
    std::size_t events(const char* kind) { return machine().events().ofKind(kind).size(); }
    // Lets reads, lists and fades finish, then lays the widgets out again.
    void settle() {
        loop.advance(3);
        QCoreApplication::sendPostedEvents();
    }
    static bool visible(QWidget* row) {
        return row && row->parentWidget()->isVisibleTo(row->window());
    }
};

TEST_F(DisplayPage, TheResolutionSectionOfThe4KAndTheBuiltIn) {
    open();
    auto ext = model("clear", kExt4k);
    const auto blocks = ext->resolutionBlocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].title, "");
    EXPECT_EQ(blocks[0].rows.front().label, "3840 \u00D7 2160 (Default)");
    EXPECT_EQ(ext->selectedResolution(), "1920x1080_true");
    EXPECT_TRUE(ext->showsRefreshPicker());
    EXPECT_EQ(ext->refreshRows().size(), 3u);  // 60, 50 and 30 Hz
    EXPECT_EQ(ext->selectedRefresh(), display(kExt4k)->currentDisplayMode.get()->id);

    // The size and rate already in force change nothing.
    const auto before = events("ws.transaction");
    ext->chooseResolution("1920x1080_true");
    ext->chooseRefresh(ext->selectedRefresh());
    ext->chooseResolution("no-such-size");
    loop.advance(1);
    EXPECT_EQ(events("ws.transaction"), before);

    // The external display gets the scaling block above the pickers; the built-in none.
    auto extPage = page("clear", kExt4k);
    EXPECT_NE(extPage->scalingBlock(), nullptr);
    EXPECT_TRUE(visible(extPage->resolutionPicker()));
    EXPECT_EQ(extPage->resolutionPicker()->currentText(), "1920 \u00D7 1080");
    EXPECT_TRUE(visible(extPage->refreshPicker()));
    EXPECT_FALSE(visible(extPage->errorLine()));
    EXPECT_EQ(extPage->section(Section::connection), nullptr);
    auto builtin = page("clear", kBuiltin);
    EXPECT_EQ(builtin->scalingBlock(), nullptr);
    EXPECT_TRUE(visible(builtin->resolutionPicker()));
    EXPECT_NE(builtin->notchRow(), nullptr);
    // The picker's block titles are there, never chosen.
    auto* picker = extPage->resolutionPicker();
    const int hidpi = picker->findText("HiDPI");
    ASSERT_GE(hidpi, 0);
    EXPECT_FALSE(picker->itemData(hidpi).isValid());
    EXPECT_GE(picker->findText("Non-HiDPI"), 0);
}

// The smooth-scaling reconnect hint belongs to the panel's tail of a display's modes: the
// scaling block of the "clear" page, with its switch, shows none, nor does any other row.
TEST_F(DisplayPage, TheScalingBlockShowsNoReconnectHint) {
    open();
    auto p = page("clear", kExt4k);
    ASSERT_NE(p->scalingBlock(), nullptr);
    const auto& modes = p->model().modes();
    ASSERT_TRUE(modes);
    modes->reconnectHint = ModeTexts{}.reconnectHint;
    settle();
    const auto hint = QString::fromStdString(ModeTexts{}.reconnectHint);
    for (auto* label : p->findChildren<QLabel*>())
        EXPECT_FALSE(label->text() == hint && label->isVisibleTo(p.get()))
            << "the hint shows on the settings page";
}

TEST_F(DisplayPage, PagesShowTheirSectionsAndTheEmptyOnesNothing) {
    open();
    EXPECT_TRUE(page("general", kExt4k)->isEmpty());
    EXPECT_TRUE(page("volume", kBuiltin)->isEmpty());

    auto displays = page("displays", kExt4k);
    EXPECT_NE(displays->section(Section::resolution), nullptr);
    ASSERT_NE(displays->section(Section::connection), nullptr);
    EXPECT_TRUE(displays->inputPicker()->isShown());
    EXPECT_NE(displays->mainDisplaySwitch(), nullptr);
    EXPECT_EQ(displays->volumeControl(), nullptr);
    ASSERT_NE(displays->connectionButton(), nullptr);
    EXPECT_EQ(displays->connectionButton()->text(), "Disconnect");

    auto tools = page("tools", kBuiltin);
    EXPECT_EQ(tools->section(Section::resolution), nullptr);
    // The built-in display has no input row, so its connection section shows nothing.
    EXPECT_FALSE(tools->section(Section::connection)->isVisible());

    auto volume = page("volume", kExt4k);
    ASSERT_NE(volume->volumeControl(), nullptr);
    EXPECT_EQ(volume->inputPicker(), nullptr);
    EXPECT_EQ(volume->volumeControl()->title(), displaypage::kVolumeTitle);

    auto colors = page("colors", kExt4k);
    EXPECT_NE(colors->section(Section::color), nullptr);
    EXPECT_EQ(colors->errorLine(), nullptr);  // no resolution section, no error line
    EXPECT_TRUE(visible(colors->profileRow()));
    EXPECT_FALSE(visible(colors->presetRow()));
    auto builtinColors = page("colors", kBuiltin);
    EXPECT_TRUE(visible(builtinColors->presetRow()));
    EXPECT_EQ(builtinColors->presetPicker()->currentText(), "Standard");
}

TEST_F(DisplayPage, TheMainDisplaySwitchIsOnAndDisabledOnTheMainDisplay) {
    open();
    auto main = page("displays", kBuiltin);
    EXPECT_TRUE(main->mainDisplaySwitch()->isOn());
    EXPECT_FALSE(main->mainDisplaySwitch()->control()->isEnabled());
    // Turning it off does nothing.
    main->model().setMain(false);
    loop.advance(1);
    EXPECT_TRUE(display(kBuiltin)->isMain.get());
    auto other = page("displays", kExt4k);
    EXPECT_FALSE(other->mainDisplaySwitch()->isOn());
    EXPECT_TRUE(other->mainDisplaySwitch()->control()->isEnabled());
}

// A failed main-display change shows its text for 3 s; an earlier failure's timer leaves a
// later one its full 3 s.
TEST_F(DisplayPage, AFailedMainDisplayChangeShowsItsTextForThreeSeconds) {
    open();
    auto p = page("displays", kExt4k);
    auto& model = p->model();
    // When each failure text came.
    std::vector<double> shown;
    auto watch = model.errorText().didChange.connect([&](const std::optional<std::string>& t) {
        if (t) shown.push_back(loop.clock().uptime());
    });
    ASSERT_TRUE(machine().setFault("ws.config.complete=fail"));
    p->mainDisplaySwitch()->control()->click();
    EXPECT_FALSE(p->mainDisplaySwitch()->isOn());  // it stays off while the change runs
    until([&] { return shown.size() == 1; });
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(model.errorLine(), "Failed to set main display");
    EXPECT_TRUE(visible(p->errorLine()));
    EXPECT_EQ(p->errorLine()->text(), "Failed to set main display");
    EXPECT_FALSE(p->mainDisplaySwitch()->isOn());

    loop.advance(1);
    p->mainDisplaySwitch()->control()->click();
    until([&] { return shown.size() == 2; });
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_LT(shown[1] - shown[0], 3);
    loop.advance(shown[0] + 3.05 - loop.clock().uptime());
    EXPECT_EQ(model.errorLine(), "Failed to set main display");  // the first timer passed
    loop.advance(shown[1] + 2.9 - loop.clock().uptime());
    EXPECT_TRUE(model.errorLine().has_value());
    loop.advance(0.2);
    EXPECT_FALSE(model.errorLine().has_value());
    EXPECT_FALSE(visible(p->errorLine()));
    EXPECT_FALSE(model.isMain());
    EXPECT_FALSE(p->mainDisplaySwitch()->isOn());
}

// The "Main Display" switch goes through the arrangement service's main-display change, which
// reports "main_display" itself: the page reports none of its own, so the app counts one.
TEST_F(DisplayPage, TheMainDisplaySwitchLeavesItsReportToTheArrangementService) {
    open();
    lumaren::testing::RecordingUsageEvents pageUsage;
    auto services = root->displayPageServices();
    services.model.usage = &pageUsage;
    AdvancedDisplayPage p(display(kExt4k), "displays", services);
    p.show();
    QCoreApplication::sendPostedEvents();
    p.mainDisplaySwitch()->control()->click();
    until([&] { return display(kExt4k)->isMain.get(); });
    EXPECT_TRUE(display(kExt4k)->isMain.get());
    EXPECT_EQ(machine().windowServer().bounds(kExt4k).origin, (platform::Point{0, 0}));
    for (const auto& a : pageUsage.actions()) EXPECT_NE(a.name, "main_display");
}

TEST_F(DisplayPage, RotationTurnsThe4KAndAFailureShowsInTheErrorLine) {
    open();
    auto p = page("resolution", kExt4k);
    ASSERT_NE(p->rotationPicker(), nullptr);
    EXPECT_EQ(p->rotationPicker()->currentText(), "Standard");
    p->model().chooseRotation(DisplayRotation::quarter);
    EXPECT_FALSE(p->rotationPicker()->isEnabled());
    until([&] { return !p->model().rotationBusy(); });
    loop.advance(2);
    EXPECT_EQ(machine().windowServer().rotation(kExt4k), 90.0);
    EXPECT_EQ(p->rotationPicker()->currentText(), "90\u00B0");
    EXPECT_TRUE(p->rotationPicker()->isEnabled());

    auto builtin = page("resolution", kBuiltin);
    builtin->model().chooseRotation(DisplayRotation::half);
    until([&] { return !builtin->model().rotationBusy(); });
    EXPECT_EQ(builtin->errorLine()->text(), displaypage::kRotationFailed);
    EXPECT_EQ(builtin->rotationPicker()->currentText(), "Standard");
    loop.advance(3.1);
    EXPECT_FALSE(builtin->model().errorLine());
}

TEST_F(DisplayPage, TheConnectionButtonTakesTheDisplayOutAndShowsAFailure) {
    open();
    auto p = page("displays", kExt1080);
    const auto uuid = display(kExt1080)->displayUUID();
    ASSERT_TRUE(machine().setFault("ws.disconnect@ext1080=fail"));
    p->connectionButton()->click();
    loop.advance(0.01);
    until([&] { return !p->model().connectionBusy(); }, 15);
    ASSERT_TRUE(p->model().connectionError().has_value());
    EXPECT_EQ(p->connectionRow()->detail().toStdString(), *p->model().connectionError());
    EXPECT_TRUE(display(kExt1080));
    loop.advance(3.1);
    EXPECT_EQ(p->connectionRow()->detail(), displaypage::kConnectedDetail);

    machine().clearFault("ws.disconnect@ext1080");
    p->connectionButton()->click();
    loop.advance(0.01);
    until([&] { return !p->model().connectionBusy(); }, 15);
    loop.advance(1);
    EXPECT_FALSE(p->model().connectionError());
    EXPECT_EQ(display(kExt1080), nullptr);
    EXPECT_TRUE(root->displayToggle().isDisconnected(uuid));
    EXPECT_EQ(p->model().connectionTitle(), "Connect");
}

TEST_F(DisplayPage, TwoScreenChangesWithinTheDebounceRebuildAutoBrightnessOnce) {
    open();
    auto p = page("brightness", kBuiltin);
    const int builds = p->autoBrightnessBuilds();
    EXPECT_NE(p->brightnessRow(), nullptr);
    EXPECT_EQ(p->routePicker(), nullptr);  // built-in: no route picker
    ASSERT_TRUE(machine().plug("1080"));
    loop.advance(0.3);
    ASSERT_TRUE(machine().unplug("1080"));
    loop.advance(0.3);
    EXPECT_EQ(p->autoBrightnessBuilds(), builds);
    EXPECT_FALSE(platform::Motion::idle()) << "no rest before the page has read the screens";
    loop.advance(1);
    EXPECT_EQ(p->autoBrightnessBuilds(), builds + 1);
    EXPECT_EQ(p->model().screenChanges(), 1);
}

TEST_F(DisplayPage, TheColourProfilePickerAppliesAndKeepsTheProfileInForceOnAFailure) {
    open();
    auto m = model("colors", kExt4k);
    EXPECT_FALSE(m->showsPresetPicker());
    EXPECT_EQ(m->selectedPreset(), -1);  // no reference preset on this display
    m->appeared();
    m->loadProfiles();
    until([&] { return !m->profiles().get().empty(); });
    ASSERT_FALSE(m->profiles().get().empty());
    const auto factory = m->profilePath().get();
    ASSERT_TRUE(factory.has_value());
    std::optional<ICCProfile> other;
    for (const auto& p : m->profiles().get())
        if (p.path != *factory && !other) other = p;
    ASSERT_TRUE(other);

    // A refusal keeps the profile in force and fills the page's error text.
    ASSERT_TRUE(machine().setFault("cp.set=refuse"));
    m->chooseProfile(other->path);
    loop.runUntilIdle();  // the colour system answers off the main loop
    EXPECT_EQ(m->profilePath().get(), factory);
    EXPECT_EQ(m->errorText().get(), displaypage::kProfileFailed);
    // Not on a page with the resolution section: no error line shows it.
    EXPECT_EQ(page("colors", kExt4k)->errorLine(), nullptr);
    loop.advance(3.1);
    EXPECT_FALSE(m->errorText().get());

    machine().clearFault("cp.set");
    m->chooseProfile(other->path);
    loop.runUntilIdle();
    EXPECT_EQ(m->profilePath().get(), other->path);
    EXPECT_FALSE(m->errorText().get());
    m->chooseProfile(std::nullopt);  // an empty pick does nothing
    m->chooseProfile("/no/such/profile.icc");
    EXPECT_EQ(m->profilePath().get(), other->path);
}

// The colour system can block: a profile is given off the main loop, which keeps turning
// (virtual time moves only as far as it is asked to). An assignment that does not answer within
// its time-out counts as a failure, and the profile in force stays.
TEST_F(DisplayPage, AHungProfileAssignmentHoldsNothingOnTheMainLoop) {
    open();
    auto m = model("colors", kExt4k);
    m->appeared();
    m->loadProfiles();
    until([&] { return !m->profiles().get().empty(); });
    const auto factory = m->profilePath().get();
    ASSERT_TRUE(factory.has_value());
    std::optional<ICCProfile> other;
    for (const auto& p : m->profiles().get())
        if (p.path != *factory && !other) other = p;
    ASSERT_TRUE(other);

    ASSERT_TRUE(machine().setFault("cp.set=hang"));
    const double start = loop.clock().monotonic();
    m->chooseProfile(other->path);
    loop.runUntilIdle();
    EXPECT_EQ(loop.clock().monotonic(), start);
    EXPECT_EQ(m->profilePath().get(), factory);
    EXPECT_FALSE(m->errorText().get());
    loop.advance(DisplayPageModel::kProfileTimeout);
    EXPECT_EQ(m->profilePath().get(), factory);
    EXPECT_EQ(m->errorText().get(), displaypage::kProfileFailed);
    machine().clearFault("cp.set");
    loop.runUntilIdle();
}

// ---- The input row ----

struct InputEnvironment {
    bool active = true;
    std::size_t viewable = 3;
    int refreshes = 0;
    InputListEnvironment get() {
        return {[this] { ++refreshes; }, [this](DisplayID) { return active; },
                [this] { return viewable; }};
    }
};

// The demonstration draws its snapshot of the page without showing it or turning the loop:
// the external display's profile picker is filled from the start, on the profile its colour
// group names ("sRGB IEC61966-2.1").
TEST_F(DisplayPage, TheDemonstrationsProfilePickerIsFilledBeforeThePageIsShown) {
    open();
    auto services = root->displayPageServices();
    services.model.demoMode = true;
    services.model.profileSources = [sources = services.model.profileSources] {
        auto s = sources();
        s.demoMode = true;
        return s;
    };
    AdvancedDisplayPage page(display(kExt4k), "colors", services);
    auto* picker = page.profilePicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(page.isVisible());
    QStringList names;
    for (int i = 0; i < picker->count(); ++i) names << picker->itemText(i);
    EXPECT_EQ(names,
              (QStringList{"Adobe RGB (1998)", "Display P3", "ROMM RGB", "sRGB IEC61966-2.1"}));
    EXPECT_EQ(picker->currentText(), "sRGB IEC61966-2.1");
    // Showing it loads nothing from the machine: the sample list stays.
    page.show();
    settle();
    EXPECT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->currentText(), "sRGB IEC61966-2.1");
}

TEST_F(DisplayPage, TheInputRowsDetailTexts) {
    open();
    auto inputs = root->inputSwitch().shared_from_this();
    inputs->clearMacInput(k4K);
    InputEnvironment env;
    auto picker = std::make_shared<InputPickerModel>(loop, inputs, display(kExt4k), env.get());
    ASSERT_TRUE(picker->isShown());
    struct Case {
        const char* what;
        std::optional<std::uint16_t> mac;
        bool active;
        std::size_t viewable;
        const char* detail;
    };
    const std::vector<Case> cases{
        {"input unknown", std::nullopt, true, 1, InputPickerModel::kUnknown},
        {"only active display", 0x1B, true, 1, InputPickerModel::kOnlyDisplay},
        {"no viewable count", 0x1B, true, 0, InputPickerModel::kOnlyDisplay},
        {"two active displays", 0x1B, true, 2, InputPickerModel::kDisconnects},
        {"inactive display", 0x1B, false, 1, InputPickerModel::kDisconnects},
    };
    for (const auto& c : cases) {
        if (c.mac)
            inputs->setMacInput(*c.mac, k4K, false);
        else
            inputs->clearMacInput(k4K);
        env.active = c.active;
        env.viewable = c.viewable;
        EXPECT_EQ(picker->detail(), c.detail) << c.what;
        EXPECT_FALSE(picker->detailIsError()) << c.what;
    }
    // It says what is true: nothing in the app brings back a display gone to another input.
    EXPECT_EQ(InputPickerModel::kDisconnects,
              std::string("Another input disconnects this display. Switch it back with the "
                          "monitor's own buttons."));

    // A built-in display has no input row.
    EXPECT_FALSE(InputPickerModel(loop, inputs, display(kBuiltin), env.get()).isShown());
}

TEST_F(DisplayPage, AnUnknownInputIsRecordedByHandAndChosenAgain) {
    open();
    auto inputs = root->inputSwitch().shared_from_this();
    inputs->clearMacInput(k4K);
    InputEnvironment env;
    auto picker = std::make_shared<InputPickerModel>(loop, inputs, display(kExt4k), env.get());
    auto rows = picker->rows();
    ASSERT_EQ(rows.size(), 6u);  // the blank entry, then the five default inputs
    EXPECT_FALSE(rows[0].code);
    EXPECT_EQ(rows[0].label, "");
    picker->choose(std::nullopt);  // the blank entry does nothing
    picker->choose(0x11);
    loop.advance(1);
    EXPECT_EQ(picker->value(), 0x11);
    EXPECT_TRUE(picker->showsChooseAgain());
    EXPECT_EQ(picker->rows().size(), 5u);  // no blank entry now
    EXPECT_EQ(picker->rows()[2].label, "HDMI 1");
    EXPECT_EQ(env.refreshes, 0);
    std::size_t writes = 0;
    for (const auto& e : machine().events().ofKind("ddc.vcp"))
        writes += e["op"] == "set" && e["code"] == 0x60;
    EXPECT_EQ(writes, 0u);

    // Picking the input this machine is on does nothing.
    picker->choose(0x11);
    EXPECT_FALSE(picker->pending());

    picker->chooseAgain();
    EXPECT_FALSE(picker->value());
    EXPECT_FALSE(picker->showsChooseAgain());
    EXPECT_EQ(picker->detail(), InputPickerModel::kUnknown);
    EXPECT_FALSE(picker->rows()[0].code);
}

// A failed input switch shows its text for 3 s; an earlier failure's timer leaves a later one
// its full 3 s.
TEST_F(DisplayPage, AFailedInputSwitchShowsItsTextForThreeSeconds) {
    open();
    auto inputs = root->inputSwitch().shared_from_this();
    inputs->setMacInput(0x1B, k4K, false);
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
    InputEnvironment env;
    auto picker = std::make_shared<InputPickerModel>(loop, inputs, display(kExt4k), env.get());
    AdvancedInputPicker row({&loop, nullptr, {}}, picker, Theme{});
    const std::string failed = "The monitor did not take the input change.";

    picker->choose(0x11);
    EXPECT_TRUE(picker->pending());
    EXPECT_FALSE(row.picker()->isEnabled());
    picker->choose(0x12);  // one switch at a time
    until([&] { return !picker->pending(); }, 10);
    const double first = loop.clock().uptime();
    ASSERT_EQ(picker->message(), failed);
    EXPECT_EQ(picker->detail(), failed);
    EXPECT_TRUE(picker->detailIsError());
    EXPECT_EQ(row.row()->detail().toStdString(), failed);
    EXPECT_EQ(env.refreshes, 1);

    loop.advance(0.5);
    picker->choose(0x12);
    until([&] { return !picker->pending(); }, 10);
    const double second = loop.clock().uptime();
    ASSERT_LT(second - first, 3);
    loop.advance(first + 3.05 - loop.clock().uptime());
    EXPECT_EQ(picker->message(), failed);  // the first timer passed
    loop.advance(second + 2.9 - loop.clock().uptime());
    EXPECT_EQ(picker->message(), failed);
    loop.advance(0.2);
    EXPECT_FALSE(picker->message());
    EXPECT_EQ(picker->detail(), InputPickerModel::kDisconnects);
    EXPECT_EQ(row.row()->detail().toStdString(), InputPickerModel::kDisconnects);
    EXPECT_EQ(env.refreshes, 2);
}

// The row in view asks the monitor which input this machine is on; until it answers, the row
// says it is reading and its picker waits.
TEST_F(DisplayPage, TheInputRowSaysItIsReadingUntilTheMonitorAnswers) {
    open();
    auto inputs = root->inputSwitch().shared_from_this();
    inputs->clearMacInput(k4K);
    ASSERT_TRUE(machine().setFault("ddc.latency@ext4k=500"));
    InputEnvironment env;
    auto picker = std::make_shared<InputPickerModel>(loop, inputs, display(kExt4k), env.get());
    AdvancedInputPicker row({&loop, nullptr, {}}, picker, Theme{});
    row.resize(560, row.sizeHint().height());
    row.show();
    loop.advance(0.1);
    EXPECT_EQ(row.row()->detail().toStdString(), InputPickerModel::kReadingInput);
    EXPECT_FALSE(row.picker()->isEnabled());
    EXPECT_EQ(row.picker()->currentText(), "");
    until([&] { return picker->value().has_value(); });
    EXPECT_EQ(picker->value(), 0x1B);
    EXPECT_EQ(row.row()->detail().toStdString(), InputPickerModel::kDisconnects);
    EXPECT_EQ(row.picker()->currentText(), "USB-C");
    machine().clearFault("all");
}

// The settings window opened on a page with input rows, before anything asked the monitors for
// their input: from its first drawing until the monitor has answered, each row says it is
// reading, with its picker waiting, never that it could not read.
TEST_F(DisplayPage, APageOpenedBeforeTheFirstReadSaysItIsReadingFromItsFirstDrawing) {
    open();
    auto inputs = root->inputSwitch().shared_from_this();
    for (const char* pageID : {"displays", "tools"}) {
        SCOPED_TRACE(pageID);
        // As at the start: nothing known of any monitor's input.
        for (const auto& d : root->displayManager().displays.get())
            inputs->clearMacInput(d->displayUUID());
        root->settingsWindow().show(std::string(pageID));
        // Drawn, before the loop's next turn.
        QCoreApplication::sendPostedEvents();
        QWidget* window = root->settingsWindow().window();
        ASSERT_TRUE(window);
        std::vector<AdvancedInputPicker*> rows;
        for (auto* w : window->findChildren<QWidget*>())
            if (auto* r = dynamic_cast<AdvancedInputPicker*>(w); r && r->isVisibleTo(window))
                rows.push_back(r);
        ASSERT_FALSE(rows.empty());
        const auto check = [&](const char* when) {
            for (auto* r : rows) {
                SCOPED_TRACE(r->model().display()->name.get() + " " + when);
                if (r->model().value()) continue;
                EXPECT_EQ(r->row()->detail().toStdString(), InputPickerModel::kReadingInput);
                EXPECT_FALSE(r->picker()->isEnabled());
            }
        };
        check("at its first drawing");
        const auto known = [&] {
            return std::all_of(rows.begin(), rows.end(),
                               [](auto* r) { return r->model().value().has_value(); });
        };
        for (int step = 0; step < 500 && !known(); ++step) {
            loop.advance(0.01);
            QCoreApplication::sendPostedEvents();
            check("while the monitor is asked");
        }
        ASSERT_TRUE(known());
        for (auto* r : rows) {
            SCOPED_TRACE(r->model().display()->name.get());
            EXPECT_NE(r->row()->detail().toStdString(), InputPickerModel::kUnknown);
            EXPECT_NE(r->row()->detail().toStdString(), InputPickerModel::kReadingInput);
        }
    }
}

// A monitor that tells neither its input nor its list gets its row from the brightness
// service's verdict alone: the page, made while the verdict stood, hides the row and its
// section when the verdict is dropped and shows them again when a read finds it answering.
TEST_F(DisplayPage, TheInputRowFollowsTheVerdictOnDDCAsItComes) {
    open();
    ASSERT_TRUE(machine().setFault("ddc.unsupported@ext4k=96"));
    ASSERT_TRUE(machine().setFault("ddc.noCapabilities@ext4k"));
    auto inputs = root->inputSwitch().shared_from_this();
    inputs->clearMacInput(k4K);
    inputs->listed.modify([](auto& lists) { lists.erase(k4K); });
    auto& brightness = root->brightnessService();
    ASSERT_EQ(brightness.isDDCAvailable(kExt4k), true);
    auto tools = page("tools", kExt4k);
    settle();
    ASSERT_NE(tools->inputPicker(), nullptr);
    ASSERT_TRUE(tools->inputPicker()->isShown());
    ASSERT_FALSE(inputs->macInput->count(k4K));
    ASSERT_TRUE(!inputs->listed->count(k4K) || inputs->listed->at(k4K).empty());

    // The monitor's channel changed: nothing says it answers now.
    brightness.invalidateDDCTopology({kExt4k});
    loop.advance(0.1);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(brightness.isDDCAvailable(kExt4k), std::nullopt);
    EXPECT_FALSE(tools->inputPicker()->isShown());
    EXPECT_FALSE(tools->section(Section::connection)->isVisible());

    // A brightness read finds it answering, still without telling its input.
    brightness.refreshBrightness(display(kExt4k), false).detach(loop);
    settle();
    EXPECT_TRUE(tools->inputPicker()->isShown());
    EXPECT_TRUE(tools->section(Section::connection)->isVisible());
    EXPECT_EQ(tools->inputPicker()->row()->detail().toStdString(), InputPickerModel::kUnknown);
    EXPECT_FALSE(inputs->macInput->count(k4K));
    machine().clearFault("all");
}

// ---- Goldens: the per-display pages as the settings window composes them ----

// Sizes a column as tall as its rows want at its width (wrapped texts included), once the
// layouts have settled.
void fit(QWidget& column) {
    QCoreApplication::sendPostedEvents();
    column.resize(column.width(), column.heightForWidth(column.width()));
    QCoreApplication::sendPostedEvents();
}

// One titled group per display of the list, holding the display's page (and, on "colors", its
// image adjustment), in a column as wide as the settings window's page area.
struct Composed {
    std::unique_ptr<QWidget> column;
    std::vector<AdvancedDisplayPage*> pages;
};

Composed compose(DisplayPage& t, const std::string& pageID) {
    Composed out;
    out.column = std::make_unique<QWidget>();
    auto* v = new QVBoxLayout(out.column.get());
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(18);
    const auto services = t.root->displayPageServices();
    for (const auto& d : t.root->displayManager().displays.get()) {
        auto* group = new SettingsGroup(QString::fromStdString(d->name.get()));
        auto* page = new AdvancedDisplayPage(d, pageID, services);
        out.pages.push_back(page);
        group->addRow(page);
        if (pageID == "colors") {
            PanelViewArgs args;
            args.context = {&t.loop, nullptr, {}};
            args.display = d;
            group->addRow(t.root->panelViews().make("ImageAdjustmentView", args));
        }
        v->addWidget(group);
    }
    out.column->setFixedWidth(640);
    out.column->show();
    QCoreApplication::sendPostedEvents();
    fit(*out.column);
    return out;
}

TEST_F(DisplayPage, GoldenBrightnessPage) {
    open();
    auto composed = compose(*this, "brightness");
    settle();
    ASSERT_EQ(composed.pages.size(), 3u);
    // The built-in has no route picker; the externals have theirs.
    EXPECT_EQ(composed.pages[0]->routePicker(), nullptr);
    EXPECT_NE(composed.pages[1]->routePicker(), nullptr);
    for (auto* p : composed.pages) EXPECT_NE(p->brightnessRow(), nullptr);
    fit(*composed.column);
    EXPECT_TRUE(GoldenImage::matches(*composed.column, "settings-page-brightness"));
}

TEST_F(DisplayPage, GoldenColorsPage) {
    open();
    auto composed = compose(*this, "colors");
    settle();
    ASSERT_EQ(composed.pages.size(), 3u);
    // The built-in names its reference preset; the externals list their profiles.
    EXPECT_TRUE(visible(composed.pages[0]->presetRow()));
    EXPECT_TRUE(visible(composed.pages[1]->profileRow()));
    EXPECT_GT(composed.pages[1]->profilePicker()->count(), 0);
    EXPECT_NE(composed.pages[1]->colorModePicker(), nullptr);
    fit(*composed.column);
    // Every picker of the page has the one width and the one left edge, whatever its titles;
    // the HDR setting is a switch like the page's others.
    std::vector<QComboBox*> pickers;
    for (auto* box : composed.column->findChildren<QComboBox*>())
        if (box->isVisibleTo(composed.column.get())) pickers.push_back(box);
    ASSERT_GE(pickers.size(), 5u);
    for (auto* box : pickers) {
        EXPECT_EQ(box->width(), FormPicker::kWidth) << box->accessibleName().toStdString();
        EXPECT_EQ(box->mapTo(composed.column.get(), QPoint()).x(),
                  pickers.front()->mapTo(composed.column.get(), QPoint()).x())
            << box->accessibleName().toStdString();
    }
    const auto switches = composed.pages[1]->findChildren<SwitchControl*>();
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches.front()->accessibleName(), "HDR");
    EXPECT_TRUE(GoldenImage::matches(*composed.column, "settings-page-colors"));
}

}  // namespace
}  // namespace lumaren
