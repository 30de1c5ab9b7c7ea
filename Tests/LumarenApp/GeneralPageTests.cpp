// The general page: which sections and rows each sidebar row shows, the ratio's percentage, the
// login item and the command-line tool's switch on the simulated machine, the usage reports of
// its controls, and its golden.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

#include "LumarenApp/SettingsPagesTestSupport.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/ValueSlider.hpp"
#include "LumarenApp/views/settings/AdvancedGeneralTab.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/ViewTestSupport.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {
namespace {

using namespace pagestest;
using lumaren::testing::GoldenImage;
using lumaren::testing::sendClick;
using R = GeneralRow;
using K = GeneralSectionKind;

// ---- The sections and rows for each page (pure) ----

struct SectionCase {
    const char* name;
    GeneralPageInputs inputs;
    std::vector<GeneralSection> expected;
};

// The defaults are auto brightness off, with combining, matching and disconnection on and keep
// awake allowed. The list holds one entry per display, true for the built-in one.
GeneralPageInputs inputs(std::string page, std::vector<bool> builtin, bool autoOn = false,
                         bool combined = true, bool match = true, bool disconnect = true,
                         bool keepAwakeDisabled = false) {
    // The values go in by position, and the flags share one type. A change to the field order in
    // GeneralPageInputs would still compile and quietly swap them.
    return {std::move(page), std::move(builtin), autoOn,           combined,
            match,           disconnect,         keepAwakeDisabled};
}

// No widget is built here. The rules are checked as a plain function from inputs to sections, and
// the order of sections and rows counts as well.
TEST(GeneralPageSections, EachPageShowsItsSectionsAndRows) {
    // In these cases the auto brightness row needs a built-in display or auto already on. Matching
    // needs combined brightness and two displays, and the ratio needs matching switched on plus a
    // built-in display beside an external one.
    const std::vector<SectionCase> cases = {
        {"general: login, then the menu bar",
         inputs("general", {true, false}),
         {{K::launch, "", {R::launchAtLogin}},
          {K::menuBar, "Menu Bar", {R::connectionSwitches, R::keepAwakeInMenuBar}}}},
        {"general without keep awake nor disconnection: an empty Menu Bar",
         inputs("general", {true}, false, true, true, false, true),
         {{K::launch, "", {R::launchAtLogin}}, {K::menuBar, "Menu Bar", {}}}},
        {"brightness, external displays only, auto off, combined off",
         inputs("brightness", {false, false}, false, false),
         {{K::brightness,
           "Brightness",
           {R::fineKeys, R::osdStyle, R::showCombinedBrightness, R::smoothBrightness}}}},
        {"brightness, two externals with combined on: matching but no ratio",
         inputs("brightness", {false, false}, false, true),
         {{K::brightness,
           "Brightness",
           {R::fineKeys, R::osdStyle, R::showCombinedBrightness, R::matchByLuminance,
            R::smoothBrightness}}}},
        {"brightness, built-in and external, combined and matching",
         inputs("brightness", {true, false}, false, true, true),
         {{K::brightness,
           "Brightness",
           {R::fineKeys, R::osdStyle, R::autoBrightness, R::showCombinedBrightness,
            R::matchByLuminance, R::brightnessRatio, R::smoothBrightness}}}},
        {"brightness, built-in and external, matching off: no ratio",
         inputs("brightness", {true, false}, false, true, false),
         {{K::brightness,
           "Brightness",
           {R::fineKeys, R::osdStyle, R::autoBrightness, R::showCombinedBrightness,
            R::matchByLuminance, R::smoothBrightness}}}},
        {"brightness, auto on with the built-in gone: its rows stay, combined through auto",
         inputs("brightness", {false}, true, false, true),
         {{K::brightness,
           "Brightness",
           {R::fineKeys, R::osdStyle, R::autoBrightness, R::sensitivity, R::relativeMode,
            R::showCombinedBrightness, R::smoothBrightness}}}},
        {"brightness with no display at all and auto off",
         inputs("brightness", {}, false, true, true),
         {{K::brightness,
           "Brightness",
           {R::fineKeys, R::osdStyle, R::showCombinedBrightness, R::smoothBrightness}}}},
        {"volume",
         inputs("volume", {true}),
         {{K::volume, "Volume", {R::showVolumeSliders, R::showCombinedVolume}}}},
        {"displays with disconnection",
         inputs("displays", {true}),
         {{K::displays, "Displays", {R::autoDisconnectBuiltin}}}},
        {"displays without disconnection: an empty form",
         inputs("displays", {true}, false, true, true, false),
         {}},
        {"cli", inputs("cli", {}), {{K::automation, "Automation", {R::commandLineTool}}}},
        {"any other page", inputs("about", {true, false}), {}},
        {"page keys are exact", inputs("General", {true}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(generalPageSections(c.inputs), c.expected) << c.name;
}

TEST(GeneralPageSections, RatioPercentRoundsHalvesAwayFromZero) {
    // Halves decide these: 0.125 is 12.5 percent and becomes 13, where rounding to even would give
    // 12. Likewise 0.995 gives 100, while 0.994 stays at 99.
    const std::vector<std::pair<double, int>> cases = {
        {0.125, 13}, {1.0, 100}, {0.1, 10}, {1.5, 150}, {0.994, 99}, {0.995, 100}, {0.5049, 50}};
    for (const auto& [factor, percent] : cases) EXPECT_EQ(ratioPercent(factor), percent) << factor;
}

// ---- On the simulated machine ----

struct GeneralPage : PagesFixture {
    // Builds the page for one sidebar key and shows it, since showing is what makes it read the
    // outside state. The caller owns the tab, and an empty isVirtual leaves that choice to
    // generalServices.
    std::unique_ptr<AdvancedGeneralTab> page(const std::string& key,
                                             std::function<bool(DisplayID)> isVirtual = {}) {
        auto tab = std::make_unique<AdvancedGeneralTab>(
            std::make_unique<GeneralPageModel>(generalServices(std::move(isVirtual)), key));
        // Has to be set before show: the widget then counts as shown and is laid out, but no
        // window appears on the screen.
        tab->setAttribute(Qt::WA_DontShowOnScreen);
        tab->resize(630, tab->sizeHint().height());
        tab->show();
        return tab;
    }
    // Joins the rows of the shown sections in order and drops their titles, for tests that care
    // about the rows alone.
    static std::vector<GeneralRow> rows(AdvancedGeneralTab& tab) {
        std::vector<GeneralRow> out;
        for (const auto& s : tab.shownSections())
            out.insert(out.end(), s.rows.begin(), s.rows.end());
        return out;
    }
};

TEST_F(GeneralPage, TheDefaultWorldCountsItsPhysicalDisplaysAndOffersDisconnection) {
    // Built-in plus two externals, disconnection offered: row 5a and the Displays section show.
    ASSERT_TRUE(root->displayToggle().isSupported());
    auto general = page("general");
    EXPECT_EQ(general->shownSections(),
              (std::vector<GeneralSection>{
                  {K::launch, "", {R::launchAtLogin}},
                  {K::menuBar, "Menu Bar", {R::connectionSwitches, R::keepAwakeInMenuBar}}}));
    auto displays = page("displays");
    EXPECT_EQ(rows(*displays), (std::vector<GeneralRow>{R::autoDisconnectBuiltin}));

    // Both settings are made before the page is built, so the first look at its rows already
    // includes matching and the ratio.
    root->settings().showCombinedBrightness = true;
    root->settings().matchBrightnessByLuminance = true;
    auto brightness = page("brightness");
    EXPECT_EQ(rows(*brightness),
              (std::vector<GeneralRow>{R::fineKeys, R::osdStyle, R::autoBrightness,
                                       R::showCombinedBrightness, R::matchByLuminance,
                                       R::brightnessRatio, R::smoothBrightness}));
    // The rows follow the settings at once.
    root->settings().matchBrightnessByLuminance = false;
    // Visibility is asked relative to the tab, so the answer is about the row's own state and not
    // about whether a window is on screen.
    EXPECT_EQ(brightness->row(R::brightnessRatio)->isVisibleTo(brightness.get()), false);
    // The page is not rebuilt between these steps; the same row widgets have to appear as the
    // setting changes.
    root->autoBrightness().setEnabled(true);
    EXPECT_TRUE(brightness->row(R::sensitivity)->isVisibleTo(brightness.get()));
    EXPECT_TRUE(brightness->row(R::relativeMode)->isVisibleTo(brightness.get()));
    root->autoBrightness().setEnabled(false);
}

TEST_F(GeneralPage, VirtualDisplaysNeverCount) {
    // Two physical displays plus the 4K taken for one of the app's virtual displays: with only
    // the built-in physical and the 1080p one, matching shows; with both externals virtual,
    // the built-in alone neither matches nor has a ratio.
    root->settings().showCombinedBrightness = true;
    root->settings().matchBrightnessByLuminance = true;
    // Taking the 4K display out leaves the built-in and one external, which is the least that
    // gives both matching and a ratio.
    auto one = page("brightness", [](DisplayID d) { return d == kExt4k; });
    EXPECT_TRUE(one->row(R::matchByLuminance)->isVisibleTo(one.get()));
    EXPECT_TRUE(one->row(R::brightnessRatio)->isVisibleTo(one.get()));
    // Everything but the built-in is now virtual. One display has nothing to match, yet the auto
    // brightness row stays because it depends on the built-in panel.
    auto alone = page("brightness", [](DisplayID d) { return d != kBuiltin; });
    EXPECT_FALSE(alone->row(R::matchByLuminance)->isVisibleTo(alone.get()));
    EXPECT_FALSE(alone->row(R::brightnessRatio)->isVisibleTo(alone.get()));
    EXPECT_TRUE(alone->row(R::autoBrightness)->isVisibleTo(alone.get()));
}

TEST_F(GeneralPage, KeepAwakeRowFollowsTheDefaultsFlag) {
    auto general = page("general");
    EXPECT_TRUE(general->row(R::keepAwakeInMenuBar)->isVisibleTo(general.get()));
    // The flag is written while the page is open, so the page has to listen to the defaults. The
    // neighbouring row shows that the section itself stays.
    root->defaults().setBool(GeneralPageModel::kDisableKeepAwakeKey, true);
    EXPECT_FALSE(general->row(R::keepAwakeInMenuBar)->isVisibleTo(general.get()));
    EXPECT_TRUE(general->row(R::connectionSwitches)->isVisibleTo(general.get()));
}

TEST_F(GeneralPage, ALoginItemNeedingApprovalFlipsTheSwitchBack) {
    // The first run turned it on; start from off.
    ASSERT_TRUE(launch->disable());
    auto general = page("general");
    ASSERT_FALSE(general->switchOf(R::launchAtLogin)->isChecked());
    auto* sw = general->switchOf(R::launchAtLogin);
    ASSERT_TRUE(sw);
    // Registering still goes through here; it is the status read afterwards that says the user has
    // to approve.
    ASSERT_TRUE(machine().setFault("login.status=requiresApproval"));
    // Earlier registrations are in the event log already, so the test counts from here.
    const auto registered = machine().events().ofKind("login.register").size();
    sendClick(sw);
    loop.runUntilIdle();  // the system answers off the main loop
    EXPECT_FALSE(sw->isChecked());
    // The setting has to go back along with the switch, or the two would disagree about the login
    // item.
    EXPECT_FALSE(root->settings().launchAtLogin.get());
    // One attempt and no more: flipping the switch back must not register again.
    EXPECT_EQ(machine().events().ofKind("login.register").size(), registered + 1);

    // Without the fault the registration holds and the switch stays on.
    machine().clearFault("login.status");
    sendClick(sw);
    loop.runUntilIdle();
    EXPECT_TRUE(sw->isChecked());
    EXPECT_TRUE(root->settings().launchAtLogin.get());
    // Switching it off unregisters.
    sendClick(sw);
    loop.runUntilIdle();
    EXPECT_FALSE(sw->isChecked());
    // The system's own state is checked as well as the switch, since a switch could show off while
    // the item stayed registered.
    EXPECT_FALSE(launch->isEnabled());
}

// The system's registration can block: it is made off the main loop, which keeps turning
// (virtual time moves only as far as it is asked to); when it does not answer within its
// time-out, the switch shows the login item's status as it is then.
TEST_F(GeneralPage, AHungRegistrationHoldsNothingOnTheMainLoop) {
    ASSERT_TRUE(launch->disable());
    auto general = page("general");
    auto* sw = general->switchOf(R::launchAtLogin);
    ASSERT_TRUE(sw);
    ASSERT_FALSE(sw->isChecked());
    ASSERT_TRUE(machine().setFault("login.register=hang"));
    // Taken before the click, to prove that handling it uses up no virtual time.
    const double start = loop.clock().monotonic();
    sendClick(sw);
    loop.runUntilIdle();
    // The loop came to rest with the registration still open, so the main loop did not wait for
    // it.
    EXPECT_EQ(loop.clock().monotonic(), start);
    // Moving the clock by the full time-out makes the service give up. The item was never
    // registered, so the switch and the setting both read off.
    loop.advance(LaunchService::kTimeout);
    EXPECT_FALSE(sw->isChecked());
    EXPECT_FALSE(root->settings().launchAtLogin.get());
    // The fault is lifted and the loop run once more while the page still exists, so that work
    // left by the hung call can be handled here and not during teardown.
    machine().clearFault("login.register");
    loop.runUntilIdle();
}

TEST_F(GeneralPage, ShowingThePageReadsTheLoginItemAgain) {
    ASSERT_TRUE(launch->enable());
    // Puts the stored setting at odds with the system on purpose. Showing the page must let the
    // system win, and must do so before page returns, since nothing is settled afterwards.
    root->settings().launchAtLogin = false;
    auto general = page("general");
    EXPECT_TRUE(root->settings().launchAtLogin.get());
    EXPECT_TRUE(general->switchOf(R::launchAtLogin)->isChecked());
}

TEST_F(GeneralPage, TheDefaultsValuesReportEveryChangeOfTheirValue) {
    auto brightness = page("brightness");
    // The click goes through the defaults, so the switch's report comes from the same watch as a
    // change made elsewhere.
    sendClick(brightness->switchOf(R::fineKeys));
    EXPECT_TRUE(root->defaults().boolForKey(GeneralPageModel::kFineKeysKey));
    // A change made elsewhere reports too; writing the same value does not.
    root->defaults().setBool(GeneralPageModel::kFineKeysKey, false);
    // The second write brings no new value, so the list at the end holds a single false.
    root->defaults().setBool(GeneralPageModel::kFineKeysKey, false);
    EXPECT_FALSE(brightness->switchOf(R::fineKeys)->isChecked());

    auto* picker = brightness->osdPicker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(2), "Off");
    // Emits the signal Qt sends for a user's choice; setting the index from code would not send
    // it. The item's position is the number that gets stored.
    picker->activated(2);
    EXPECT_EQ(root->defaults().integerForKey(GeneralPageModel::kOsdStyleKey), 2);
    // A stored value outside the choices shows none and is left alone.
    root->defaults().setInteger(GeneralPageModel::kOsdStyleKey, 7);
    // Index -1 is Qt's empty selection. Clearing it must not be taken for a choice, or the stored
    // 7 would be overwritten.
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(root->defaults().integerForKey(GeneralPageModel::kOsdStyleKey), 7);

    using S = lumaren::testing::RecordingUsageEvents::Setting;
    // The reports follow the stored value and not the control, which is why the 7 that the picker
    // cannot show is in the list too.
    EXPECT_EQ(usage.settings(), (std::vector<S>{{vy::SettingKey::fineKeys, true},
                                                {vy::SettingKey::fineKeys, false},
                                                {vy::SettingKey::osdStyle, std::int64_t{2}},
                                                {vy::SettingKey::osdStyle, std::int64_t{7}}}));
}

TEST_F(GeneralPage, TheSlidersReportOnceWhenADragEnds) {
    // The ratio row needs the first two settings, and the sensitivity row further down needs auto
    // brightness on.
    root->settings().showCombinedBrightness = true;
    root->settings().matchBrightnessByLuminance = true;
    root->autoBrightness().setEnabled(true);
    auto brightness = page("brightness");
    auto* ratio = brightness->ratioSlider();
    ASSERT_TRUE(ratio->isVisibleTo(brightness.get()));
    // A drag over the track ends at 0.125 of the factor.
    const auto y = ratio->height() / 2.0;
    // Events go straight to the slider and are handled before the call returns, so the loop need
    // not run. The buttons argument is the state after the event, hence no button on release.
    auto mouse = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(x, y), ratio->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(ratio, &e);
    };
    mouse(QEvent::MouseButtonPress, ratio->xForValue(1.0), Qt::LeftButton);
    mouse(QEvent::MouseMove, ratio->xForValue(0.6), Qt::LeftButton);
    mouse(QEvent::MouseMove, ratio->xForValue(0.125), Qt::LeftButton);
    // The press and the moves are part of one gesture and are not reported, otherwise a single
    // drag would flood the usage events.
    EXPECT_TRUE(usage.settings().empty());
    mouse(QEvent::MouseButtonRelease, ratio->xForValue(0.125), Qt::NoButton);
    root->settings().combinedBuiltinBrightnessFactor = 0.125;  // exactly, whatever the pixels gave
    // 0.125 is 12.5 percent and shows as 13, both in the label and in the slider's own text.
    EXPECT_EQ(brightness->ratioValue()->text(), "13%");
    EXPECT_EQ(ratio->valueText(), "13%");
    // Still one report, although the factor was also set directly after the release: the end of
    // the drag reports, a change from code does not.
    ASSERT_EQ(usage.settings().size(), 1u);
    EXPECT_EQ(usage.settings()[0].key, vy::SettingKey::brightnessRatio);
    // The ratio is reported as a whole number and not as the factor itself.
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(usage.settings()[0].value));

    auto* sensitivity = brightness->sensitivitySlider();
    // A step has no drag to wait for, so it reports at once.
    sensitivity->stepBy(0.1);
    ASSERT_EQ(usage.settings().size(), 2u);
    EXPECT_EQ(usage.settings()[1].key, vy::SettingKey::brightnessSensitivity);
    // Unlike the ratio, the sensitivity is reported as a double, equal to the value that was
    // stored.
    EXPECT_DOUBLE_EQ(std::get<double>(usage.settings()[1].value),
                     root->autoBrightness().sensitivity().get());
    root->autoBrightness().setEnabled(false);
}

// ---- The command-line tool's switch ----

TEST_F(GeneralPage, ACancelledPromptReturnsTheSwitchToOffAndChangesDuringTheTaskAreIgnored) {
    auto cliPage = page("cli");
    auto* row = cliPage->row(R::commandLineTool);
    auto* sw = cliPage->switchOf(R::commandLineTool);
    ASSERT_TRUE(row->isEnabled());
    ASSERT_FALSE(sw->isChecked());
    // The administrator prompt will be answered with cancel, so the task starts, stays busy for a
    // while and then fails.
    ASSERT_TRUE(machine().setFault("admin.answer=cancel"));

    sendClick(sw);
    // The task runs: the switch still shows the old state and takes no change.
    EXPECT_TRUE(cli->busy().get());
    EXPECT_FALSE(sw->isChecked());
    EXPECT_FALSE(row->isEnabled());
    // The refusal is tested at the model too, and not just through the disabled row: while a task
    // runs, request returns false.
    EXPECT_FALSE(cli->request(false));
    sendClick(sw);
    EXPECT_FALSE(sw->isChecked());

    // Moves virtual time until the task is over. The assertion stops the test if that does not
    // happen, since the checks below would be reading a half-finished state.
    ASSERT_TRUE(advanceUntil([&] { return !cli->busy().get(); }));
    EXPECT_FALSE(sw->isChecked());
    EXPECT_TRUE(row->isEnabled());
    EXPECT_FALSE(installer->isInstalled());
    // One prompt: the ignored change started nothing.
    EXPECT_EQ(machine().events().ofKind("admin.run").size(), 1u);
    // The cancelled install is reported once, as a failure. The request and the click made in the
    // meantime leave no report.
    ASSERT_EQ(usage.actions().size(), 1u);
    EXPECT_EQ(usage.actions()[0].name, vy::ActionName::cliInstall);
    EXPECT_FALSE(usage.actions()[0].success);
}

TEST_F(GeneralPage, AnApprovedInstallShowsTheLinkAndUninstallRemovesIt) {
    auto cliPage = page("cli");
    auto* sw = cliPage->switchOf(R::commandLineTool);
    sendClick(sw);
    // The switch follows the finished task and not the click, so its state can be checked only
    // after busy has cleared.
    ASSERT_TRUE(advanceUntil([&] { return !cli->busy().get(); }));
    EXPECT_TRUE(installer->isInstalled());
    EXPECT_TRUE(sw->isChecked());
    // The same switch now removes the link, because it is on.
    sendClick(sw);
    ASSERT_TRUE(advanceUntil([&] { return !cli->busy().get(); }));
    EXPECT_FALSE(installer->isInstalled());
    EXPECT_FALSE(sw->isChecked());
    ASSERT_EQ(usage.actions().size(), 2u);
    EXPECT_TRUE(usage.actions()[0].success);
    EXPECT_TRUE(usage.actions()[1].success);
}

TEST_F(GeneralPage, WithoutAUsableToolTheSwitchOnlyRemovesALink) {
    // Mode 0644 takes away the execute bits: the tool is present in the bundle but cannot be run,
    // so it is not available.
    fs::permissions(installer->bundledPath(), fs::perms(0644), fs::perm_options::replace);
    ASSERT_FALSE(installer->isAvailable());
    auto cliPage = page("cli");
    // With no usable tool and no link there is nothing to install or remove, so the row is
    // disabled.
    EXPECT_FALSE(cliPage->row(R::commandLineTool)->isEnabled());
    // A link made by an earlier copy can still be removed.
    fs::create_symlink(installer->bundledPath(),
                       systemRoot / "usr" / "local" / "bin" / "lumarenctl");
    cliPage->hide();
    cliPage->show();  // shown again: the link is read again
    // The link points at the unusable tool and still counts as installed. That keeps the row
    // enabled, as otherwise the user would have no way to remove it.
    EXPECT_TRUE(cliPage->switchOf(R::commandLineTool)->isChecked());
    EXPECT_TRUE(cliPage->row(R::commandLineTool)->isEnabled());
}

// ---- The look ----

TEST_F(GeneralPage, GeneralPageGolden) {
    // As after the first run: launch at login on.
    ASSERT_TRUE(launch->enable());
    auto general = page("general");
    // The image must have the same size on each run, so the width is fixed and the height comes
    // from the page's own hint.
    general->resize(630, general->sizeHint().height());
    loop.advance(1);  // switches settle
    EXPECT_TRUE(GoldenImage::matches(*general, "settings-general-page"));
}

}  // namespace
}  // namespace lumaren
